// The `completion` and `docs` commands.
#pragma once

#include <memory>

#include "pkg/cli/disk.h"
#include "pkg/command/command.h"

namespace cmd {

/// `completion [SHELLNAME]`: the completion script of the whole tree for bash,
/// fish, zsh or powershell, on standard output or into the file of `-f`.
std::unique_ptr<command::Command> NewCompletionCommand(cli::Disk& disk = cli::RealDiskInstance());

/// `docs`: one Markdown page per available command into the existing folder
/// of `-d` (default "./").
std::unique_ptr<command::Command> NewDocsCommand(cli::Disk& disk = cli::RealDiskInstance());

}  // namespace cmd
