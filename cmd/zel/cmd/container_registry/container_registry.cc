#include "cmd/zel/cmd/container_registry/container_registry.h"

#include "cmd/zel/cmd/cmdutil/parent.h"

namespace cmd::container_registry {

std::unique_ptr<command::Command> NewContainerRegistryCommand(const cmdutil::Services&) {
  return cmdutil::NewParentCommand(
      "container-registry COMMAND",
      "Parent command to create, update or delete docker secrets in K8s", cmdutil::kRemovedSoon);
}

}  // namespace cmd::container_registry
