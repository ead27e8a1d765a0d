/*
 * Runs the token request, the API client settings and the debug dumps against the fixture's local
 * servers, where idp_ stands for the identity provider and api_ for the platform API. With no
 * answer queued, idp_ hands out numbered tokens, tok-1 and then tok-2, so a test can tell a fresh
 * token from an earlier one. Enqueue puts a chosen answer in place of the next token.
 */
#include "pkg/cli/auth.h"
#include "pkg/cli/api_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "pkg/cli/settings.h"
#include "pkg/config/envconf.h"
#include "tests/platform_test_fixture.h"

namespace cli {
namespace {

using AuthTest = testfixtures::PlatformTest;
using ApiResultStatus = errors::Status;

// The body is compared as one string, so the key order and the empty fields count as much as the
// two values.
TEST_F(AuthTest, TokenRequestSendsTheSevenKeysInOrder) {
  auto token = GetClientAuthInfo(platform_, "client-1", "s3cr3t-value");
  ASSERT_TRUE(token.ok()) << token.error().Message();
  EXPECT_EQ(token->Accesstoken, "tok-1");
  EXPECT_EQ(token->Expiresin, 3600);

  ASSERT_EQ(idp_.RequestCount(), 1u);
  auto req = idp_.Requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/identity/resources/auth/v1/api-token");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.body,
            R"({"clientId":"client-1","secret":"s3cr3t-value","environment-name":"","region":"",)"
            R"("eks-name":"","last-update-check-time":"0001-01-01T00:00:00Z","profile":""})");
  EXPECT_EQ(req.Header("Authorization"), "");
  EXPECT_EQ(TokenRequestBody("a\"<b>", "&"),
            R"({"clientId":"a\"\u003cb\u003e","secret":"\u0026","environment-name":"",)"
            R"("region":"","eks-name":"","last-update-check-time":"0001-01-01T00:00:00Z",)"
            R"("profile":""})");
}

// Each row queues one answer and makes one request, so the rows stay in step with the server.
TEST_F(AuthTest, AnswersOfTheIdentityProvider) {
  const struct {
    const char* status;
    const char* body;
    const char* token;     // expected token, or nullptr for a failure
    const char* error;     // the failure's text (prefix)
    const char* log_line;  // the logged line (prefix), or nullptr for none
  } cases[] = {
      {"200 OK", R"({"ACCESSTOKEN":"abc","refreshToken":"r","other":[1]})", "abc", "", nullptr},
      {"200 OK", "{}", "", "", nullptr},
      // 400 is the first failing status; 399 is read as an answer.
      {"399 Unusual", R"({"accessToken":"below"})", "below", "", nullptr},
      {"400 Bad Request", R"({"message":"no key"})", nullptr, "error status code",
       R"(Could not send request. Err: {"message":"no key"})"},
      {"401 Unauthorized", R"({"message":"bad key"})", nullptr, "error status code",
       R"(Could not send request. Err: {"message":"bad key"})"},
      {"500 Internal Server Error", "", nullptr, "error status code",
       "Could not send request. Err: "},
      {"200 OK", "<html>", nullptr,
       "json: ", "Could not convert reponse body. The following error occurred: json: "},
      {"200 OK", R"({"expiresIn":"soon"})", nullptr, "json: cannot unmarshal string",
       "Could not convert reponse body. The following error occurred: json: cannot unmarshal"},
  };
  for (const auto& c : cases) {
    idp_.Enqueue(Canned::Json(c.status, c.body));
    // A new capture for each row keeps earlier rows' lines out of the count below.
    testfixtures::LogCapture log;
    auto got = GetClientAuthInfo(platform_, "client-1", "s3cr3t-value");
    // Only a null token marks a failure row. The "{}" row expects an empty token and is still a
    // success.
    if (c.token) {
      ASSERT_TRUE(got.ok()) << c.body << ": " << got.error().Message();
      EXPECT_EQ(got->Accesstoken, c.token);
      EXPECT_TRUE(log.Lines().empty()) << c.body;
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.body;
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(got.error().Message().rfind(c.error, 0), 0u) << got.error().Message();
    ASSERT_EQ(log.Lines().size(), 1u) << c.body;
    EXPECT_EQ(log.Lines()[0].rfind(c.log_line, 0), 0u) << log.Lines()[0];
    EXPECT_FALSE(log.Mentions("s3cr3t-value"));
  }
}

TEST_F(AuthTest, UnreachableProviderIsATransportError) {
  // The test relies on nothing listening on port 1 of the loopback address. The new server takes
  // effect through the Populate call that follows.
  state_.FronteggServer = "127.0.0.1:1";
  ASSERT_TRUE(PopulateCLISettingsAndEndpoints(platform_).ok());
  auto got = GetClientAuthInfo(platform_, "client-1", "s3cr3t-value");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("127.0.0.1:1"), std::string::npos);
  EXPECT_EQ(log_.Lines().size(), 1u);
  EXPECT_FALSE(log_.Mentions("s3cr3t-value"));
}

TEST_F(AuthTest, ProviderUrlLosesItsTrailingSlashes) {
  // If the slashes were kept in the base URL, they would show up at the front of the request
  // target checked below.
  state_.FronteggServer = idp_.HostPort() + "//";
  ASSERT_TRUE(PopulateCLISettingsAndEndpoints(platform_).ok());
  ASSERT_TRUE(GetClientAuthInfo(platform_, "k", "s").ok());
  EXPECT_EQ(idp_.Requests().back().target, "/identity/resources/auth/v1/api-token");
}

