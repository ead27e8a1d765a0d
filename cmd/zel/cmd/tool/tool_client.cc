/*
 * Gives the `tool` commands their authenticated client and their log stream, both drawn from the
 * platform object of the run.
 */
#include "cmd/zel/cmd/tool/tool_client.h"

#include "pkg/logger/logger.h"
#include "pkg/wsclient/stream.h"

namespace cmd::tool {

errors::Result<std::shared_ptr<cli::TessaryClient>> AuthenticatedClient(cli::Platform& p) {
  auto client = cli::GetTessaryClient(p);
  if (!client) logger::Log().Info("Could not authenticate you");
  return client;
}

errors::Status FollowToolStream(const cli::Platform& p, const std::string& uuid) {
  // `CLISettings` must be set by now, as the stream's base address is read through it.
  const cli::ClientState& state = p.state;
  return wsclient::ConnectAndLog(state.CLISettings->TessaryWsURL + "/ws/test/" + uuid,
                                 state.SavedAccessToken);
}

}  // namespace cmd::tool
