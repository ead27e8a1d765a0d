#include "cmd/zel/cmd/devspace/server_config.h"

#include "pkg/cli/lookups.h"

namespace cmd::devspace {

std::unique_ptr<command::Command> NewServerConfigCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<ServerConfigOptions> run) {
  auto o = std::make_shared<ServerConfigOptions>(ServerConfigOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("server-config [flags]");
  c->short_help = "Fetch the cli config from the server";
  c->Flags().String("env", "", &o->env, "", "The name of the environment");
  c->Flags().String("cluster", "", &o->cluster, "", "The name of the cluster");
  c->Flags().String("app", "", &o->app, "", "The name of the application");
  c->run = cmdutil::BindRun(o, std::move(run), RunServerConfig);
  return c;
}

errors::Status RunServerConfig(ServerConfigOptions& o) {
  o.io.silence_usage = true;
  auto answer = cli::GetServerConfig(o.platform, o.env, o.cluster, o.app);
  if (!answer.status) return answer.status;
  if (answer.response) *o.io.out << answer.response->body;
  return errors::Ok();
}

}  // namespace cmd::devspace
