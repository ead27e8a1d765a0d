/*
 * Builds the `generate-config` command and runs its download: a client is made from the platform
 * record, asked for one fixed file, and its answer becomes the command's result.
 */
#include "cmd/zel/cmd/app/generate_config.h"

#include "pkg/cli/tessary_client.h"
#include "pkg/logger/logger.h"

namespace cmd::app {

std::unique_ptr<command::Command> NewAppGenerateConfigCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<AppGenerateConfigOptions> run) {
  // Shared because the bound run uses the record after this function has returned.
  auto o =
      std::make_shared<AppGenerateConfigOptions>(AppGenerateConfigOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("generate-config [flags]");
  c->short_help = "Downloads the zel.yaml file from the server";
  c->run = cmdutil::BindRun(o, std::move(run), RunAppGenerateConfig);
  return c;
}

errors::Status RunAppGenerateConfig(AppGenerateConfigOptions& o) {
  // Usage text stays on for this command's errors.
  auto client = cli::GetTessaryClient(o.platform);
  if (!client) return client.error();
  constexpr char kFile[] = "zel.yaml";
  logger::Log().Info("Downloading {}", kFile);
  auto answer = (*client)->Download(kFile);
  // The response and the request's status go on together, and this call alone decides the result;
  // nothing is checked in between.
  return cli::LogResponseErrorOrRequestCreationError(answer.response, answer.status);
}

}  // namespace cmd::app
