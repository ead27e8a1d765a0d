// What operations put on the wire: method, path, query, headers and body, over
// a sample of operations that together take every option of the operation
// shape (collection formats, header parameters in their own case, optional
// and list and free-form bodies, GET with a body, POST without one, text
// Accept, no Accept, content types derived from the body).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/sdk/api_test_fixture.h"

namespace sdk {
namespace {

using apitest::ApiTest;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One call and the request it must produce. The fields are filled by position in the table below,
// so their order here must not change without changing each entry there.
struct WireCase {
  std::string name;
  // Performs the whole call, from builder to Execute, and drops its result; a case can therefore
  // pass even if decoding the server's reply reports an error.
  std::function<void(APIClient&)> run;
  std::string method;
  // Compared byte for byte, so escapes and the order of query keys count. Keys come out in
  // ascending order and not in the order of the setters: Prompt is set before MaxTokens, yet
  // max_tokens is expected first.
  std::string target;  // path and query as sent
  // Compared exactly, including the line feed that ends each JSON body. An empty text means that
  // no body bytes arrive, unlike an unset optional body, which arrives as "null" and a line feed.
  std::string body;
  // Headers not listed are not checked, so an empty list makes no claim about them; list a header
  // here or in absent to pin it down.
  Headers headers;                  // present with exactly this name and value
  // Absent is stricter than empty: X-Tessary-Org set to "" must arrive with an empty value, while
  // the same header left unset must not arrive.
  std::vector<std::string> absent;  // not sent at all
};

TypesAppDeployRequest DeployRequest() {
  TypesAppDeployRequest r;
  r.SetDryRun(true);
  r.SetValues("a: <b> & c");
  return r;
}

// Sets the page alone, so the expected body {"page":2} also shows that options left unset are
// omitted rather than sent as null or zero.
CommonsListUsersOptions UsersPage(int32_t page) {
  CommonsListUsersOptions o;
  o.SetPage(page);
  return o;
}

// Each case passes std::nullopt as its context, so no credentials come into play here. A new case
// needs the exact target and body, a name that identifies it in the trace, and entries in headers
// or absent for whatever it is meant to prove.
const std::vector<WireCase>& WireCases() {
  // The list formats differ on the wire: a multi list repeats its key, so {3, 7} gives
  // environment_id=3&environment_id=7, while a csv list is joined into one value whose comma is
  // then escaped, so pods and services give pods%2Cservices. Blanks differ by place too: "i 1"
  // becomes i%201 in a path, but "hi there" becomes hi+there in a query. Values that were set are
  // sent even when they are zero, false or an empty text.
  static const std::vector<WireCase> cases = {
      {"record body as JSON with a line feed",
       [](APIClient& c) {
         (void)c.V1AppApi->AppDeploy(std::nullopt).Body(DeployRequest()).Execute();
       },
       "POST",
       "/api/v1/appDeploy",
       "{\"dry_run\":true,\"values\":\"a: \\u003cb\\u003e \\u0026 c\"}\n",
       {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
       {}},
      {"multi list of integers, one value each, in order",
       [](APIClient& c) {
         (void)c.V1AppApi->ListApplications(std::nullopt).EnvironmentId({3, 7}).Execute();
       },
       "GET",
       "/api/v1/application/list?environment_id=3&environment_id=7",
       "",
       {{"Accept", "application/json"}},
       {"Content-Type"}},
      {"empty multi list sends no query",
       [](APIClient& c) {
         (void)c.V1AppApi->ListApplications(std::nullopt).EnvironmentId({}).Execute();
       },
       "GET",
       "/api/v1/application/list",
       "",
       {},
       {}},
      {"csv list as one value; the unplaced path parameter is never sent",
       [](APIClient& c) {
         (void)c.V1AppApi->ListResourceInYaml(std::nullopt, "c1", "us-east-1", "my-app")
             .ResourceType({"pods", "services"})
             .Namespace("default")
             .Execute();
       },
       "GET",
       "/api/v1/list-resources/c1/us-east-1?namespace=default&resource_type=pods%2Cservices",
       "",
       {},
       {}},
      {"empty csv list passes the required test and sends nothing",
       [](APIClient& c) {
         (void)c.V1AppApi->ListResourceInYaml(std::nullopt, "c1", "r", "a")
             .ResourceType({})
             .Execute();
       },
       "GET",
       "/api/v1/list-resources/c1/r",
       "",
       {},
       {}},
      {"lower-case header parameters keep their case; multi list of texts",
       [](APIClient& c) {
         (void)c.V1RegistriesApi->ListRegistries(std::nullopt)
             .EnvironmentId("12")
             .ClusterId("c-9")
             .RegistryType({"ecr", "gcr"})
             .Execute();
       },
       "GET",
       "/api/v1/registries?registry_type=ecr&registry_type=gcr",
       "",
       {{"environment-id", "12"}, {"cluster-id", "c-9"}},
       {}},
      {"required header parameter",
       [](APIClient& c) {
         (void)c.V1KubeApi->ListClusters(std::nullopt).EnvironmentId("7").Execute();
       },
       "GET",
       "/api/v1/kube/clusters",
       "",
       {{"environment-id", "7"}},
       {}},
      {"organisation header set empty is sent empty; path parameter escaped as one segment",
       [](APIClient& c) {
         (void)c.V1CdApi->GetCDIntegration(std::nullopt, "a/b c").XTessaryOrg("").Execute();
       },
       "GET",
       "/api/v1/cd/integrations/a%2Fb%20c",
       "",
       {{"X-Tessary-Org", ""}, {"Accept", "application/json"}},
       {"Content-Type"}},
      {"organisation header unset is not sent",
       [](APIClient& c) { (void)c.V1NotificationsApi->ListSubscribers(std::nullopt).Execute(); },
       "GET",
       "/api/v1/notifications/subscribers",
       "",
       {},
       {"X-Tessary-Org"}},
      {"optional body left unset is sent as JSON null; text Accept",
       [](APIClient& c) {
         (void)c.V1AppApi->HelmShowValues(std::nullopt, "dev", "us-east-1", "c1").Execute();
       },
       "POST",
       "/api/v1/env/dev/us-east-1/cluster/c1/helm/show-values",
       "null\n",
       {{"Content-Type", "application/json"}, {"Accept", "text/plain"}},
       {}},
      {"GET with a record body",
       [](APIClient& c) {
         (void)c.V1AuthApi->ListUsers(std::nullopt).Body(UsersPage(2)).Execute();
       },
       "GET",
       "/api/v1/auth/users",
       "{\"page\":2}\n",
       {{"Content-Type", "application/json"}},
       {}},
      {"GET with a free-form body; a slash in the path parameter stays in its segment",
       [](APIClient& c) {
         (void)c.V1MediaApi->MediaDownloadTemplates(std::nullopt, "helm/values.yaml")
             .Body(nlohmann::json::object())
             .Execute();
       },
       "GET",
       "/api/v1/media/download-templates/helm%2Fvalues.yaml",
       "{}\n",
       {{"Content-Type", "application/json"}, {"Accept", "text/plain"}},
       {}},
      {"free-form body with its keys in ascending order",
       [](APIClient& c) {
         (void)c.V1AuthApi->Webhook(std::nullopt).Body({{"b", 1}, {"a", "x"}}).Execute();
       },
       "POST",
       "/api/v1/auth/webhook",
       "{\"a\":\"x\",\"b\":1}\n",
       {},
       {}},
      {"list body, empty",
       [](APIClient& c) {
         (void)c.V1PipelineApi->AddPipelineJob(std::nullopt, "p1").Body({}).Execute();
       },
       "POST",
       "/api/v1/pipeline/p1/job",
       "[]\n",
       {{"Content-Type", "application/json"}},
       {}},
      {"POST without a body and a boolean query",
       [](APIClient& c) {
         (void)c.V1LambdaApi->ListLambdaApps(std::nullopt).IncludeLambdas(false).Execute();
       },
       "POST",
       "/api/v1/serverless/lambda/list-app?includeLambdas=false",
       "",
       {},
       {"Content-Type"}},
      {"builder takes the user before the role, the path names the role first",
       [](APIClient& c) {
         (void)c.V1AuthzApi->AuthzAssignRole(std::nullopt, "u1", "r1").Execute();
       },
       "POST",
       "/api/v1/authz/roles/r1/users/u1",
       "",
       {{"Accept", "application/json"}},
       {"Content-Type"}},
      {"no result and no Accept",
       [](APIClient& c) {
         // A local is needed because the input has a field to fill before it is handed to Body;
         // the other cases pass a temporary or use a helper.
         CommonsJobActionInput in;
         // The only field set, and accordingly the only key in the expected body.
         in.SetPipelineJobId("j1");
         (void)c.V1PipelineApi->PipelineJobActions(std::nullopt, "run1", "approve")
             .Body(in)
             .Execute();
       },
       "POST",
       "/api/v1/pipeline/run/run1/action/approve",
       "{\"pipeline_job_id\":\"j1\"}\n",
       {{"Content-Type", "application/json"}},
       {"Accept"}},
      {"POST with neither body nor media types",
       [](APIClient& c) { (void)c.V1BuildsApi->BuildRunCallback(std::nullopt, "b1").Execute(); },
       "POST",
       "/api/v1/build/run/b1/callback",
       "",
       {},
       {"Content-Type", "Accept"}},
      {"empty path parameter leaves an empty segment",
       [](APIClient& c) {
         (void)c.V1SubscriptionsApi->SubscriptionPGWebhook(std::nullopt, "").Execute();
       },
       "POST",
       "/api/v1/subscription//webhook",
       "",
       {{"Accept", "application/json"}},
       {"Content-Type"}},
      {"integer path parameter in decimal",
       [](APIClient& c) {
         (void)c.V1WorkflowsApi->GetWorkflows(std::nullopt, "app", -7).Execute();
       },
       "GET",
       "/api/v1/workflows/history/app/-7",
       "",
       {},
       {}},
      {"body without a declared content type gets the one derived from it",
       [](APIClient& c) {
         (void)c.V1TagApi->CreateTag(std::nullopt).Body(CommonsCreateTagOptions()).Execute();
       },
       "POST",
       "/api/v1/tag",
       "{\"key\":\"\",\"resource_id\":\"\",\"resource_type\":\"\",\"value\":\"\"}\n",
       {{"Content-Type", "application/json; charset=utf-8"}},
       {}},
      {"integer and 32-bit float queries; a blank in a query value",
       [](APIClient& c) {
         (void)c.V1UtilsApi->TextCompletion(std::nullopt)
             .Prompt("hi there")
             .MaxTokens(256)
             .Temperature(0.7f)
             .Execute();
       },
       "GET",
       "/api/v1/chatgpt/text-completion?max_tokens=256&prompt=hi+there&temperature=0.7",
       "",
       {},
       {}},
      {"set empty text and zero are still sent",
       [](APIClient& c) {
         (void)c.V1AppApi->LogPod(std::nullopt, "c", "r", "p")
             .EnvironmentId(5)
             .TailLines(100)
             .Container("")
             .Execute();
       },
       "GET",
       "/api/v1/pods/logs/c/r/p?container=&environment_id=5&tailLines=100",
       "",
       {{"Accept", "application/json"}},
       {}},
      {"zero page",
       [](APIClient& c) {
         (void)c.V1DeploymentApi->ListDeploymentHistories(std::nullopt).Page(0).Execute();
       },
       "GET",
       "/api/v1/deployment-histories?page=0",
       "",
       {},
       {}},
      {"required and multi query parameters together",
       [](APIClient& c) {
         (void)c.V1AwsApi->RDSListAllowedInstanceTypes(std::nullopt)
             .Region("us-east-1")
             .Engine("mysql")
             .EngineVersion("8.0")
             .StorageType({"gp2", "io1"})
             .Execute();
       },
       "GET",
       "/api/v1/aws/rds/list-instance-types?engine=mysql&engineVersion=8.0&region=us-east-1&"
       "storageType=gp2&storageType=io1",
       "",
       {},
       {}},
      {"path parameter and required query",
       [](APIClient& c) {
         (void)c.V1VcsApi->DeleteVCSIntegration(std::nullopt, "i 1").Provider("github").Execute();
       },
       "DELETE",
       "/api/v1/vcs/integrations/i%201?provider=github",
       "",
       {},
       {"Content-Type"}},
  };
  // The table is a function-local static, so callers may hold references to its cases beyond this
  // call.
  return cases;
}

// Runs the whole table against one client and one server. The cases share no builder state, so
// their order does not matter and a case may be added anywhere.
TEST_F(ApiTest, OperationsPutTheirRequestOnTheWire) {
  for (const auto& c : WireCases()) {
    // Puts the case name into each failure message below, which would otherwise name only the line
    // in this shared loop.
    SCOPED_TRACE(c.name);
    // Earlier cases have left their requests on the server, so the check below is relative: after
    // the first three cases the count is 3 and the fourth must make it 4.
    size_t before = server_.RequestCount();
    c.run(client_);
    auto requests = server_.Requests();
    // Fails on a call that sent nothing as well as on one that sent twice. It stops the test
    // because the checks below would otherwise read another case's request.
    ASSERT_EQ(requests.size(), before + 1);
    // Refers into the local list of requests, which has to outlive the checks that follow.
    const auto& r = requests.back();
    // From here on EXPECT is used, so one run reports every difference in a request and the loop
    // still goes on to the remaining cases.
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.body, c.body);
    for (const auto& [name, value] : c.headers) {
      // Checks the spelling of the name, which matters for parameters such as environment-id that
      // must not be turned into Environment-Id.
      EXPECT_TRUE(r.HasHeaderExact(name)) << name;
      // Comparing with a list of one value also fails when the header is sent twice, even if both
      // values are right.
      EXPECT_EQ(r.HeaderValues(name), std::vector<std::string>{value}) << name;
    }
    // An empty list of values means the header was not sent; a header sent with an empty value
    // would give a list of one and fail.
    for (const auto& name : c.absent) EXPECT_TRUE(r.HeaderValues(name).empty()) << name;
  }
}

}  // namespace
}  // namespace sdk
