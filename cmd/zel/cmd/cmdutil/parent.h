// Parent commands that only group others.
#pragma once

#include <memory>

#include "pkg/command/command.h"
#include "pkg/errors/error.h"

namespace cmdutil {

/// Without positional arguments: prints the command's help on standard output
/// and ends the run with status 0. With arguments that name no subcommand:
/// does nothing and succeeds.
errors::Status HelpAndExit(command::Command& c, const command::Args& args);

/// A command with `use`, `short_help` and, when not empty, the deprecation
/// text, whose run function is `HelpAndExit`.
std::unique_ptr<command::Command> NewParentCommand(const char* use, const char* short_help,
                                                   const char* deprecated = "");

/// The deprecation text of the commands that are to go.
inline constexpr char kRemovedSoon[] = "it will be removed in future releases";

}  // namespace cmdutil
