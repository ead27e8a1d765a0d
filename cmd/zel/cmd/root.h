// The root command `zel`, its persistent flags, the pre-run step that runs
// before every command, and the assembly of the command tree.
#pragma once

#include <functional>
#include <memory>

#include "pkg/command/command.h"
#include "pkg/errors/error.h"

namespace cmd {

/// The steps of the pre-run that other parts of the tool provide. An empty
/// step is skipped.
struct PreRunServices {
  /// Replaces the API client configuration for the endpoints just built.
  std::function<void()> initialize_api_client;
  /// The update check; an error means this version is no longer supported.
  std::function<errors::Status()> check_for_updates;
};

/// The pre-run step: builds the endpoints, migrates an old "config.yaml"
/// (its failure is ignored), reads and binds the configuration (its failure
/// stops the command), builds the endpoints again from the bound flags, then
/// runs the services' steps. A missing home directory or an unsupported
/// version ends the run with status 1.
errors::Status PreRun(command::Command& c, const PreRunServices& services);

/// The whole tree, in assembly order; the persistent flags are bound to the
/// process-wide client state (`cli::State()`).
std::unique_ptr<command::Command> NewRootCommand(PreRunServices services = {});

}  // namespace cmd
