// `configure`: the parent of the commands that set the tool and the local
// AWS CLI and kubectl up.
#pragma once

#include <memory>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::configure {

/// The `configure` command with its subcommands.
std::unique_ptr<command::Command> NewConfigureCommand(const cmdutil::Services& s);

}  // namespace cmd::configure
