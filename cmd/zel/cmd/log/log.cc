/*
 * Opens the WebSocket stream of a platform endpoint and logs what arrives. RunLog works in two
 * steps that share the platform's client state: the client call leaves an access token there, and
 * the connection then reads it, so the order matters.
 */
#include "cmd/zel/cmd/log/log.h"

#include "cmd/zel/cmd/cmdutil/parent.h"
#include "pkg/cli/tessary_client.h"
#include "pkg/logger/logger.h"
#include "pkg/wsclient/stream.h"

namespace cmd::log {

std::unique_ptr<command::Command> NewLogCommand(const cmdutil::Services& s,
                                                cmdutil::RunOverride<LogOptions> run) {
  auto o = std::make_shared<LogOptions>(LogOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("log -e endpoint");
  c->short_help = "show logs for the given endpoint";
  c->deprecated = cmdutil::kRemovedSoon;
  c->Flags().String("endpoint", "e", &o->endpoint, "", "the job endpiont");
  c->MarkFlagRequired("endpoint");
  c->run = cmdutil::BindRun(o, std::move(run), RunLog);
  return c;
}

errors::Status RunLog(LogOptions& o) {
  o.io.silence_usage = true;
  // Makes sure a token is at hand; a failure has been logged and leaves the
  // token empty.
  (void)cli::GetTessaryClient(o.platform);
  logger::Log().Info("Connecting to endpoint {}", o.endpoint);
  const cli::ClientState& state = o.platform.state;
  // The endpoint is appended to the base as typed: "job-7" gives the base URL followed by
  // "/ws/test/job-7". The stream's own status becomes the command's result.
  return wsclient::ConnectAndLog(state.CLISettings->TessaryWsURL + "/ws/test/" + o.endpoint,
                                 state.SavedAccessToken);
}

}  // namespace cmd::log
