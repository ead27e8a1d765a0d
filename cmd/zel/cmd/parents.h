// The parent commands that only group others, and their run functions.
#pragma once

#include <memory>

#include "pkg/command/command.h"

namespace cmd {

/// Without positional arguments: prints the command's help on standard output
/// and ends the run with status 0. With arguments that name no subcommand:
/// does nothing and succeeds.
errors::Status HelpAndExit(command::Command& c, const command::Args& args);

/// `app` with its children `kube` and `lambda`.
std::unique_ptr<command::Command> NewAppCommand();
/// The deprecated `ci`, `container-registry` and `tool`.
std::unique_ptr<command::Command> NewCICommand();
std::unique_ptr<command::Command> NewContainerRegistryCommand();
std::unique_ptr<command::Command> NewToolCommand();
/// `env` (alias `environment`): always fails, without usage text, with
/// "Environment management has been moved to velkoran UI.".
std::unique_ptr<command::Command> NewEnvCommand();

}  // namespace cmd
