/*
 * Logs a fixed heading, then one line for each entry of a table built into the program, without
 * any request to the platform. The table is empty, so a run prints the heading alone and succeeds.
 */
#include <vector>

#include "cmd/zel/cmd/tool/list.h"
#include "pkg/cli/tool_records.h"
#include "pkg/logger/logger.h"

namespace cmd::tool {
namespace {

// The tools the platform installs through these commands: none any more.
const std::vector<cli::Info>& SupportedTools() {
  // A function-local static is built on the first call and lives until the process ends, so the
  // returned reference stays valid.
  static const std::vector<cli::Info> tools;
  return tools;
}

}  // namespace

std::unique_ptr<command::Command> NewListCommand(const cmdutil::Services&,
                                                 cmdutil::RunOverride<ListOptions> run) {
  auto o = std::make_shared<ListOptions>();
  auto c = std::make_unique<command::Command>("list [flags]");
  c->short_help = "List all the tools supported by Velkoran";
  c->run = cmdutil::BindRun(o, std::move(run), RunList);
  return c;
}

errors::Status RunList(ListOptions& o) {
  o.io.silence_usage = true;
  logger::Log().Info("Velkoran currently supports installation of the following apps -");
  for (const cli::Info& tool : SupportedTools()) {
    logger::Log().Info("{} --- {}", tool.Name, tool.Description);
  }
  return errors::Ok();
}

}  // namespace cmd::tool
