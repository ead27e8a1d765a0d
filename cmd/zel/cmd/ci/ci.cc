/*
 * Builds the deprecated `ci` group and its `generate-config`, and performs the download.
 * `RunGenerateConfig` asks for the client, then checks the name, then looks at whether the client
 * was obtained; this order decides which error is shown and whether the usage text follows it.
 */
#include "cmd/zel/cmd/ci/ci.h"

#include "cmd/zel/cmd/cmdutil/parent.h"
#include "pkg/cli/tessary_client.h"
#include "pkg/logger/logger.h"

namespace cmd::ci {

std::unique_ptr<command::Command> NewCICommand(const cmdutil::Services& s) {
  auto ci = cmdutil::NewParentCommand(
      "ci COMMAND", "Parent command to manage CI for Velkoran applications", cmdutil::kRemovedSoon);
  ci->AddCommand(NewGenerateConfigCommand(s));
  return ci;
}

std::unique_ptr<command::Command> NewGenerateConfigCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<GenerateConfigOptions> run) {
  auto o = std::make_shared<GenerateConfigOptions>(GenerateConfigOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("generate-config CINAME [flags]");
  c->short_help = "Generate and download CI file from Velkoran server";
  c->example = "zel ci generate-config gitlab";
  c->valid_args = {"gitlab"};
  c->args = command::OnlyValidArgs();
  c->run = cmdutil::BindRun(o, std::move(run), RunGenerateConfig);
  return c;
}

errors::Status RunGenerateConfig(GenerateConfigOptions& o) {
  auto client = cli::GetTessaryClient(o.platform);
  // With no name and a failed token request this message wins, and the usage text still follows it
  // because `silence_usage` is not yet set.
  if (o.args.empty()) return errors::Error("the name of the ci is required");
  o.io.silence_usage = true;
  if (!client) return client.error();
  // "gitlab" gives "gitlab-ci.yaml".
  std::string file = o.args[0] + "-ci.yaml";
  logger::Log().Info("Downloading {}", file);
  auto answer = (*client)->Download(file);
  return cli::LogResponseErrorOrRequestCreationError(answer.response, answer.status);
}

}  // namespace cmd::ci
