// The deprecated `ci` and its `generate-config`, which downloads the
// platform's pipeline file for a CI system (GitLab only) into the current
// directory.
#pragma once

#include <memory>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::ci {

struct GenerateConfigOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  command::Args args{};  // CINAME
};

/// `ci` with its child `generate-config`.
std::unique_ptr<command::Command> NewCICommand(const cmdutil::Services& s);

/// `generate-config CINAME`: GET "/media/download/<CINAME>-ci.yaml" saved
/// under that name. The token request comes first, whatever the arguments.
std::unique_ptr<command::Command> NewGenerateConfigCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<GenerateConfigOptions> run = {});
errors::Status RunGenerateConfig(GenerateConfigOptions& o);

}  // namespace cmd::ci
