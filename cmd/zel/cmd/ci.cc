/*
 * Builds `generate-config`, which gets an API client, checks that a CI name was given and
 * downloads that system's pipeline file.
 */
#include "cmd/zel/cmd/ci.h"

#include "pkg/cli/tessary_client.h"
#include "pkg/logger/logger.h"

namespace cmd {

std::unique_ptr<command::Command> NewCIGenerateConfigCommand() {
  auto c = std::make_unique<command::Command>("generate-config CINAME [flags]");
  c->short_help = "Generate and download CI file from Velkoran server";
  c->example = "zel ci generate-config gitlab";
  c->valid_args = {"gitlab"};
  c->args = command::OnlyValidArgs();
  c->run = [](command::Command& self, const command::Args& args) -> errors::Status {
    // The token request comes first, whatever the arguments.
    auto client = cli::GetTessaryClient();
    // Tested before `client`, so with no name given this error is reported even when the token
    // request failed too.
    if (args.empty()) return errors::Error("the name of the ci is required");
    self.silence_usage = true;
    if (!client) return client.error();
    // "gitlab" becomes "gitlab-ci.yaml".
    std::string file = args[0] + "-ci.yaml";
    logger::Log().Info("Downloading {}", file);
    auto answer = (*client)->Download(file);
    return cli::LogResponseErrorOrRequestCreationError(answer.response, answer.status);
  };
  return c;
}

}  // namespace cmd
