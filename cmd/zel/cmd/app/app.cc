#include "cmd/zel/cmd/app/app.h"

#include "cmd/zel/cmd/cmdutil/parent.h"

namespace cmd::app {

std::unique_ptr<command::Command> NewAppCommand(const cmdutil::Services&) {
  auto app = cmdutil::NewParentCommand("app", "Easy app deployment management with velkoran");
  app->AddCommand(cmdutil::NewParentCommand("kube", "Manage your kube app using this command"));
  app->AddCommand(cmdutil::NewParentCommand(
      "lambda COMMAND", "Parent command to manage application deployment to AWS Lambda"));
  return app;
}

}  // namespace cmd::app
