/*
 * Assembles the `app` command tree from the builders of its subcommands, handing each the shared
 * services or just the platform.
 */
#include "cmd/zel/cmd/app/app.h"

#include "cmd/zel/cmd/app/deploy.h"
#include "cmd/zel/cmd/app/envvars.h"
#include "cmd/zel/cmd/app/generate_config.h"
#include "cmd/zel/cmd/app/lambda.h"
#include "cmd/zel/cmd/cmdutil/parent.h"

namespace cmd::app {

std::unique_ptr<command::Command> NewAppCommand(const cmdutil::Services& s) {
  auto app = cmdutil::NewParentCommand("app", "Easy app deployment management with velkoran");
  app->AddCommand(NewAppGenerateConfigCommand(s));
  // The same builder serves both deploy commands; each call creates separate options, and only
  // this one carries a deprecation text.
  app->AddCommand(NewDeployCommand(
      {.platform = s.platform, .deprecated = "use `zel app kube deploy` instead"}));
  auto kube = cmdutil::NewParentCommand("kube", "Manage your kube app using this command");
  kube->AddCommand(NewDeployCommand({.platform = s.platform}));
  app->AddCommand(std::move(kube));
  app->AddCommand(NewEnvVarsCommand(s));
  app->AddCommand(NewLambdaCommand(s));
  return app;
}

}  // namespace cmd::app
