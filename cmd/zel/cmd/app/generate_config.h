// `app generate-config`: downloads the sample values file "zel.yaml".
#pragma once

#include <memory>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::app {

struct AppGenerateConfigOptions {
  cli::Platform platform;
  cmdutil::IO io{};
};

std::unique_ptr<command::Command> NewAppGenerateConfigCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<AppGenerateConfigOptions> run = {});

/// Saves the platform's "zel.yaml" in the current folder; an error answer
/// is logged and fails the run without touching an existing file.
errors::Status RunAppGenerateConfig(AppGenerateConfigOptions& o);

}  // namespace cmd::app
