/*
 * Builds grouping commands whose run function prints their help and then ends the run.
 */
#include "cmd/zel/cmd/cmdutil/parent.h"

#include <ostream>

namespace cmdutil {

errors::Status HelpAndExit(command::Command& c, const command::Args& args) {
  if (!args.empty()) return errors::Ok();
  c.Out() << c.HelpString();
  // Flushed before `EndRun`, so the help text has left the stream by the time the run is ended.
  c.Out().flush();
  c.EndRun(0);
  return errors::Ok();
}

std::unique_ptr<command::Command> NewParentCommand(const char* use, const char* short_help,
                                                   const char* deprecated) {
  auto c = std::make_unique<command::Command>(use);
  c->short_help = short_help;
  c->deprecated = deprecated;
  c->run = HelpAndExit;
  return c;
}

}  // namespace cmdutil
