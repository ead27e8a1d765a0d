/*
 * Builds `auth` and `token` from the services and fetches the token. `RunToken` works from its
 * options record alone, so it can be called without a command tree once `platform` and `io.out`
 * are set.
 */
#include "cmd/zel/cmd/auth/auth.h"

#include <ostream>

#include "cmd/zel/cmd/cmdutil/parent.h"
#include "pkg/cli/auth.h"

namespace cmd::auth {

std::unique_ptr<command::Command> NewAuthCommand(const cmdutil::Services& s) {
  auto auth = cmdutil::NewParentCommand("auth", "Manage auth with this command");
  auth->hidden = true;
  auth->AddCommand(NewTokenCommand(s));
  return auth;
}

std::unique_ptr<command::Command> NewTokenCommand(const cmdutil::Services& s,
                                                  cmdutil::RunOverride<TokenOptions> run) {
  // Shared, because the run function that `BindRun` returns keeps using the record after this
  // function has returned.
  auto o = std::make_shared<TokenOptions>(TokenOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("token");
  c->short_help = "Get token using the configured key and secret";
  c->run = cmdutil::BindRun(o, std::move(run), RunToken);
  return c;
}

errors::Status RunToken(TokenOptions& o) {
  const auto& creds = o.platform.state.ApiTokenConfig;
  auto answer = cli::GetClientAuthInfo(o.platform, creds.ClientID, creds.ClientSecret);
  // Nothing has been written at this point, so a failure leaves standard output empty.
  if (!answer) return answer.error();
  // Bare, with no line feed, so that a shell can capture it whole.
  *o.io.out << answer->Accesstoken;
  o.io.out->flush();
  return errors::Ok();
}

}  // namespace cmd::auth
