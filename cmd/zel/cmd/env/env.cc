/*
 * Builds the `env` command, whose default run does no work and only points the user to the
 * velkoran UI.
 */
#include "cmd/zel/cmd/env/env.h"

namespace cmd::env {

std::unique_ptr<command::Command> NewEnvCommand(const cmdutil::Services&,
                                                cmdutil::RunOverride<EnvOptions> run) {
  auto o = std::make_shared<EnvOptions>();
  auto c = std::make_unique<command::Command>("env COMMAND");
  c->aliases = {"environment"};
  c->short_help = "Parent command to manage your environment";
  c->run = cmdutil::BindRun(o, std::move(run), RunEnv);
  return c;
}

errors::Status RunEnv(EnvOptions& o) {
  o.io.silence_usage = true;
  // Returned as an error, not printed as a notice, so `RunEnv` never reports success.
  return errors::Error("Environment management has been moved to velkoran UI.");
}

}  // namespace cmd::env
