#include "cmd/zel/cmd/tool/tool.h"

#include "cmd/zel/cmd/cmdutil/parent.h"
#include "pkg/logger/logger.h"
#include "pkg/wsclient/stream.h"

namespace cmd::tool {

std::unique_ptr<command::Command> NewToolCommand(const cmdutil::Services& s) {
  auto tool = cmdutil::NewParentCommand(
      "tool COMMAND", "Parent command to Manage your third-party tools", cmdutil::kRemovedSoon);
  tool->AddCommand(NewGenerateConfigCommand(s));
  tool->AddCommand(NewInstallCommand(s));
  tool->AddCommand(NewListCommand(s));
  tool->AddCommand(NewUninstallCommand(s));
  tool->AddCommand(NewTestCommand(s));
  return tool;
}

errors::Result<std::shared_ptr<cli::TessaryClient>> AuthenticatedClient(cli::Platform& p) {
  auto client = cli::GetTessaryClient(p);
  if (!client) logger::Log().Info("Could not authenticate you");
  return client;
}

errors::Status FollowToolStream(const cli::Platform& p, const std::string& uuid) {
  const cli::ClientState& state = p.state;
  return wsclient::ConnectAndLog(state.CLISettings->TessaryWsURL + "/ws/test/" + uuid,
                                 state.SavedAccessToken);
}

}  // namespace cmd::tool
