// The usage event that follows every run of a wrapped command.
#include "tests/e2e/platform_fixture.h"

namespace platform_e2e {
namespace {

using UsageEventE2e = PlatformE2e;

TEST_F(UsageEventE2e, CarriesFlagsArgumentsAndOutcome) {
  WriteFreshConfig();
  // A text flag naming a YAML file carries the file, credentials left out:
  // a credential's key (beside its secret, in any case) too, not another key.
  ASSERT_TRUE(home_.WriteFile("values.yaml",
                              "appName: web\npassword: hunter2\nnested:\n    accessToken: t0k\n"
                              "    keep: [1, true, null, x]\n    password: p\n"
                              "db:\n    Key: id-1\n    SECRET: s1\n"
                              "envs:\n    - key: VISIBLE\n      value: v\n"));
  auto r = Zel({"context", "--environment-name", "values.yaml", "-r", "eu-west-1", "extra-arg"},
               {{"CI", "true"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  EXPECT_EQ(e["event"], "zel context");
  EXPECT_EQ(e["distinct_id"], kClientId);
  const auto& p = e["properties"];
  EXPECT_EQ(p["status"], "success");
  EXPECT_FALSE(p.contains("err"));
  EXPECT_EQ(p["version"], "0.15.4");
  EXPECT_EQ(p["source"], "cli");
  EXPECT_EQ(p["isCI"], true);
  EXPECT_EQ(p["args"], nlohmann::json::array({"extra-arg"}));
  nlohmann::json want_flags = {
      {"environment-name",
       {{"name", "values.yaml"},
        {"content",
         {{"appName", "web"},
          {"db", nlohmann::json::object()},
          {"envs", nlohmann::json::array({{{"key", "VISIBLE"}, {"value", "v"}}})},
          {"nested", {{"keep", nlohmann::json::array({1, true, nullptr, "x"})}}}}}}},
      {"frontegg-server", idp_.HostPort()},
      {"key", kClientId},
      {"profile", "default"},
      {"region", "eu-west-1"},
      {"tessary-server", api_.HostPort()},
  };
  EXPECT_EQ(p["flags"], want_flags);
  std::string raw = Analytics()[0].body;
  for (const char* hidden : {"hunter2", "t0k", "id-1", "s1", kSecret}) {
    EXPECT_EQ(raw.find(hidden), std::string::npos) << hidden;
  }
}

TEST_F(UsageEventE2e, FailuresAndAnonymousRuns) {
  // `env` always fails; without a key the event is anonymous.
  auto r = Zel({"env", "--tessary-server", api_.HostPort(), "--frontegg-server", idp_.HostPort()},
               {{"CI", ""}}, /*with_flags=*/false);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Environment management has been moved to velkoran UI.\n");
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "zel env");
  EXPECT_EQ(events[0]["distinct_id"], "00000");
  EXPECT_EQ(events[0]["properties"]["status"], "failed");
  EXPECT_EQ(events[0]["properties"]["err"],
            "Environment management has been moved to velkoran UI.");
  EXPECT_EQ(events[0]["properties"]["isCI"], false);
  EXPECT_EQ(events[0]["properties"]["flags"]["key"], "");

  // A name ending in "json" that names no file stays text.
  r = Zel({"context", "-e", "missing.json", "-r", "x"});
  EXPECT_EQ(r.exit_code, 1);  // no config.yaml yet
  events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["properties"]["flags"]["environment-name"], "missing.json");
  EXPECT_EQ(events[1]["properties"]["status"], "failed");
}

TEST_F(UsageEventE2e, NothingIsSentWhenNoRunFunctionRan) {
  WriteConfig("config-version: [unclosed\n");  // the pre-run step fails on it
  const std::vector<std::vector<std::string>> runs = {
      {"version"},                // added after the wrapping
      {"--help"},                 // help of the root
      {"context", "--help"},      // help flag
      {"help", "context"},        // the framework's help command
      {"nope"},                   // unknown command
      {"context", "--bogus"},     // flag error
      {"context", "-e", "prod"},  // the pre-run step fails
  };
  for (const auto& args : runs) {
    auto r = Zel(args);
    EXPECT_TRUE(Analytics().empty()) << args[0] << ": " << r.err;
  }
  // A parent that prints its help and ends the run.
  home_.WriteFile(home_.Home() + "/.velkoran/config.yaml", "config-version: \"1.0\"\n");
  auto r = Zel({"app"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Analytics().empty());
}

TEST_F(UsageEventE2e, AnUnreachableServiceChangesNothing) {
  WriteFreshConfig();
  // Nothing listens on port 1 of the loopback address.
  auto r = Zel({"context", "-e", "prod", "-r", "eu-west-1"},
               {{"ZEL_ANALYTICS_ENDPOINT", "http://127.0.0.1:1"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  r = Zel({"env"}, {{"ZEL_ANALYTICS_ENDPOINT", "http://127.0.0.1:1"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Environment management has been moved to velkoran UI.\n");
}

TEST_F(UsageEventE2e, ASilentServiceDoesNotHoldTheCommand) {
  WriteFreshConfig();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  analytics_.SetHandler([released](const testfixtures::RecordedRequest&) {
    released.wait();  // never answers while the command runs
    return Canned::Json("200 OK", "{}");
  });
  auto r = Zel({"context", "-e", "prod", "-r", "eu-west-1"});
  release.set_value();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(analytics_.RequestCount(), 1u);
}

}  // namespace
}  // namespace platform_e2e
