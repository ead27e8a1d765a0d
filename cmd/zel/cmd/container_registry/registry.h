// `container-registry create` and `container-registry delete`: one command
// shape for both operations on the registry a file describes.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::container_registry {

/// The registry operation a command performs: "create" or "delete".
using CRUD = std::string;
inline constexpr char kCreate[] = "create";
inline constexpr char kDelete[] = "delete";

struct RegistryOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  CRUD operation{};    // what the command does, set by the parent
  std::string file{};  // --file / -f (required)
};

/// `create` or `delete`, by `o.operation`. It takes the record its parent
/// starts (platform and operation) in place of the services; the flags fill
/// in the rest.
std::unique_ptr<command::Command> NewRegistryCommand(
    RegistryOptions o, cmdutil::RunOverride<RegistryOptions> run = {});

/// Finds the file's environment and the id of its cluster (the last cluster
/// of that name), then creates the registry, or deletes every registry of
/// the file's name listed for that environment and cluster. `delete` fails,
/// deleting nothing, when no cluster has the file's cluster name.
errors::Status RunRegistry(RegistryOptions& o);

}  // namespace cmd::container_registry
