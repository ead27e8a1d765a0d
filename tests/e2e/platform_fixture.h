// End-to-end fixture for the commands that talk to the platform: the built
// zel in a temporary HOME, with an identity provider and a platform API on
// loopback over TLS, and an analytics endpoint that records usage events.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fake_server.h"
#include "tests/process_runner.h"
#include "tests/temp_home.h"

namespace platform_e2e {

inline constexpr char kClientId[] = "client-1";
inline constexpr char kSecret[] = "s3cr3t-value";

class PlatformE2e : public ::testing::Test {
 protected:
  using Canned = testfixtures::CannedResponse;

  void SetUp() override {
    const char* bin = std::getenv("ZEL_BINARY");
    ASSERT_NE(bin, nullptr) << "ZEL_BINARY is not set";
    binary_ = bin;
    // Every token request gets a new token: tok-1, tok-2, ...
    idp_.SetHandler([this](const testfixtures::RecordedRequest&) {
      return Canned::Json("200 OK", R"({"accessToken":"tok-)" + std::to_string(++tokens_) +
                                        R"(","expiresIn":3600})");
    });
    analytics_.SetHandler(
        [](const testfixtures::RecordedRequest&) { return Canned::Json("200 OK", "{}"); });
  }

  /// The environment of a run: the test's HOME (and XDG folders in it, for
  /// every program zel runs), trust in the test authority, usage events to
  /// the recording endpoint, no ZEL_ settings but `extra`.
  std::map<std::string, std::string> Env(const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> env = testfixtures::CurrentEnvironment();
    for (auto it = env.begin(); it != env.end();) {
      it = it->first.rfind("ZEL_", 0) == 0 || it->first == "CI" ? env.erase(it) : std::next(it);
    }
    env = testfixtures::WithOwnHome(std::move(env), home_.Home());
    env["SSL_CERT_FILE"] = testfixtures::FakeServer::CaFile();
    env["ZEL_ANALYTICS_ENDPOINT"] = analytics_.BaseUrl();
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }

  /// The server flags and credentials for the fakes.
  std::vector<std::string> Flags() const {
    return {"--tessary-server", api_.HostPort(), "--frontegg-server",
            idp_.HostPort(),    "--key",         kClientId,
            "--secret",         kSecret};
  }

  /// Runs zel with `args` followed by Flags().
  testfixtures::ProcessResult Zel(std::vector<std::string> args,
                                  const std::map<std::string, std::string>& extra_env = {},
                                  bool with_flags = true) {
    if (with_flags) {
      auto flags = Flags();
      args.insert(args.end(), flags.begin(), flags.end());
    }
    args.insert(args.begin(), binary_);
    return testfixtures::RunProcess(args, Env(extra_env), {std::nullopt, home_.Work()});
  }

  /// The requests the analytics endpoint received.
  std::vector<testfixtures::RecordedRequest> Analytics() const { return analytics_.Requests(); }

  /// The usage events received so far, decoded.
  std::vector<nlohmann::json> Events() const {
    std::vector<nlohmann::json> events;
    for (const auto& req : analytics_.Requests()) {
      auto body = nlohmann::json::parse(req.body);
      for (const auto& e : body["batch"]) events.push_back(e);
    }
    return events;
  }

  /// Writes "config.yaml", checked for updates just now (so no check runs),
  /// and an empty "credentials.yaml".
  void WriteFreshConfig() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    WriteConfig(std::string("config-version: \"1.0\"\nlast-update-check-time: ") + stamp + "\n");
    ASSERT_TRUE(home_.WriteFile(home_.Home() + "/.velkoran/credentials.yaml", ""));
  }

  /// Writes "~/.velkoran/config.yaml".
  void WriteConfig(const std::string& yaml) {
    ASSERT_TRUE(home_.WriteFile(home_.Home() + "/.velkoran/config.yaml", yaml));
  }

  /// Whether the client secret shows anywhere it must not: the output of
  /// `r`, the requests to the API and the usage events.
  void ExpectSecretKept(const testfixtures::ProcessResult& r) {
    EXPECT_EQ(r.out.find(kSecret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
    for (const auto& req : api_.Requests()) {
      EXPECT_EQ(req.raw_head.find(kSecret), std::string::npos);
      EXPECT_EQ(req.body.find(kSecret), std::string::npos);
    }
    for (const auto& req : analytics_.Requests()) {
      EXPECT_EQ(req.body.find(kSecret), std::string::npos) << req.body;
    }
  }

  testfixtures::TempHome home_;
  // Before the servers: their handlers count with it until they are joined.
  std::atomic<int> tokens_{0};
  testfixtures::FakeServer idp_{testfixtures::FakeServer::Scheme::kHttps};
  testfixtures::FakeServer api_{testfixtures::FakeServer::Scheme::kHttps};
  testfixtures::FakeServer analytics_;
  std::string binary_;
};

}  // namespace platform_e2e
