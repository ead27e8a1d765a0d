/*
 * Runs RunLog against a fake API server for both outcomes: a stream that delivers a frame and
 * closes, and an upgrade answered with 404. Each test installs its own handler and fills the
 * options directly, without parsing flags.
 */
#include "cmd/zel/cmd/log/log.h"

#include <gtest/gtest.h>

#include "tests/command_test_fixture.h"
#include "tests/ws_fake_server.h"

namespace cmd::log {
namespace {

class LogTest : public testfixtures::CommandTest {};

TEST_F(LogTest, FollowsTheEndpointStreamWithTheRunsToken) {
  // The script sends one frame and then closes, which lets RunLog return instead of waiting for
  // more.
  auto script = std::make_shared<testfixtures::WsScript>(
      testfixtures::WsScript::Options{.frames = {R"([{"ID":"1","Values":{"line":"step one"}}])"},
                                      .after = testfixtures::WsScript::AfterFrames::kClose});
  api_.SetHandler([script](const testfixtures::RecordedRequest& r) {
    // The fixture's WebSocket base contributes "/api/v1"; a request for another path gets 404, so
    // a wrongly built URL makes the run fail.
    return r.Path() == "/api/v1/ws/test/job-7" ? testfixtures::WsTakeover(script)
                                               : Canned::Json("404 Not Found", "{}");
  });
  LogOptions o{.platform = platform_, .endpoint = "job-7"};
  o.io = Io();
  errors::Status st = RunLog(o);
  EXPECT_TRUE(st.ok()) << st.error().Message();
  EXPECT_TRUE(o.io.silence_usage);
  EXPECT_TRUE(log_.Has("Connecting to endpoint job-7"));
  EXPECT_TRUE(log_.Has("step one"));
  EXPECT_EQ(script->Targets(), std::vector<std::string>{"/api/v1/ws/test/job-7"});
  // The token obtained during the run stays in the shared client state, where RunLog picks it up
  // for the connection.
  EXPECT_EQ(state_.SavedAccessToken, "tok-1");
}

TEST_F(LogTest, AStreamThatCannotBeOpenedFailsTheCommand) {
  // Nothing listens at the API host's stream path: the upgrade is refused.
  api_.SetHandler(
      [](const testfixtures::RecordedRequest&) { return Canned::Json("404 Not Found", "{}"); });
  LogOptions o{.platform = platform_, .endpoint = "gone"};
  o.io = Io();
  EXPECT_FALSE(RunLog(o).ok());
}

}  // namespace
}  // namespace cmd::log
