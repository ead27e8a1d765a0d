// `tool install`: installs the tools a definition file names.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::tool {

struct InstallOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string filename{};        // --filename / -f (required)
  bool essentials_only = false;  // --essentials-only
};

/// `install`: sends the file's request, then follows the installation's log
/// stream until it ends. A stream that cannot be opened fails the command.
std::unique_ptr<command::Command> NewInstallCommand(const cmdutil::Services& s,
                                                    cmdutil::RunOverride<InstallOptions> run = {});
errors::Status RunInstall(InstallOptions& o);

}  // namespace cmd::tool
