/*
 * Builds commands that group others, plus one that answers with a fixed error. Parent makes the
 * grouping ones and gives them HelpAndExit as their run function, so calling one bare prints its
 * help. The env command bypasses Parent because it needs an alias and a run function of its own.
 */
#include "cmd/zel/cmd/parents.h"

#include <ostream>

namespace cmd {
namespace {

constexpr char kRemovedSoon[] = "it will be removed in future releases";

// The deprecation text defaults to empty, which is what app and its children use; ci,
// container-registry and tool pass kRemovedSoon.
std::unique_ptr<command::Command> Parent(const char* use, const char* short_help,
                                         const char* deprecated = "") {
  auto c = std::make_unique<command::Command>(use);
  c->short_help = short_help;
  c->deprecated = deprecated;
  c->run = HelpAndExit;
  return c;
}

}  // namespace

errors::Status HelpAndExit(command::Command& c, const command::Args& args) {
  if (!args.empty()) return errors::Ok();
  c.Out() << c.HelpString();
  // Flushed before the exit status is handed back, so the help is written out before the run ends.
  c.Out().flush();
  return command::ExitWith(0);
}

std::unique_ptr<command::Command> NewAppCommand() {
  auto app = Parent("app", "Easy app deployment management with velkoran");
  app->AddCommand(Parent("kube", "Manage your kube app using this command"));
  // The word after the name is only a usage placeholder: the command itself is called lambda.
  app->AddCommand(
      Parent("lambda COMMAND", "Parent command to manage application deployment to AWS Lambda"));
  return app;
}

std::unique_ptr<command::Command> NewCICommand() {
  return Parent("ci COMMAND", "Parent command to manage CI for Velkoran applications",
                kRemovedSoon);
}

std::unique_ptr<command::Command> NewContainerRegistryCommand() {
  return Parent("container-registry COMMAND",
                "Parent command to create, update or delete docker secrets in K8s", kRemovedSoon);
}

std::unique_ptr<command::Command> NewToolCommand() {
  return Parent("tool COMMAND", "Parent command to Manage your third-party tools", kRemovedSoon);
}

std::unique_ptr<command::Command> NewEnvCommand() {
  auto c = std::make_unique<command::Command>("env COMMAND");
  c->aliases = {"environment"};
  c->short_help = "Parent command to manage your environment";
  c->run = [](command::Command& self, const command::Args&) -> errors::Status {
    // No arguments could make this command succeed, so usage text would not help the user.
    self.silence_usage = true;
    return errors::Error("Environment management has been moved to velkoran UI.");
  };
  return c;
}

}  // namespace cmd