TEST_F(AuthTest, ApiConfigurationFollowsTheHostAndMode) {
  // A header left from before must not survive initialization; the empty DefaultHeader below shows
  // that it is gone.
  state_.OpenApiConfiguration->AddDefaultHeader("Authorization", "old");
  InitializeTessaryClientForOpenApi(state_);
  auto cfg = state_.OpenApiConfiguration;
  EXPECT_EQ(cfg->Scheme, "https");
  EXPECT_EQ(cfg->Host, "");
  ASSERT_EQ(cfg->Servers.size(), 1u);
  EXPECT_EQ(cfg->Servers[0].URL, "//" + api_.HostPort() + "/api/v1");
  EXPECT_TRUE(cfg->DefaultHeader.empty());

  // The mode lives in configuration shared by the whole process, so it has to be put back for
  // later tests. The loop uses EXPECT and not ASSERT, so a failed check still reaches the
  // restoring line.
  std::string saved_mode = config::GetEnvConf().Mode;
  // The mode is matched with regard to case: "dev" gives http and localhost:8000, while "Dev"
  // keeps https and the configured host.
  for (const char* mode : {"dev", "Dev"}) {
    config::GetEnvConf().Mode = mode;
    InitializeTessaryClientForOpenApi(state_);
    // The pointer is read again so that the checks hold even when initialization installs a new
    // configuration object.
    cfg = state_.OpenApiConfiguration;
    bool dev = std::string(mode) == "dev";
    EXPECT_EQ(cfg->Scheme, dev ? "http" : "https") << mode;
    EXPECT_EQ(cfg->Servers[0].URL,
              dev ? "//localhost:8000/api/v1" : "//" + api_.HostPort() + "/api/v1")
        << mode;
  }
  config::GetEnvConf().Mode = saved_mode;
}

TEST_F(AuthTest, EveryApiClientGetsAFreshTokenThatAllClientsSend) {
  api_.SetHandler(
      [](const testfixtures::RecordedRequest&) { return Canned::Json("200 OK", "[]"); });
  InitializeTessaryClientForOpenApi(state_);
  auto first = GetTessaryClientFromOpenApi(platform_);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(state_.SavedAccessToken, "tok-1");
  auto second = GetTessaryClientFromOpenApi(platform_);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(idp_.RequestCount(), 2u);
  EXPECT_EQ(state_.SavedAccessToken, "tok-2");

  // The earlier client reads the same configuration: it sends the newest token.
  auto listed = first->V1EnvironmentApi->ListEnvironments(std::nullopt).Name("prod").Execute();
  ASSERT_TRUE(listed.status.ok()) << listed.status.error().Message();
  auto req = api_.Requests()[0];
  EXPECT_EQ(req.Path(), "/api/v1/environments");
  // Comparing the whole list shows that the newer token replaced tok-1 and was not added beside
  // it.
  EXPECT_EQ(req.HeaderValues("Authorization"), std::vector<std::string>{"tok-2"});

  // The third token request fails, so the state must still hold tok-2. The line about the request
  // is logged before the one about the client.
  idp_.Enqueue(Canned::Json("403 Forbidden", "{}"));
  testfixtures::LogCapture log;
  auto failed = GetTessaryClientFromOpenApi(platform_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "error status code");
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "Could not send request. Err: {}",
                             "Could not construct client (internal err). Err: error status "
                             "code"}));
  EXPECT_EQ(state_.SavedAccessToken, "tok-2");
}

TEST_F(AuthTest, DebugDumpsKeepTokenAndSecretOut) {
  api_.SetHandler(
      [](const testfixtures::RecordedRequest&) { return Canned::Json("200 OK", "[]"); });
  InitializeTessaryClientForOpenApi(state_);
  state_.OpenApiConfiguration->Debug = true;
  // The dumps go to standard error: catch it in a file for the call.
  std::string path = home_.Root() + "/stderr.txt";
  int file = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(file, 0);
  // Text already buffered has to leave before descriptor 2 is switched, or it would end up in the
  // file.
  std::fflush(stderr);
  // This copy of the real standard error is what allows it to be restored afterwards.
  int saved = ::dup(2);
  ::dup2(file, 2);
  // No ASSERT may run while descriptor 2 points at the file, since a fatal check returns at once
  // and would leave standard error redirected. The results are kept and checked after the restore.
  auto client = GetTessaryClientFromOpenApi(platform_);
  ApiResultStatus listed;
  if (client) listed = client->V1EnvironmentApi->ListEnvironments(std::nullopt).Execute().status;
  // Without this flush, dump text still in the buffer would go to the restored stream and be
  // absent from the file.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(file);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(listed.ok());
  std::string dumped = home_.ReadFile(path).value_or("");
  // The request line has to be found first: on an empty dump the two searches for secrets below
  // would pass without proving anything.
  EXPECT_NE(dumped.find("GET /api/v1/environments"), std::string::npos) << dumped;
  EXPECT_EQ(dumped.find("tok-1"), std::string::npos) << dumped;
  EXPECT_EQ(dumped.find("s3cr3t-value"), std::string::npos) << dumped;
  EXPECT_FALSE(log_.Mentions("tok-1"));
  EXPECT_FALSE(log_.Mentions("s3cr3t-value"));
}

}  // namespace
}  // namespace cli
