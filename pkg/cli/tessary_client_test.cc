/*
 * Drives the plain REST client against fake identity and API servers, then checks the error parser
 * and the JSON records without a server. The server tests compare three things: what the caller
 * gets, what the servers recorded and what was logged. Answers put in a queue are used up in
 * order, so both the order of the calls and the indexes into the recorded requests matter.
 */
#include "pkg/cli/tessary_client.h"

#include <sys/stat.h>

#include "pkg/cli/lookups.h"
#include "pkg/errors/values.h"
#include "pkg/sdk/generic_error.h"
#include "tests/platform_test_fixture.h"

namespace cli {
namespace {

using TessaryClientTest = testfixtures::PlatformTest;

// The answer also tests the decoder: "Tenant_ID" has to fill `tenant_id` in spite of its case, and
// the unknown member "extra" has to be skipped.
TEST_F(TessaryClientTest, OneTokenPerRunSentBareToTheApiBase) {
  api_.SetHandler([](const testfixtures::RecordedRequest&) {
    return testfixtures::CannedResponse::Json(
        "200 OK", R"({"organization_id":"o1","name":"acme","owner_id":18446744073709551615,)"
                  R"("first_run":true,"Tenant_ID":"t1","extra":{}})");
  });
  auto first = GetTessaryClient(platform_);
  ASSERT_TRUE(first.ok());
  auto second = GetTessaryClient(platform_);
  ASSERT_TRUE(second.ok());
  // The same object and a single token request show that the second call came from the kept
  // client.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(idp_.RequestCount(), 1u);
  EXPECT_EQ(state_.SavedAccessToken, "tok-1");

  auto org = (*second)->FetchOrg();
  ASSERT_TRUE(org.status.ok()) << org.status.error().Message();
  EXPECT_EQ(org.value.OrganizationID, "o1");
  EXPECT_EQ(org.value.Name, "acme");
  EXPECT_EQ(org.value.TenantID, "t1");
  // This is the largest unsigned 64-bit value; a detour through a double or a signed integer would
  // change it.
  EXPECT_EQ(org.value.OwnerID, 18446744073709551615u);
  EXPECT_TRUE(org.value.FirstRun);
  auto req = api_.Requests()[0];
  EXPECT_EQ(req.target, "/api/v1/org");
  EXPECT_EQ(req.HeaderValues("Authorization"), std::vector<std::string>{"tok-1"});
}

TEST_F(TessaryClientTest, FailedTokenRequestIsRetriedByTheNextCall) {
  // Only the first token request meets this 401. The next one gets a normal answer, and its token
  // is still "tok-1" because the refused request used up no number.
  idp_.Enqueue(Canned::Json("401 Unauthorized", "{}"));
  auto first = GetTessaryClient(platform_);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().Message(), "error status code");
  EXPECT_TRUE(log_.Has("Could not construct client (internal err). Err: error status code"));
  EXPECT_EQ(state_.SavedAccessToken, "");
  auto second = GetTessaryClient(platform_);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(idp_.RequestCount(), 2u);
  EXPECT_EQ(state_.SavedAccessToken, "tok-1");
}

TEST_F(TessaryClientTest, ServerConfigSendsEveryNameEvenEmpty) {
  api_.Enqueue(Canned::Json("200 OK", R"({"devspace":{"helm_repo":"r","helm_branch":"b"},)"
                                      R"("cli_version_info":{"latest_version":"1.2.3",)"
                                      R"("min_supported_version":"1.0"}})"));
  auto got = GetServerConfig(platform_, "", "", "");
  ASSERT_TRUE(got.status.ok()) << got.status.error().Message();
  // The query is sorted by key, which is not the order of the arguments: environment, cluster and
  // app go in, while app, cluster and environment come out.
  EXPECT_EQ(api_.Requests()[0].target,
            "/api/v1/zel/server-config?app_name=&cluster_name=&environment_name=");
  EXPECT_EQ(got.value.Devspace_.HelmRepo, "r");
  EXPECT_EQ(got.value.Devspace_.HelmBranch, "b");
  EXPECT_EQ(got.value.CliVersionInfo_.LatestVersion, "1.2.3");
  EXPECT_EQ(got.value.CliVersionInfo_.MinSupportedVersion, "1.0");

  api_.Enqueue(Canned::Json("200 OK", "{}"));
  // Other names lead to a second request. The "&" in "c&1" becomes "%26", giving "c%261", so it
  // cannot split the query, and the space in "prod env" becomes "+".
  ASSERT_TRUE(GetServerConfig(platform_, "prod env", "c&1", "a").status.ok());
  EXPECT_EQ(api_.Requests()[1].target,
            "/api/v1/zel/server-config?app_name=a&cluster_name=c%261&environment_name=prod+env");
}

// Rows with an error give the start of the expected message and of the single log line; rows
// without one must log nothing. The 302 row shows that codes below 400 are decoded like a 200, and
// the last two rows fail only in decoding, after a good code.
TEST_F(TessaryClientTest, AnswerChecks) {
  const struct {
    const char* status;
    const char* body;
    bool ok;
    const char* error;
    const char* log_line;
  } cases[] = {
      {"200 OK", R"({"name":"x"})", true, "", nullptr},
      {"302 Found", "{}", true, "", nullptr},
      {"400 Bad Request", R"({"error":"nope"})", false, "error code in response",
       "Error status from server.\n{\n  \x1b[34;1m\"error\"\x1b[0m: \x1b[32m\"nope\"\x1b[0m\n}"},
      {"404 Not Found", "", false, "error code in response", "Error status from server.\n"},
      {"200 OK", R"({"owner_id":-1})", false, "json: cannot unmarshal number",
       "Could not parse body, unexpected response type sent from server. Err: json: cannot "
       "unmarshal number"},
      {"200 OK", "[1]", false, "json: cannot unmarshal array",
       "Could not parse body, unexpected response type sent from server. Err: "},
  };
  auto client = GetTessaryClient(platform_);
  ASSERT_TRUE(client.ok());
  for (const auto& c : cases) {
    api_.Enqueue(Canned::Json(c.status, c.body));
    // A new capture for each row, so that the count of one line below is not disturbed by earlier
    // rows.
    testfixtures::LogCapture log;
    auto org = (*client)->FetchOrg();
    EXPECT_EQ(org.status.ok(), c.ok) << c.status << " " << c.body;
    // The response is there in the failing rows too, both for bad codes and for bodies that do not
    // decode.
    ASSERT_TRUE(org.response.has_value());
    if (c.ok) {
      EXPECT_TRUE(log.Lines().empty());
      continue;
    }
    // `rfind` with position 0 can only match at the start, so a result of 0 means "begins with".
    EXPECT_EQ(org.status.error().Message().rfind(c.error, 0), 0u) << org.status.error().Message();
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].rfind(c.log_line, 0), 0u) << log.Lines()[0];
  }
  // Nothing listening: the send fails and is logged as such.
  state_.CLISettings->TessaryURL = "https://127.0.0.1:1/api/v1";
  // The kept client has its own copy of the old address, so it must be dropped before the new one
  // counts. Making the next client still succeeds, because the token comes from the identity
  // provider and not from the API address.
  state_.tessaryRestClient.reset();
  auto offline = GetTessaryClient(platform_);
  ASSERT_TRUE(offline.ok());
  testfixtures::LogCapture log;
  auto org = (*offline)->FetchOrg();
  EXPECT_FALSE(org.status.ok());
  EXPECT_FALSE(org.response.has_value());
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].rfind("Could not send request. Err: ", 0), 0u);
}

