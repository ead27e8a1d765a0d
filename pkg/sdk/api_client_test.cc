// The APIClient as a whole: its 36 operation groups with their operations, and
// how its groups share one client and configuration.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/sdk/api_test_fixture.h"
#include "pkg/sdk/apis.h"

namespace sdk {
namespace {

using apitest::ApiTest;

// Checks OperationGroups() against a list kept by hand. The pairs are compared as vectors, so a
// moved group fails just like a changed count, and adding an operation means changing both its
// group's row and the total below.
TEST(ApiClientGroups, HoldTheOperationsOfEachGroupInMemberOrder) {
  // Member order and operation counts of the platform API's client.
  const std::vector<std::pair<std::string, size_t>> expected = {
      {"CostManagementApi", 15}, {"DefaultApi", 1},         {"InfraCreateApi", 1},
      {"InfraExistingApi", 2},   {"V1AppApi", 19},          {"V1ArgoWorkflowApi", 5},
      {"V1AuthApi", 5},          {"V1AuthzApi", 7},         {"V1AwsApi", 9},
      {"V1BuildsApi", 10},       {"V1CdApi", 14},           {"V1CloudApi", 8},
      {"V1DebuggerApi", 1},      {"V1DeploymentApi", 11},   {"V1EnvironmentApi", 3},
      {"V1EtlApi", 1},           {"V1InfraApi", 10},        {"V1KubeApi", 5},
      {"V1LambdaApi", 5},        {"V1MediaApi", 2},         {"V1NotificationsApi", 2},
      {"V1OrganizationApi", 4},  {"V1PipelineApi", 9},      {"V1PipelineGroupsApi", 6},
      {"V1PipelinesApi", 2},     {"V1RegistriesApi", 5},    {"V1SecretManagementApi", 5},
      {"V1SettingsApi", 1},      {"V1SubscriptionsApi", 4}, {"V1TagApi", 3},
      {"V1TemplateApi", 1},      {"V1UserApi", 1},          {"V1UtilsApi", 1},
      {"V1VcsApi", 7},           {"V1WorkflowrunApi", 1},   {"V1WorkflowsApi", 1},
  };
  std::vector<std::pair<std::string, size_t>> actual;
  size_t total = 0;
  for (const auto& g : OperationGroups()) {
    actual.emplace_back(std::string(g.member), g.operations.size());
    total += g.operations.size();
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(total, 187u);
}

// NewAPIClient fills in the Configuration it is handed and does not work on a copy: the new
// HTTPClient is visible through cfg, and GetConfig returns a pointer to that same object.
TEST_F(ApiTest, NewAPIClientInstallsTheDefaultHttpClientAndSendsNothing) {
  auto cfg = std::make_shared<Configuration>(NewConfiguration());
  ASSERT_EQ(cfg->HTTPClient, nullptr);
  APIClient c = NewAPIClient(cfg);
  EXPECT_NE(cfg->HTTPClient, nullptr);
  EXPECT_EQ(c.GetConfig(), cfg);
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(ApiTest, GroupsReadTheSharedConfigurationAtEachCall) {
  // A change made after the client was built reaches every group.
  cfg_->UserAgent = "zel-test/1";
  cfg_->AddDefaultHeader("X-Trace", "t1");
  (void)client_.V1AppApi->ToolConfig(std::nullopt, "helm").Execute();
  (void)client_.CostManagementApi->PelvarCostManagementReportsGet(std::nullopt).Execute();
  // The results of both calls are dropped because the test looks at what the server received, not
  // at what it answered.
  auto requests = server_.Requests();
  // Without this count, the loop would pass on an empty list of requests.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.Header("User-Agent"), "zel-test/1");
    EXPECT_EQ(r.Header("X-Trace"), "t1");
  }
}

// Setters return a changed record and leave the one they are called on alone. So base still sends
// no query after named was derived from it, and named carries no infra_id although both was
// derived from it. The client is replaced before the first Execute, so nothing may be looked up in
// it by then.
TEST_F(ApiTest, RequestRecordsAreValuesThatOutliveTheirClient) {
  auto base = client_.V1DeploymentApi->ListDeployments(std::nullopt);
  auto named = base.Name("web");
  auto both = named.InfraId("i-1");
  client_ = APIClient();  // the record keeps what it needs

  EXPECT_TRUE(base.Execute().status.ok());
  EXPECT_TRUE(named.Execute().status.ok());
  EXPECT_TRUE(named.Execute().status.ok());             // each Execute sends anew
  EXPECT_TRUE(both.Name("api").Execute().status.ok());  // setting again replaces
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/api/v1/deployments");
  EXPECT_EQ(requests[1].target, "/api/v1/deployments?name=web");
  EXPECT_EQ(requests[2].target, "/api/v1/deployments?name=web");
  // There is one name, not two: the "web" that both took over from named gives way to "api". In
  // the query infra_id stands before name, although name was set first.
  EXPECT_EQ(requests[3].target, "/api/v1/deployments?infra_id=i-1&name=api");
}

}  // namespace
}  // namespace sdk
