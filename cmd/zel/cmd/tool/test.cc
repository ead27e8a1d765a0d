/*
 * Asks the platform to start a log test, then follows the stream that the answer identifies. The
 * steps depend on each other: the request goes through the authenticated client, and the stream's
 * address needs the Uuid of the answer.
 */
#include "cmd/zel/cmd/tool/test.h"
#include "cmd/zel/cmd/tool/tool_client.h"
#include "pkg/logger/logger.h"

namespace cmd::tool {

std::unique_ptr<command::Command> NewTestCommand(const cmdutil::Services& s,
                                                 cmdutil::RunOverride<TestOptions> run) {
  auto o = std::make_shared<TestOptions>(TestOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("test [flags]");
  c->short_help = "TODO";
  c->run = cmdutil::BindRun(o, std::move(run), RunTest);
  return c;
}

errors::Status RunTest(TestOptions& o) {
  o.io.silence_usage = true;
  auto client = AuthenticatedClient(o.platform);
  if (!client) return client.error();
  auto answer = (*client)->LogTest();
  // Without a good answer there is no Uuid to follow, so the run ends here.
  if (!answer.status) {
    logger::Log().Error("Error info. Err: {}", answer.status.error().Message());
    return answer.status;
  }
  return FollowToolStream(o.platform, answer.value.Uuid);
}

}  // namespace cmd::tool
