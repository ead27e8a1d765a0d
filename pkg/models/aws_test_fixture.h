// The fixture of the AWS tests of this package: a row with stored keys whose
// sessions reach the test binary's moto_server (the platform user's keys set
// for role-assuming rows), and seed scripts run against that server with
// botocore as an independent client.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pkg/config/envconf.h"
#include "pkg/models/rows.h"
#include "tests/fake_server.h"
#include "tests/moto_server.h"
#include "tests/process_runner.h"
#include "tests/scoped_env.h"

namespace models::awstest {

/// Runs testdata/`script` with `endpoint` and `args`; "" on success (its
/// standard output in `out`), else the failure.
inline std::string SeedMotoAt(const std::string& endpoint, const std::string& script,
                              const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<std::string> argv = {
      "python3", std::string(std::getenv("ZEL_SOURCE_DIR")) + "/pkg/models/testdata/" + script,
      endpoint};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = testfixtures::RunProcess(argv, testfixtures::CurrentEnvironment());
  if (r.exit_code != 0) return "seeding moto failed: " + r.err + r.error;
  if (out) *out = r.out;
  return "";
}

/// Runs testdata/`script` with the shared moto endpoint and `args`; "" on
/// success (its standard output in `out`), else the failure with moto's log.
inline std::string SeedMoto(const std::string& script, const std::vector<std::string>& args,
                            std::string* out = nullptr) {
  auto& moto = testfixtures::SharedMoto();
  if (!moto.Started().ok()) return moto.Started().error().Message();
  std::string failure = SeedMotoAt(moto.Endpoint(), script, args, out);
  if (!failure.empty()) failure += "\n" + moto.Log();
  return failure;
}

/// The answer of an EC2 stand-in that refuses every call.
inline testfixtures::CannedResponse Ec2Denied() {
  return testfixtures::CannedResponse::Text(
      "403 Forbidden", "text/xml",
      "<Response><Errors><Error><Code>UnauthorizedOperation</Code>"
      "<Message>denied</Message></Error></Errors></Response>");
}

class AwsRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ =
        std::make_unique<testfixtures::ScopedEnv>(std::map<std::string, std::optional<std::string>>{
            {"AWS_ENDPOINT_URL", testfixtures::SharedMoto().Endpoint()},
            {"AWS_ENDPOINT_URL_STS", std::nullopt},
            {"AWS_ENDPOINT_URL_DOCDB", std::nullopt},
            {"AWS_REGION", "us-east-1"},
            {"AWS_CONFIG_FILE", "/nonexistent"}});
    row_.ID = "a1b2c3";
    row_.AWSAccessKeyID = rowstore::Bytes{"AKIDROW"};
    row_.AWSSecretAccessKey = rowstore::Bytes{"rowsecret"};
    row_.Status = "disconnected";
    auto& user = config::GetEnvConf().VelkoranUser;
    user.AWSAccessKeyID = "AKIDPLATFORM";
    user.SecretAccessKey = "platformsecret";
    AwsCalls().limits.total_timeout = std::chrono::seconds(30);
  }

  std::unique_ptr<testfixtures::ScopedEnv> env_;
  webctx::BasicContext ctx_;
  AWSIntegration row_;
};

}  // namespace models::awstest
