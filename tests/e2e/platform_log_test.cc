// `log`: the plain log stream of an endpoint, over TLS, ended by Ctrl-C.
#include "tests/e2e/platform_fixture.h"
#include "tests/terminal_process.h"
#include "tests/ws_fake_server.h"

namespace platform_e2e {
namespace {

using testfixtures::WsFakeServer;

// Runs the log command against a scripted WebSocket server over TLS and checks both ends of the
// connection. A test starts the server, builds the arguments from its port, lets the process run
// to its end and compares the exit code and output with what the server saw. The server must exist
// before the arguments are built, since its port is read from it. The stream ends by the user, by
// the server, or never opens, and the usage event must report success or failure to match.
class LogE2e : public PlatformE2e {
 protected:
  WsFakeServer::Options Tls(std::vector<std::string> frames,
                            WsFakeServer::AfterFrames after = WsFakeServer::AfterFrames::kRead) {
    return {.frames = std::move(frames), .after = after, .tls = true};
  }
  // The arguments for a run whose API host is `ws`.
  std::vector<std::string> LogArgs(const WsFakeServer& ws, std::vector<std::string> extra) {
    std::vector<std::string> args = {binary_, "log"};
    // The extra arguments go right after the subcommand; when there are none, the endpoint has to
    // come from the environment.
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& a :
         {std::string("--tessary-server"), "127.0.0.1:" + std::to_string(ws.port()),
          std::string("--frontegg-server"), idp_.HostPort(), std::string("--key"),
          std::string(kClientId), std::string("--secret"), std::string(kSecret)}) {
      args.push_back(a);
    }
    return args;
  }
};

TEST_F(LogE2e, FollowsTheStreamUntilCtrlC) {
  WsFakeServer ws(Tls({R"([{"ID":"1","Values":{"line":"hello from the job"}}])",
                       R"([{"ID":"2","Values":{"n":1000000}},{"ID":"3","Values":{"m":"bye"}}])"}));
  testfixtures::TerminalProcess zel(LogArgs(ws, {"-e", "job-1"}), Env(), home_.Work());
  ASSERT_TRUE(zel.started()) << zel.error();
  ASSERT_TRUE(ws.WaitForReceived(2)) << zel.Output();
  // Ctrl-C is typed only after the last value is on the screen, so the interrupt cannot cut off
  // output that is compared below.
  ASSERT_TRUE(zel.WaitForOutput("bye")) << zel.Output();
  // Byte 3 is what Ctrl-C types; the terminal turns it into SIGINT for the process.
  zel.Type("\x03");
  EXPECT_EQ(zel.Wait(), 0) << zel.Output();

  std::string out = zel.Output();
  // The number 1000000 is printed as 1e+06, and the two entries of the second frame give a line
  // each. Lines end in \r\n because the output passes through a terminal.
  EXPECT_NE(out.find("Command \"log\" is deprecated, it will be removed in future releases\r\n"
                     "Connecting to endpoint job-1\r\nhello from the job\r\n1e+06\r\nbye\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Received SIGINT interrupt signal. Closing all pending connections\r\n"
                     "Receiver Channel Closed! Exiting....\r\n"),
            std::string::npos)
      << out;
  // The close code is read only after the disconnect, when the closing exchange is over.
  ASSERT_TRUE(ws.WaitForDisconnect());
  EXPECT_EQ(ws.Targets(), std::vector<std::string>{"/api/v1/ws/test/job-1"});
  for (const auto& frame : ws.Received()) EXPECT_EQ(frame, R"({"Authorization":"tok-1"})");
  EXPECT_EQ(ws.CloseCode(), 1000);
  EXPECT_EQ(out.find("tok-1"), std::string::npos);
  EXPECT_EQ(out.find(kSecret), std::string::npos);

  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "zel log");
  EXPECT_EQ(events[0]["properties"]["status"], "success");
  EXPECT_EQ(events[0]["properties"]["flags"]["endpoint"], "job-1");
}

TEST_F(LogE2e, EndsWhenTheServerClosesTheStream) {
  WsFakeServer ws(
      Tls({R"([{"ID":"1","Values":{"a":"done"}}])"}, WsFakeServer::AfterFrames::kClose));
  // The required endpoint comes from the environment.
  auto r = testfixtures::RunProcess(LogArgs(ws, {}), Env({{"ZEL_ENDPOINT", "from-env"}}),
                                    {std::nullopt, home_.Work()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Connecting to endpoint from-env\ndone\n"), std::string::npos) << r.err;
  EXPECT_EQ(ws.Targets(), std::vector<std::string>{"/api/v1/ws/test/from-env"});
}

TEST_F(LogE2e, AStreamThatCannotBeOpenedFailsTheCommand) {
  std::string refused;
  {
    // The inner scope ends this server before the command runs, so its port is a real one that
    // should now refuse the connection.
    WsFakeServer gone(Tls({}));
    refused = "127.0.0.1:" + std::to_string(gone.port());
  }
  auto r = Zel({"log", "-e", "job-1", "--tessary-server", refused, "--frontegg-server",
                idp_.HostPort(), "--key", kClientId, "--secret", kSecret},
               {}, /*with_flags=*/false);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error connecting to websocket server. Err: dial tcp " + refused),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Error: dial tcp " + refused), std::string::npos) << r.err;
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["properties"]["status"], "failed");

  // A server whose certificate nobody trusts is refused as well.
  WsFakeServer untrusted(Tls({}));
  r = testfixtures::RunProcess(LogArgs(untrusted, {"-e", "x"}),
                               Env({{"SSL_CERT_FILE", "/nonexistent"}}),
                               {std::nullopt, home_.Work()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("certificate verify failed"), std::string::npos) << r.err;
  // The token must not leave the process before the certificate is accepted.
  EXPECT_TRUE(untrusted.Received().empty());
}

}  // namespace
}  // namespace platform_e2e
