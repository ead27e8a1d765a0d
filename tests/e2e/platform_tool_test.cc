// The `tool` commands: sample files, installation and log test with their
// log streams over TLS, removal.
#include <memory>

#include "tests/e2e/command_helpers.h"
#include "tests/e2e/platform_fixture.h"
#include "tests/ws_fake_server.h"

namespace platform_e2e {
namespace {

using testfixtures::WsScript;

// Runs the tool subcommands against fake platform, identity and usage services and checks the
// files they write, the requests they send and the text they print. Install and test first post a
// request, then take the uuid from the reply and follow the log stream under that name until the
// server closes it. Routes must be set before the command that needs them runs, and recorded
// requests pile up within a test, so later checks pick theirs by position or by route. This
// password is written into tool files and must not show up in output or usage events.
constexpr char kElkPassword[] = "elk-pa55word";

class ToolE2e : public PlatformE2e {
 protected:
  void SetUp() override {
    PlatformE2e::SetUp();
    // With this config a command makes no update check, which would otherwise add requests to the
    // exact lists compared below.
    WriteFreshConfig();
  }
  std::string InWork(const std::string& name) const { return home_.Work() + "/" + name; }
  // A stream that sends `frames`, then closes.
  static std::shared_ptr<WsScript> Stream(std::vector<std::string> frames) {
    // The script is shared because the route that serves the stream uses it while the test keeps
    // it to read the targets afterwards. Closing after the frames is what lets the command end
    // without a signal.
    return std::make_shared<WsScript>(
        WsScript::Options{.frames = std::move(frames), .after = WsScript::AfterFrames::kClose});
  }
  void ExpectPasswordKept(const testfixtures::ProcessResult& r) {
    ExpectKeptOut(kElkPassword, r, analytics_);
    ExpectSecretKept(r);
  }
};

TEST_F(ToolE2e, GenerateConfigWritesOwnerOnlySamples) {
  auto r = Zel({"tool", "generate-config", "-t", "elk"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The whole file is compared here, so the indentation, key order and empty values of the sample
  // are fixed too.
  EXPECT_EQ(home_.ReadFile("elk.yaml").value_or(""),
            "kind: tool\nversion: v1\nspec:\n    environment: \"\"\n    region: us-east-1\n"
            "    clusterName: tropical\n    capsules:\n        elk:\n            config:\n"
            "                username: \"\"\n                password: \"\"\n"
            "                endpoint: \"\"\n    wait_for_completion: false\n");
  // Users write passwords into it.
  EXPECT_EQ(ModeOf(InWork("elk.yaml")), 0600);
  EXPECT_NE(r.err.find("Generating tool config for elk\n"), std::string::npos) << r.err;
  // The elk sample comes without a request to the platform, unlike the two below. This has to be
  // checked before they run, since their requests would be recorded as well.
  EXPECT_TRUE(api_.Requests().empty());

  // The slash in the file name is sent as %2F, so helm/datadog.yaml stays a single path segment.
  Routes(api_, {{"GET /api/v1/media/download/helm%2Fdatadog.yaml",
                 Canned::Text("200 OK", "text/plain", "datadog:\n  site: eu\n")},
                {"GET /api/v1/tool/clickhouse/config",
                 Canned::Text("200 OK", "text/plain", "shards: 2")}});
  r = Zel({"tool", "generate-config", "-t", "datadog", "-f", "dd.yml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The name given was dd.yml, but the file is written as dd.yaml. The downloaded text goes in as
  // a literal block, so its two lines are indented below the key and remain one string instead of
  // becoming nested keys.
  EXPECT_NE(home_.ReadFile("dd.yaml").value_or("").find(
                "    capsules:\n        datadog: |\n            datadog:\n              site: eu\n"
                "    wait_for_completion: false\n"),
            std::string::npos)
      << home_.ReadFile("dd.yaml").value_or("");
  EXPECT_EQ(ModeOf(InWork("dd.yaml")), 0600);
  r = Zel({"tool", "generate-config", "--tool", "clickhouse"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A one-line text is quoted instead, because a bare shards: 2 would not be read back as a
  // string.
  EXPECT_NE(home_.ReadFile("clickhouse.yaml")
                .value_or("")
                .find("    capsules:\n        clickhouse: \"shards: 2\"\n"),
            std::string::npos)
      << home_.ReadFile("clickhouse.yaml").value_or("");

  // Names are exact.
  r = Zel({"tool", "generate-config", "-t", "Elk"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Could not find the tool\nError: invalid tool name\n"), std::string::npos)
      << r.err;
  // A refused name must not leave a file behind.
  EXPECT_FALSE(home_.ReadFile("Elk.yaml").has_value());
}

TEST_F(ToolE2e, InstallSendsTheFileAndFollowsTheStreamToItsEnd) {
  ASSERT_TRUE(home_.WriteFile(
      "tools.yaml",
      std::string(
          "kind: tool\nversion: v1\nspec:\n    environment: prod\n    region: eu-west-1\n"
          "    clusterName: c1\n    wait_for_completion: true\n    capsules:\n        elk:\n"
          "            config:\n                username: admin\n"
          "                password: ") +
          kElkPassword + "\n                endpoint: https://elk.example\n"));
  // The body is compared as text, so key order counts: wait_for_completion comes last although the
  // file has it before capsules. The empty baseInput is added by the command; the file has none.
  const std::string body =
      std::string(R"({"environment":"prod","region":"eu-west-1","clusterName":"c1","capsules":)") +
      R"({"elk":{"baseInput":{},"config":{"username":"admin","password":")" + kElkPassword +
      R"(","endpoint":"https://elk.example"}}},"wait_for_completion":true})";
  // Both forms send the same body; only the path of the request differs.
  for (bool essentials : {false, true}) {
    SCOPED_TRACE(essentials ? "essentials" : "one tool");
    const std::string route =
        essentials ? "POST /api/v1/tool/all-essentials/install" : "POST /api/v1/toolInstall";
    // A new stream for each round keeps its targets to the one connection of that round.
    auto stream = Stream({R"([{"ID":"1","Values":{"step":"installing elk"}}])",
                          R"([{"ID":"2","Values":{"step":"elk ready"}}])"});
    // The uuid u-1 in the install reply becomes the last segment of the stream's path.
    Routes(api_, {{route, Canned::Json("200 OK", R"({"response":"started","uuid":"u-1"})")},
                  {"GET /api/v1/ws/test/u-1", testfixtures::WsTakeover(stream)}});
    std::vector<std::string> args = {"tool", "install", "-f", "tools.yaml"};
    if (essentials) args.push_back("--essentials-only");
    // Requests of the first round are still recorded in the second, so the install request is
    // found at the count taken just before the run.
    std::size_t before = api_.Requests().size();
    auto r = Zel(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Sending request for install --- this may take a few minutes\n"
                         "installing elk\nelk ready\n"),
              std::string::npos)
        << r.err;
    // Stops here if nothing was sent, since the next lines index the list at that position.
    ASSERT_GT(api_.Requests().size(), before);
    EXPECT_EQ(RouteOf(api_.Requests()[before]), route);
    EXPECT_EQ(api_.Requests()[before].body, body);
    EXPECT_EQ(stream->Targets(), std::vector<std::string>{"/api/v1/ws/test/u-1"});
    ExpectPasswordKept(r);
  }
}

TEST_F(ToolE2e, TestFollowsTheLogTestStream) {
  auto stream = Stream({R"([{"ID":"1","Values":{"line":"log test ok"}}])"});
  Routes(api_, {{"POST /api/v1/log/test", Canned::Json("200 OK", R"({"uuid":"lt-9"})")},
                {"GET /api/v1/ws/test/lt-9", testfixtures::WsTakeover(stream)}});
  auto r = Zel({"tool", "test"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("log test ok\n"), std::string::npos) << r.err;
  // The uuid lt-9 of the reply names the stream, the same way as for install.
  EXPECT_EQ(stream->Targets(), std::vector<std::string>{"/api/v1/ws/test/lt-9"});
  EXPECT_EQ(RequestOn(api_, "POST /api/v1/log/test").body, "");
}

TEST_F(ToolE2e, AStreamThatCannotBeOpenedFailsInstallAndTest) {
  // A file with nothing but a capsule is enough to get install past parsing and on to the stream.
  ASSERT_TRUE(home_.WriteFile("tools.yaml", "spec:\n    capsules:\n        datadog: x\n"));
  // The stream's path is not served: the handshake is refused.
  Routes(api_, {{"POST /api/v1/toolInstall", Canned::Json("200 OK", R"({"uuid":"u-1"})")},
                {"POST /api/v1/log/test", Canned::Json("200 OK", R"({"uuid":"u-2"})")}});
  for (const auto& args : {std::vector<std::string>{"tool", "install", "-f", "tools.yaml"},
                           std::vector<std::string>{"tool", "test"}}) {
    SCOPED_TRACE(args[1]);
    auto r = Zel(args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("Error connecting to websocket server. Err: websocket: bad handshake\n"),
              std::string::npos)
        << r.err;
    // The error appears twice: once with its explanation, and once as the closing line that goes
    // with exit code 1.
    EXPECT_NE(r.err.find("Error: websocket: bad handshake\n"), std::string::npos) << r.err;
  }
}

TEST_F(ToolE2e, InstallAndTestFailures) {
  Routes(api_, {{"POST /api/v1/log/test", Canned::Json("403 Forbidden", R"({"error":"no"})")}});
  ASSERT_TRUE(home_.WriteFile("bad.yaml", "spec:\n    wait_for_completion: soon\n"));
  const struct {
    std::vector<std::string> args;
    std::string logged;
  } cases[] = {
      {{"tool", "install", "-f", "missing.yaml"},
       "Could not read file missing.yaml. Err: open missing.yaml: no such file or directory\n"},
      {{"tool", "install", "-f", "bad.yaml"},
       "Could not parse file. Is the file correct. Err: yaml: unmarshal errors:\n  line 2: "
       "cannot unmarshal !!str `soon` into bool\n"},
      {{"tool", "uninstall", "-f", "bad.yaml"},
       "Error: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `soon` into bool\n"},
      {{"tool", "test"}, "Error info. Err: "},
  };
  // The order of the cases does not matter: a case needs exit code 1 and its text somewhere in the
  // error output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto r = Zel(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.logged), std::string::npos) << r.err;
  }
  // Nothing but the log test reached the platform.
  EXPECT_EQ(Called(api_), std::vector<std::string>{"POST /api/v1/log/test"});

  // Without a working identity provider nothing is read or sent.
  idp_.SetHandler(
      [](const testfixtures::RecordedRequest&) { return Canned::Json("401 Unauthorized", "{}"); });
  // The same unparsable file is used on purpose: the parse error seen above must be absent now,
  // which shows that the login comes before the file is read.
  auto r = Zel({"tool", "install", "-f", "bad.yaml"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Could not authenticate you\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Could not parse file"), std::string::npos) << r.err;
}

TEST_F(ToolE2e, UninstallAsksToRemoveEveryToolOfTheFile) {
  // The second entry of the reply leaves out most fields, to show how absent ones are printed.
  Routes(api_, {{"POST /api/v1/tools/delete",
                 Canned::Json("200 OK", R"([{"app_name":"elk","cluster_name":"c1",)"
                                        R"("environment":"prod","cluster_region":"eu-west-1",)"
                                        R"("namespace":"","status":"deleted"},)"
                                        R"({"app_name":"grafana","status":"queued"}])")}});
  ASSERT_TRUE(home_.WriteFile(
      "tools.yaml",
      std::string("kind: tool\nversion: v1\nspec:\n    environment: prod\n    region: eu-west-1\n"
                  "    clusterName: c1\n    capsules:\n        grafana:\n            password: ") +
          kElkPassword + "\n        elk:\n            config: {}\n"));
  auto r = Zel({"tool", "uninstall", "-f", "tools.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Tools are sent sorted by name, elk before grafana, although the file lists grafana first.
  // Environment, region and cluster are copied from the top of the file into both entries, while
  // the tools' own settings, and so the password, are not sent.
  EXPECT_EQ(RequestOn(api_, "POST /api/v1/tools/delete").body,
            R"({"version":"v1","kind":"tool","spec":[)"
            R"({"app_name":"elk","cluster_name":"c1","environment":"prod",)"
            R"("cluster_region":"eu-west-1","namespace":""},)"
            R"({"app_name":"grafana","cluster_name":"c1","environment":"prod",)"
            R"("cluster_region":"eu-west-1","namespace":""}]})");
  // Fields absent from the reply are printed as a name with nothing after it, as in ClusterName:
  // for grafana.
  EXPECT_NE(r.err.find("Response from server: &[{AppName:elk ClusterName:c1 Environment:prod "
                       "ClusterRegion:eu-west-1 Namespace: Status:deleted} {AppName:grafana "
                       "ClusterName: Environment: ClusterRegion: Namespace: Status:queued}]\n"),
            std::string::npos)
      << r.err;
  ExpectPasswordKept(r);

  // No tools: the list is sent as null.
  ASSERT_TRUE(home_.WriteFile("none.yaml", "kind: tool\nversion: v2\nspec:\n    capsules: {}\n"));
  r = Zel({"tool", "uninstall", "-f", "none.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto requests = api_.Requests();
  ASSERT_FALSE(requests.empty());
  // The last request is the one to look at, since the first uninstall is still recorded. The
  // version is taken from the file, v2 here and v1 above.
  EXPECT_EQ(requests.back().body, R"({"version":"v2","kind":"tool","spec":null})");
}

TEST_F(ToolE2e, ListShowsOnlyItsHeading) {
  auto r = Zel({"tool", "list"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The full text is compared, so a list of apps after the heading would fail the test. It goes to
  // the error output, and standard output stays empty.
  EXPECT_EQ(r.err, "Velkoran currently supports installation of the following apps -\n");
}

}  // namespace
}  // namespace platform_e2e
