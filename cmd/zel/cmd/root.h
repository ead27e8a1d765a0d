// The root command `zel`, its persistent flags, the pre-run step that runs
// before every command, and the assembly of the command tree.
#pragma once

#include <memory>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"
#include "pkg/errors/error.h"

namespace cmd {

/// The pre-run step: builds the endpoints, migrates an old "config.yaml"
/// (its failure is ignored), reads and binds the configuration (its failure
/// stops the command), builds the endpoints again from the bound flags,
/// prepares the API client configuration, and runs the update check. A
/// missing home directory or an unsupported version ends the run with
/// status 1.
errors::Status PreRun(command::Command& c, const cmdutil::Services& s);

/// The whole tree, in assembly order, over `s`; the persistent flags are
/// bound to `s.platform.state`.
std::unique_ptr<command::Command> NewRootCommand(const cmdutil::Services& s);

}  // namespace cmd
