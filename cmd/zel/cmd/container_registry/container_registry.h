// The deprecated `container-registry` family: the platform's container
// registries of a cluster.
#pragma once

#include <memory>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::container_registry {

/// `container-registry` with its children.
std::unique_ptr<command::Command> NewContainerRegistryCommand(const cmdutil::Services& s);

}  // namespace cmd::container_registry
