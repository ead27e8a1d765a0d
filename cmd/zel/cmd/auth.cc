/*
 * Builds the hidden `auth` group and its child `token`. The key and secret are read from the
 * client state when `token` runs, not when the tree is built, so settings bound in between are the
 * ones sent.
 */
#include "cmd/zel/cmd/auth.h"

#include <ostream>

#include "cmd/zel/cmd/parents.h"
#include "pkg/cli/auth.h"
#include "pkg/cli/settings.h"

namespace cmd {

std::unique_ptr<command::Command> NewAuthCommand() {
  auto auth = std::make_unique<command::Command>("auth");
  auth->short_help = "Manage auth with this command";
  auth->hidden = true;
  auth->run = HelpAndExit;

  auto token = std::make_unique<command::Command>("token");
  token->short_help = "Get token using the configured key and secret";
  token->run = [](command::Command& c, const command::Args&) -> errors::Status {
    const auto& creds = cli::State().ApiTokenConfig;
    auto answer = cli::GetClientAuthInfo(creds.ClientID, creds.ClientSecret);
    // Leaves before the first write, so a failed request prints nothing on standard output.
    if (!answer) return answer.error();
    // Bare, with no line feed, so that a shell can capture it whole.
    c.Out() << answer->Accesstoken;
    c.Out().flush();
    return errors::Ok();
  };
  auth->AddCommand(std::move(token));
  return auth;
}

}  // namespace cmd
