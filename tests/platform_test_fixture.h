// A test fixture for the code that talks to the platform: a temporary HOME,
// an identity provider and a platform API on loopback over TLS (trusted
// through SSL_CERT_FILE), a fresh client state pointing at them with the
// `cli::Platform` over it (the real disk, HTTP client and program runner, a
// fixed clock, an environment holding HOME), and a captured console log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "pkg/cli/platform.h"
#include "pkg/cli/settings.h"
#include "tests/fake_server.h"
#include "tests/log_capture.h"
#include "tests/scoped_env.h"
#include "tests/temp_home.h"

namespace testfixtures {

class PlatformTest : public ::testing::Test {
 protected:
  using Canned = CannedResponse;

  void SetUp() override {
    env_.Set("HOME", home_.Home());
    state_.TessaryServer = api_.HostPort();
    state_.FronteggServer = idp_.HostPort();
    state_.ApiTokenConfig.ClientID = "client-1";
    state_.ApiTokenConfig.ClientSecret = "s3cr3t-value";
    state_.ApiTokenConfig.Profile = "default";
    ASSERT_TRUE(cli::PopulateCLISettingsAndEndpoints(platform_).ok());
    // Each token request gets a new token: tok-1, tok-2, ...
    idp_.SetHandler([this](const RecordedRequest&) {
      return Canned::Json("200 OK", R"({"accessToken":"tok-)" + std::to_string(++tokens_) +
                                        R"(","expiresIn":3600})");
    });
  }

  TempHome home_;
  ScopedEnv cert_file_{{{"SSL_CERT_FILE", FakeServer::CaFile()}}};
  // Before the servers: their handlers count with it until they are joined.
  std::atomic<int> tokens_{0};
  FakeServer idp_{FakeServer::Scheme::kHttps};
  FakeServer api_{FakeServer::Scheme::kHttps};
  LogCapture log_;

  cli::ClientState state_;
  config::MapEnvironment env_;
  timeutil::FixedClock clock_{
      timeutil::FromSys(std::chrono::sys_days(std::chrono::year(2024) / 5 / 6))};
  cli::Platform platform_{state_,
                          env_,
                          files::RealDiskInstance(),
                          sdk::DefaultHttpClient(),
                          clock_,
                          proc::RealRunnerInstance()};
};

}  // namespace testfixtures
