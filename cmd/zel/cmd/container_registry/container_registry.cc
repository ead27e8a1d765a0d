#include "cmd/zel/cmd/container_registry/container_registry.h"

#include "cmd/zel/cmd/cmdutil/parent.h"

namespace cmd::container_registry {

std::unique_ptr<command::Command> NewContainerRegistryCommand(const cmdutil::Services& s) {
  auto cr = cmdutil::NewParentCommand(
      "container-registry COMMAND",
      "Parent command to create, update or delete docker secrets in K8s", cmdutil::kRemovedSoon);
  cr->AddCommand(NewGenerateConfigCommand(s));
  cr->AddCommand(NewRegistryCommand(s, kCreate));
  cr->AddCommand(NewRegistryCommand(s, kDelete));
  return cr;
}

}  // namespace cmd::container_registry
