#include "pkg/cli/auth.h"

#include "pkg/cli/platform_test_fixture.h"
#include "pkg/cli/settings.h"

namespace cli {
namespace {

using AuthTest = PlatformTest;

TEST_F(AuthTest, TokenRequestSendsTheSevenKeysInOrder) {
  auto token = GetClientAuthInfo("client-1", "s3cr3t-value");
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
    testfixtures::LogCapture log;
    auto got = GetClientAuthInfo("client-1", "s3cr3t-value");
    if (c.token) {
      ASSERT_TRUE(got.ok()) << c.body << ": " << got.error().Message();
      EXPECT_EQ(got->Accesstoken, c.token);
      EXPECT_TRUE(log.Lines().empty()) << c.body;
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.body;
    EXPECT_EQ(got.error().Message().rfind(c.error, 0), 0u) << got.error().Message();
    ASSERT_EQ(log.Lines().size(), 1u) << c.body;
    EXPECT_EQ(log.Lines()[0].rfind(c.log_line, 0), 0u) << log.Lines()[0];
    EXPECT_FALSE(log.Mentions("s3cr3t-value"));
  }
}

TEST_F(AuthTest, UnreachableProviderIsATransportError) {
  State().FronteggServer = "127.0.0.1:1";
  ASSERT_TRUE(PopulateCLISettingsAndEndpoints().ok());
  auto got = GetClientAuthInfo("client-1", "s3cr3t-value");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("127.0.0.1:1"), std::string::npos);
  EXPECT_EQ(log_.Lines().size(), 1u);
  EXPECT_FALSE(log_.Mentions("s3cr3t-value"));
}

TEST_F(AuthTest, ProviderUrlLosesItsTrailingSlashes) {
  State().FronteggServer = idp_.HostPort() + "//";
  ASSERT_TRUE(PopulateCLISettingsAndEndpoints().ok());
  ASSERT_TRUE(GetClientAuthInfo("k", "s").ok());
  EXPECT_EQ(idp_.Requests().back().target, "/identity/resources/auth/v1/api-token");
}

TEST_F(AuthTest, ApiConfigurationFollowsTheHostAndMode) {
  State().OpenApiConfiguration->AddDefaultHeader("Authorization", "old");
  InitializeTessaryClientForOpenApi();
  auto cfg = State().OpenApiConfiguration;
  EXPECT_EQ(cfg->Scheme, "https");
  EXPECT_EQ(cfg->Host, "");
  ASSERT_EQ(cfg->Servers.size(), 1u);
  EXPECT_EQ(cfg->Servers[0].URL, "//" + api_.HostPort() + "/api/v1");
  EXPECT_TRUE(cfg->DefaultHeader.empty());
}

}  // namespace
}  // namespace cli
