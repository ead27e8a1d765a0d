// `tool uninstall`: removes the tools a definition file names.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::tool {

struct UninstallOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string filename{};  // --filename / -f (required)
};

/// `uninstall`: asks the platform to remove every tool the file names.
std::unique_ptr<command::Command> NewUninstallCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<UninstallOptions> run = {});
errors::Status RunUninstall(UninstallOptions& o);

}  // namespace cmd::tool
