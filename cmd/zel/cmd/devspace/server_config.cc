/*
 * Builds and runs the `server-config` command, which asks the platform for the configuration of
 * the flagged environment, cluster and application and passes the raw answer on.
 */
#include "cmd/zel/cmd/devspace/server_config.h"

#include "pkg/cli/lookups.h"

namespace cmd::devspace {

std::unique_ptr<command::Command> NewServerConfigCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<ServerConfigOptions> run) {
  auto o = std::make_shared<ServerConfigOptions>(ServerConfigOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("server-config [flags]");
  c->short_help = "Fetch the cli config from the server";
  registry::BindAppFlags(*c, &o->target, false);
  c->run = cmdutil::BindRun(o, std::move(run), RunServerConfig);
  return c;
}

errors::Status RunServerConfig(ServerConfigOptions& o) {
  o.io.silence_usage = true;
  auto answer = cli::GetServerConfig(o.platform, o.target.env, o.target.cluster, o.target.app);
  if (!answer.status) return answer.status;
  // The body goes out with no line end added. A success without a response prints nothing.
  if (answer.response) *o.io.out << answer.response->body;
  return errors::Ok();
}

}  // namespace cmd::devspace
