// Required parameters: the first unset one, in request-record order, ends the
// call with a plain error naming it, before anything is sent.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/sdk/api_test_fixture.h"

namespace sdk {
namespace {

using apitest::ApiTest;
using apitest::Outcome;
using apitest::ToOutcome;

// One call that lacks a required parameter. The operations have different result types, so run
// passes its result through ToOutcome to give the table a single type. The message is compared in
// full, so it also fixes how the parameter's name is spelled.
struct MissingCase {
  std::string name;
  std::function<Outcome(APIClient&)> run;
  std::string message;
};

// Built once, on the first call. The lambdas capture nothing and get the client when they run, so
// the table does not depend on the fixture object of a particular test.
const std::vector<MissingCase>& MissingCases() {
  static const std::vector<MissingCase> cases = {
      {"body",
       [](APIClient& c) { return ToOutcome(c.V1AppApi->AppDeploy(std::nullopt).Execute()); },
       "body is required and must be specified"},
      {"body, although the path parameter is given",
       [](APIClient& c) {
         // Path values such as "d1" are arguments of the operation itself, while query, header and
         // body values are set on the record afterwards. A forgotten setter can therefore be
         // noticed no earlier than Execute.
         return ToOutcome(c.V1DeploymentApi->UpdateDeployment(std::nullopt, "d1").Execute());
       },
       "body is required and must be specified"},
      {"a query parameter that stands before the path parameters",
       [](APIClient& c) {
         return ToOutcome(
             c.V1AppApi->GetPod(std::nullopt, "c", "r", "p").Namespace("default").Execute());
       },
       "environmentId is required and must be specified"},
      {"required csv list",
       [](APIClient& c) {
         // An unset list is refused just like an unset single value; it does not go out as an
         // empty list.
         return ToOutcome(c.V1AppApi->ListResourceInYaml(std::nullopt, "c", "r", "a").Execute());
       },
       "resourceType is required and must be specified"},
      {"first of two required queries",
       [](APIClient& c) { return ToOutcome(c.V1AppApi->HelmGetValuesV2(std::nullopt).Execute()); },
       "repoUrl is required and must be specified"},
      {"second of two required queries",
       [](APIClient& c) {
         // Same operation as in the case before, now with repoUrl set, so the check moves on to
         // chartName. Together the two cases show the order of the checks.
         return ToOutcome(
             c.V1AppApi->HelmGetValuesV2(std::nullopt).RepoUrl("https://charts").Execute());
       },
       "chartName is required and must be specified"},
      {"third of three required queries",
       [](APIClient& c) {
         // Region and Engine satisfy the first two checks. Setting StorageType as well does not
         // hide that engineVersion is missing.
         return ToOutcome(c.V1AwsApi->RDSListAllowedInstanceTypes(std::nullopt)
                              .Region("us-east-1")
                              .Engine("mysql")
                              .StorageType({"gp2"})
                              .Execute());
       },
       "engineVersion is required and must be specified"},
      {"cost-management second query",
       [](APIClient& c) {
         return ToOutcome(c.CostManagementApi->PelvarCostManagementCategoryValuesGet(std::nullopt)
                              .Provider("aws")
                              .Execute());
       },
       "category is required and must be specified"},
      {"body named input",
       [](APIClient& c) {
         // The message uses the operation's own name for its body: input here, integration for
         // IntegrateSlack below, and body for AppDeploy.
         return ToOutcome(c.InfraCreateApi->PelvarInfraCreatePost(std::nullopt).Execute());
       },
       "input is required and must be specified"},
      {"header parameter before the body",
       [](APIClient& c) {
         // Neither the header nor the body is set here. The header is the one named because it
         // comes first in the record, and the call ends at the first gap.
         return ToOutcome(c.V1CloudApi->IntegrationsWebhook(std::nullopt).Execute());
       },
       "xTessaryAdminSecret is required and must be specified"},
      {"body named integration",
       [](APIClient& c) {
         return ToOutcome(
             c.V1NotificationsApi->IntegrateSlack(std::nullopt).XTessaryOrg("o1").Execute());
       },
       "integration is required and must be specified"},
      {"required header parameter",
       [](APIClient& c) { return ToOutcome(c.V1KubeApi->ListClusters(std::nullopt).Execute()); },
       "environmentId is required and must be specified"},
      {"required query that stands first among optional ones",
       [](APIClient& c) {
         // Values given for the optional queries do not make up for the required one.
         return ToOutcome(
             c.V1VcsApi->ListVCSEntites(std::nullopt).Provider("github").Name("x").Execute());
       },
       "entityType is required and must be specified"},
      {"first of four required queries",
       [](APIClient& c) {
         // The other three are set and the gap is at the front, so the error must not depend on
         // how many setters were called or on which came last.
         return ToOutcome(c.V1KubeApi->GetKubeMetrics(std::nullopt, "k1")
                              .MetricName("cpu")
                              .StartTime("1")
                              .EndTime("2")
                              .Execute());
       },
       "deploymentName is required and must be specified"},
  };
  return cases;
}

// The cases share one client and one server. The request count is checked once after the loop, so
// its 0 covers all of them together.
TEST_F(ApiTest, MissingRequiredParameterIsReportedAndNothingIsSent) {
  for (const auto& c : MissingCases()) {
    SCOPED_TRACE(c.name);
    Outcome out = c.run(client_);
    // Must be an ASSERT, since the lines after it read the error, which a successful status does
    // not have.
    ASSERT_FALSE(out.status.ok());
    EXPECT_EQ(out.status.error().Message(), c.message);
    EXPECT_EQ(out.status.error().As<GenericOpenAPIError>(), nullptr);  // a plain error
    EXPECT_FALSE(out.has_response);
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// AppDeploy is called without its body, which alone would give "body is required and must be
// specified". The server index from the context is reported instead, so the server is chosen
// before parameters are checked. Unlike the plain error of a missing parameter, this one is a
// GenericOpenAPIError; its body and model are empty because no answer was received.
TEST_F(ApiTest, ServerSelectionFailureIsReportedBeforeAMissingParameter) {
  Context ctx = Context().WithValue(ContextServerIndex, 3);
  Outcome out = ToOutcome(client_.V1AppApi->AppDeploy(ctx).Execute());
  ASSERT_FALSE(out.status.ok());
  const auto* e = out.status.error().As<GenericOpenAPIError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Error(), "index 3 out of range 0");
  EXPECT_EQ(e->Body(), "");
  EXPECT_FALSE(e->Model().has_value());
  EXPECT_FALSE(out.has_response);
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace sdk
