// Shell-completion scripts for a command tree.
//
// The scripts hold the tree itself (commands, aliases, flags, and the words a
// command accepts), so completing never runs the program. They offer the
// available subcommands and accepted words after a command, its flags after a
// "-", and files after a flag that takes a value. Hidden and deprecated
// commands and hidden flags are not offered.
#pragma once

#include <string>

#include "pkg/command/command.h"

namespace command {

/// A script for bash; source it or put it in the bash-completion folder.
std::string BashCompletion(Command& root);
/// A script for zsh, with command and flag descriptions.
std::string ZshCompletion(Command& root);
/// A script for fish, with command and flag descriptions.
std::string FishCompletion(Command& root);
/// A script for PowerShell, without descriptions.
std::string PowerShellCompletion(Command& root);

}  // namespace command
