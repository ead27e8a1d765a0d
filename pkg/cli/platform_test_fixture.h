// A test fixture for the code that talks to the platform: a temporary HOME,
// an identity provider and a platform API on loopback over TLS (trusted
// through SSL_CERT_FILE), fresh process-wide client state pointing at them,
// and a captured console log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

#include "pkg/cli/settings.h"
#include "tests/fake_server.h"
#include "tests/log_capture.h"
#include "tests/temp_home.h"

namespace cli {

class PlatformTest : public ::testing::Test {
 protected:
  using Canned = testfixtures::CannedResponse;

  void SetUp() override {
    if (const char* old = std::getenv("SSL_CERT_FILE")) old_cert_file_ = old;
    setenv("SSL_CERT_FILE", testfixtures::FakeServer::CaFile().c_str(), 1);
    ResetState();
    State().TessaryServer = api_.HostPort();
    State().FronteggServer = idp_.HostPort();
    State().ApiTokenConfig.ClientID = "client-1";
    State().ApiTokenConfig.ClientSecret = "s3cr3t-value";
    ASSERT_TRUE(PopulateCLISettingsAndEndpoints().ok());
    // Each token request gets a new token: tok-1, tok-2, ...
    idp_.SetHandler([this](const testfixtures::RecordedRequest&) {
      return Canned::Json("200 OK", R"({"accessToken":"tok-)" + std::to_string(++tokens_) +
                                        R"(","expiresIn":3600})");
    });
  }
  void TearDown() override {
    ResetState();
    if (old_cert_file_) {
      setenv("SSL_CERT_FILE", old_cert_file_->c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }

  testfixtures::TempHome home_;
  testfixtures::FakeServer idp_{testfixtures::FakeServer::Scheme::kHttps};
  testfixtures::FakeServer api_{testfixtures::FakeServer::Scheme::kHttps};
  testfixtures::LogCapture log_;
  std::atomic<int> tokens_{0};
  std::optional<std::string> old_cert_file_;
};

}  // namespace cli
