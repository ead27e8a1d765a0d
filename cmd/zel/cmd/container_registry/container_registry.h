// The deprecated `container-registry` family: registers a container registry
// of an environment with the platform, or removes it, from a small YAML file
// (`cli::CRConf`) that `generate-config` writes.
#pragma once

#include <memory>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::container_registry {

/// `container-registry` with its children.
std::unique_ptr<command::Command> NewContainerRegistryCommand(const cmdutil::Services& s);

}  // namespace cmd::container_registry
