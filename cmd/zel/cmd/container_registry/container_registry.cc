/*
 * Assembles the `container-registry` command from its children; the parent is built with the
 * notice `kRemovedSoon`.
 */
#include "cmd/zel/cmd/container_registry/container_registry.h"

#include "cmd/zel/cmd/cmdutil/parent.h"
#include "cmd/zel/cmd/container_registry/generate_config.h"
#include "cmd/zel/cmd/container_registry/registry.h"

namespace cmd::container_registry {

std::unique_ptr<command::Command> NewContainerRegistryCommand(const cmdutil::Services& s) {
  auto cr = cmdutil::NewParentCommand(
      "container-registry COMMAND",
      "Parent command to create, update or delete docker secrets in K8s", cmdutil::kRemovedSoon);
  cr->AddCommand(NewGenerateConfigCommand(s));
  // Creating and deleting share one factory, and `operation` tells them apart. Each call gets
  // options of its own, so the two commands do not share them.
  cr->AddCommand(NewRegistryCommand({.platform = s.platform, .operation = kCreate}));
  cr->AddCommand(NewRegistryCommand({.platform = s.platform, .operation = kDelete}));
  return cr;
}

}  // namespace cmd::container_registry
