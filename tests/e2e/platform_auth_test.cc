// Access tokens and the plain REST client, seen from the built program:
// `auth token`, `ci generate-config`, and the token the update check shares
// with the command.
#include "tests/e2e/platform_fixture.h"

namespace platform_e2e {
namespace {

using AuthE2e = PlatformE2e;

TEST_F(AuthE2e, TokenPrintsTheBareTokenAfterTheExactRequest) {
  auto r = Zel({"auth", "token"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "tok-1");
  EXPECT_EQ(r.err, "");

  ASSERT_EQ(idp_.RequestCount(), 1u);
  auto req = idp_.Requests()[0];
  EXPECT_EQ(req.request_line, "POST /identity/resources/auth/v1/api-token HTTP/1.1");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.body,
            R"({"clientId":"client-1","secret":"s3cr3t-value","environment-name":"","region":"",)"
            R"("eks-name":"","last-update-check-time":"0001-01-01T00:00:00Z","profile":""})");
  ExpectSecretKept(r);
}

TEST_F(AuthE2e, RejectedCredentialsFailWithNothingOnStandardOutput) {
  idp_.Enqueue(Canned::Json("401 Unauthorized", R"({"errors":["Unauthorized"]})"));
  auto r = Zel({"auth", "token"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Could not send request. Err: {\"errors\":[\"Unauthorized\"]}\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Error: error status code\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Usage:\n  zel auth token"), std::string::npos) << r.err;
  ExpectSecretKept(r);
}

TEST_F(AuthE2e, AnUnloadableHttpLibraryIsAnErrorNotACrash) {
  // libcurl is opened on the first request; a broken one found first on the
  // library path must end the command with a clear error.
  ASSERT_TRUE(home_.WriteFile(home_.Home() + "/lib/" ZEL_SONAME_CURL, "not a library\n"));
  auto r = Zel({"auth", "token"}, {{"LD_LIBRARY_PATH", home_.Home() + "/lib"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("cannot load " ZEL_SONAME_CURL ": "), std::string::npos) << r.err;
  EXPECT_EQ(idp_.RequestCount(), 0u);
}

TEST_F(AuthE2e, AnUnloadableJsonParserEndsTheRunAsTheLoaderWould) {
  // The JSON parser's library is opened at the first decode; a broken one
  // ends the program there with the reason and status 127, as a library
  // missing at start would.
  ASSERT_TRUE(home_.WriteFile(home_.Home() + "/lib/" ZEL_SONAME_SIMDJSON, "not a library\n"));
  auto r = Zel({"auth", "token"}, {{"LD_LIBRARY_PATH", home_.Home() + "/lib"}});
  EXPECT_EQ(r.exit_code, 127);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("zel: cannot load " ZEL_SONAME_SIMDJSON ": "), std::string::npos) << r.err;
  EXPECT_EQ(idp_.RequestCount(), 1u);
}

TEST_F(AuthE2e, CredentialsComeFromTheActiveProfile) {
  ASSERT_TRUE(home_.WriteFile(home_.Home() + "/.velkoran/credentials.yaml",
                              "default:\n    key: from-file\n    secret: file-secret\n"));
  auto r = Zel(
      {"auth", "token", "--tessary-server", api_.HostPort(), "--frontegg-server", idp_.HostPort()},
      {}, /*with_flags=*/false);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto body = nlohmann::json::parse(idp_.Requests()[0].body);
  EXPECT_EQ(body["clientId"], "from-file");
  EXPECT_EQ(body["secret"], "file-secret");
  EXPECT_EQ(r.err.find("file-secret"), std::string::npos);
}

TEST_F(AuthE2e, CiConfigDownloadsIntoTheWorkingDirectory) {
  api_.SetHandler([](const testfixtures::RecordedRequest& req) {
    if (req.Path() == "/api/v1/media/download/gitlab-ci.yaml") {
      return Canned::Text("200 OK", "text/plain", "stages: [deploy]\n");
    }
    return Canned::Json("404 Not Found", "{}");
  });
  auto r = Zel({"ci", "generate-config", "gitlab", "gitlab"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Downloading gitlab-ci.yaml\n");  // no deprecation notice for the child
  EXPECT_EQ(home_.ReadFile("gitlab-ci.yaml"), "stages: [deploy]\n");
  ASSERT_EQ(api_.RequestCount(), 1u);
  EXPECT_EQ(api_.Requests()[0].Header("Authorization"), "tok-1");
}

TEST_F(AuthE2e, CiConfigErrorAnswerLeavesTheFileAlone) {
  ASSERT_TRUE(home_.WriteFile("gitlab-ci.yaml", "my own pipeline\n"));
  api_.Enqueue(Canned::Json("404 Not Found", R"({"error":"gone"})"));
  auto r = Zel({"ci", "generate-config", "gitlab"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(home_.ReadFile("gitlab-ci.yaml"), "my own pipeline\n");
  EXPECT_NE(r.err.find("Error status from server.\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("gone"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error: error code in response\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;
}

TEST_F(AuthE2e, CiConfigArguments) {
  // No argument: the token is still requested, then the usage text follows.
  auto r = Zel({"ci", "generate-config"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: the name of the ci is required\nUsage:"), std::string::npos)
      << r.err;
  EXPECT_EQ(idp_.RequestCount(), 1u);

  // A CI system it does not know is refused before any request.
  r = Zel({"ci", "generate-config", "github"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("invalid argument \"github\""), std::string::npos) << r.err;
  EXPECT_EQ(idp_.RequestCount(), 1u);
  EXPECT_EQ(api_.RequestCount(), 0u);
}

TEST_F(AuthE2e, UpdateCheckAndCommandShareOneToken) {
  WriteConfig("config-version: \"1.0\"\n");
  api_.SetHandler([](const testfixtures::RecordedRequest& req) {
    if (req.Path() == "/api/v1/zel/server-config") {
      return Canned::Json("200 OK", R"({"cli_version_info":{"latest_version":"0.15.4",)"
                                    R"("min_supported_version":"0.1.0"}})");
    }
    return Canned::Text("200 OK", "text/plain", "x: 1\n");
  });
  auto r = Zel({"ci", "generate-config", "gitlab"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(idp_.RequestCount(), 1u);
  ASSERT_EQ(api_.RequestCount(), 2u);
  EXPECT_EQ(api_.Requests()[0].target,
            "/api/v1/zel/server-config?app_name=&cluster_name=&environment_name=");
  for (const auto& req : api_.Requests()) EXPECT_EQ(req.Header("Authorization"), "tok-1");
  ExpectSecretKept(r);
}

}  // namespace
}  // namespace platform_e2e
