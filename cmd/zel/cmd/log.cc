#include "cmd/zel/cmd/log.h"

#include "pkg/cli/settings.h"
#include "pkg/cli/tessary_client.h"
#include "pkg/logger/logger.h"
#include "pkg/wsclient/stream.h"

namespace cmd {

std::unique_ptr<command::Command> NewLogCommand() {
  auto endpoint = std::make_shared<std::string>();
  auto c = std::make_unique<command::Command>("log -e endpoint");
  c->short_help = "show logs for the given endpoint";
  c->deprecated = "it will be removed in future releases";
  c->Flags().String("endpoint", "e", endpoint.get(), "", "the job endpiont");
  c->MarkFlagRequired("endpoint");
  c->run = [endpoint](command::Command& self, const command::Args&) -> errors::Status {
    self.silence_usage = true;
    // Makes sure a token is at hand; a failure has been logged and leaves the
    // token empty.
    (void)cli::GetTessaryClient();
    logger::Log().Info("Connecting to endpoint {}", *endpoint);
    const cli::ClientState& state = cli::State();
    // A stream that cannot be opened fails the command.
    return wsclient::ConnectAndLog(state.CLISettings->TessaryWsURL + "/ws/test/" + *endpoint,
                                   state.SavedAccessToken);
  };
  return c;
}

}  // namespace cmd