TEST_F(TessaryClientTest, DownloadSavesOnlySuccessfulAnswers) {
  ASSERT_TRUE(home_.WriteFile("zel.yaml", "mine: true\n"));
  api_.Enqueue(Canned::Json("404 Not Found", R"({"error":"no such sample"})"));
  api_.Enqueue(Canned::Text("200 OK", "text/plain", "sample: 1\n"));
  auto client = GetTessaryClient(platform_);
  ASSERT_TRUE(client.ok());

  auto failed = (*client)->Download("zel.yaml");
  // An error code from the server is not an error of `Download` itself; the caller finds it by
  // passing the response to the check below.
  ASSERT_TRUE(failed.status.ok());
  auto checked = LogResponseErrorOrRequestCreationError(failed.response, failed.status);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), errors::ErrErrorCodeInResponse);
  EXPECT_EQ(home_.ReadFile("zel.yaml"), "mine: true\n");  // untouched
  EXPECT_TRUE(log_.Mentions("no such sample"));

  auto saved = (*client)->Download("workflows/deep/w1.yaml");
  ASSERT_TRUE(saved.status.ok()) << saved.status.error().Message();
  EXPECT_TRUE(LogResponseErrorOrRequestCreationError(saved.response, saved.status).ok());
  EXPECT_EQ(home_.ReadFile("workflows/deep/w1.yaml"), "sample: 1\n");
  struct stat st;
  ASSERT_EQ(stat((home_.Work() + "/workflows/deep/w1.yaml").c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the expected mode is 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(api_.Requests()[1].target, "/api/v1/media/download/workflows/deep/w1.yaml");

  // 400 is the first status whose answer is not saved; 399 is saved.
  for (const auto& [status, saved_too] : {std::pair{"400 Bad Request", false},
                                          std::pair{"399 Unusual", true}}) {
    SCOPED_TRACE(status);
    // Written anew for each code, so that the second round does not start from what the first one
    // left.
    ASSERT_TRUE(home_.WriteFile("edge.yaml", "mine\n"));
    api_.Enqueue(Canned::Text(status, "text/plain", "answer\n"));
    auto got = (*client)->Download("edge.yaml");
    ASSERT_TRUE(got.status.ok()) << got.status.error().Message();
    EXPECT_EQ(home_.ReadFile("edge.yaml"), saved_too ? "answer\n" : "mine\n");
    // An error answer stays in memory for the caller's report.
    ASSERT_TRUE(got.response.has_value());
    // A saved body went to the file and leaves the one in memory empty.
    EXPECT_EQ(got.response->body, saved_too ? "" : "answer\n");
  }

  // The names cover a way upwards at the start and in the middle, an absolute path, empty parts
  // ("a//b", "a/", "") and a "." part.
  for (const char* bad : {"../x.yaml", "/etc/x.yaml", "a/../../x", "a//b", "./x", "", "a/"}) {
    auto refused = (*client)->Download(bad);
    EXPECT_FALSE(refused.status.ok()) << bad;
    EXPECT_FALSE(refused.response.has_value()) << bad;
  }
  // Two requests from the first downloads and two from the 400 and 399 rounds make four.
  EXPECT_EQ(api_.RequestCount(), 4u);  // refused names send nothing
}

// Three look-ups lead to two requests: the 500 is not kept, the 200 is, and the third look-up is
// answered from memory. The log line is checked before and after the third call to show which one
// used the kept value.
TEST_F(TessaryClientTest, OrgLookupIsMemoisedOnSuccessOnly) {
  api_.Enqueue(Canned::Json("500 Internal Server Error", "{}"));
  api_.Enqueue(Canned::Json("200 OK", R"({"name":"acme"})"));
  EXPECT_FALSE(GetOrgInfo(platform_).ok());
  auto org = GetOrgInfo(platform_);
  ASSERT_TRUE(org.ok());
  EXPECT_EQ(org->Name, "acme");
  EXPECT_FALSE(log_.Has("Returning cached Org data."));
  org = GetOrgInfo(platform_);
  ASSERT_TRUE(org.ok());
  EXPECT_EQ(org->Name, "acme");
  EXPECT_TRUE(log_.Has("Returning cached Org data."));
  EXPECT_EQ(api_.RequestCount(), 2u);
}

// The member name must match exactly here ("Error" gives nothing), the last of two equal members
// wins, and a value that is not text counts as absent.
TEST(ParseErrorTest, ReadsTheErrorMemberOfFailedCalls) {
  const struct {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"error":"not found"})", "not found"},
      {R"({"error":"a","error":"b"})", "b"},
      {R"({"Error":"x"})", ""},
      {R"({"error":7})", ""},
      {R"({"code":1,"message":"m"})", ""},
      {R"(["error"])", ""},
      {"", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseError(sdk::GenericOpenAPIError::Make(c.body, "404 Not Found")), c.want)
        << c.body;
  }
  // The same JSON as the message of an ordinary error gives nothing: only the body carried by a
  // `GenericOpenAPIError` is read.
  EXPECT_EQ(ParseError(errors::Error(R"({"error":"x"})")), "");
}

