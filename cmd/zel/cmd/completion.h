// The `completion` and `docs` commands.
#pragma once

#include <memory>

#include "pkg/command/command.h"
#include "pkg/files/disk.h"

namespace cmd {

/// `completion [SHELLNAME]`: the completion script of the whole tree for bash,
/// fish, zsh or powershell, on standard output or into the file of `-f`.
std::unique_ptr<command::Command> NewCompletionCommand(
    files::Disk& disk = files::RealDiskInstance());

/// `docs`: one Markdown page per available command into the existing folder
/// of `-d` (default "./").
std::unique_ptr<command::Command> NewDocsCommand(files::Disk& disk = files::RealDiskInstance());

}  // namespace cmd
