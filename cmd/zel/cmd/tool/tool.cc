#include "cmd/zel/cmd/tool/tool.h"

#include "cmd/zel/cmd/cmdutil/parent.h"

namespace cmd::tool {

std::unique_ptr<command::Command> NewToolCommand(const cmdutil::Services&) {
  return cmdutil::NewParentCommand(
      "tool COMMAND", "Parent command to Manage your third-party tools", cmdutil::kRemovedSoon);
}

}  // namespace cmd::tool
