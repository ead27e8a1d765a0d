/*
 * Assembles the `tool` parent command and its subcommands, handing the same services to each
 * factory. Parsing, requests and output belong to the children; a new subcommand can be reached
 * under `tool` only once it is added here.
 */
#include "cmd/zel/cmd/tool/tool.h"

#include "cmd/zel/cmd/cmdutil/parent.h"
#include "cmd/zel/cmd/tool/generate_config.h"
#include "cmd/zel/cmd/tool/install.h"
#include "cmd/zel/cmd/tool/list.h"
#include "cmd/zel/cmd/tool/test.h"
#include "cmd/zel/cmd/tool/uninstall.h"

namespace cmd::tool {

std::unique_ptr<command::Command> NewToolCommand(const cmdutil::Services& s) {
  auto tool = cmdutil::NewParentCommand(
      "tool COMMAND", "Parent command to Manage your third-party tools", cmdutil::kRemovedSoon);
  tool->AddCommand(NewGenerateConfigCommand(s));
  tool->AddCommand(NewInstallCommand(s));
  tool->AddCommand(NewListCommand(s));
  tool->AddCommand(NewUninstallCommand(s));
  tool->AddCommand(NewTestCommand(s));
  return tool;
}

}  // namespace cmd::tool