TEST(ToolRecordsTest, JsonKeepsDeclarationOrderAndOmissions) {
  InstallCapsulesBody body{.Environment = "prod",
                           .Region = "eu-west-1",
                           .ClusterName = "c1",
                           .Capsules = {},
                           .WaitForCompletion = true};
  body.Capsules.Elk =
      InputElk{.BaseInput_ = {}, .Config = {.Username = "u", .Password = "p", .Endpoint = "e"}};
  // Only the `Elk` capsule was set, so it is the only member of "capsules"; its empty base input
  // is still written as "{}".
  EXPECT_EQ(ToJson(body),
            R"({"environment":"prod","region":"eu-west-1","clusterName":"c1","capsules":)"
            R"({"elk":{"baseInput":{},"config":{"username":"u","password":"p","endpoint":"e"}}},)"
            R"("wait_for_completion":true})");
  // A missing `Spec` is written as null and not left out.
  EXPECT_EQ(ToJson(ToolDeleteRequest{.Version = "v1", .Kind = "tool", .Spec = std::nullopt}),
            R"({"version":"v1","kind":"tool","spec":null})");
  std::vector<AppDeleteResponse> answer;
  // The null element still takes a place in the list, which is why two entries are expected, and
  // "APP_NAME" is matched without regard to case.
  ASSERT_TRUE(FromJson(R"([{"APP_NAME":"elk","status":"ok"},null])", &answer).ok());
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0].AppName, "elk");
  EXPECT_EQ(answer[0].Status, "ok");
  ConnectionResponse conn;
  ASSERT_TRUE(FromJson(R"({"response":"started","uuid":"u-1"})", &conn).ok());
  EXPECT_EQ(conn.Uuid, "u-1");
  EXPECT_EQ(ToJson(conn), R"({"response":"started","uuid":"u-1"})");
  // A text that is no JSON is an error, and fills nothing.
  std::vector<AppDeleteResponse> none;
  auto unread = FromJson("[{", &none);
  ASSERT_FALSE(unread.ok());
  EXPECT_EQ(unread.error().Message().rfind("json: ", 0), 0u) << unread.error().Message();
  EXPECT_TRUE(none.empty());
  ConnectionResponse no_conn;
  EXPECT_FALSE(FromJson("{", &no_conn).ok());
  EXPECT_EQ(no_conn.Uuid, "");
}

}  // namespace
}  // namespace cli
