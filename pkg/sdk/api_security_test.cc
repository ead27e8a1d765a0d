// Which credential headers an operation takes from its request context: each
// security combination of the API against contexts with and without keys.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/sdk/api_test_fixture.h"

namespace sdk {
namespace {

using apitest::ApiTest;
using apitest::WithKeys;

// The flags are written by hand rather than read from the client, so a scheme dropped from or
// added to an operation shows up as a header mismatch.
struct SecuredOperation {
  std::string name;
  bool jwt;    // applies JWTKeyAuth ("Authorization")
  bool admin;  // applies TessaryAdminSecretAuth ("X-Tessary-Admin-Secret")
  // Takes an optional context so that the same call can run with none at all. The bodies discard
  // the result, since the test judges only what the server recorded.
  std::function<void(APIClient&, std::optional<Context>)> run;
};

const std::vector<SecuredOperation>& Operations() {
  // Built once on first use; the reference returned stays valid until the program ends.
  static const std::vector<SecuredOperation> ops = {
      {"GetBuildConfigs (JWTKeyAuth)", true, false,
       [](APIClient& c, std::optional<Context> ctx) {
         (void)c.V1BuildsApi->GetBuildConfigs(ctx).Execute();
       }},
      {"GetDeploymentSecret (both)", true, true,
       [](APIClient& c, std::optional<Context> ctx) {
         (void)c.V1DeploymentApi->GetDeploymentSecret(ctx, "d1").Execute();
       }},
      {"TriggerCDIntegrationAction (both)", true, true,
       [](APIClient& c, std::optional<Context> ctx) {
         (void)c.V1CdApi->TriggerCDIntegrationAction(ctx, "i1", "sync")
             .Body(CommonsTriggerCDIntegrationActionInput())
             .Execute();
       }},
      {"RequestCDIntegrationAction (admin secret)", false, true,
       [](APIClient& c, std::optional<Context> ctx) {
         (void)c.V1CdApi->RequestCDIntegrationAction(ctx, "i1", "sync")
             .Body(CommonsRequestCDIntegrationActionInput())
             .Execute();
       }},
      {"AuthzListRoles (admin secret)", false, true,
       [](APIClient& c, std::optional<Context> ctx) {
         (void)c.V1AuthzApi->AuthzListRoles(ctx).Execute();
       }},
      {"ArgoWorkflowList (none)", false, false,
       [](APIClient& c, std::optional<Context> ctx) {
         (void)c.V1ArgoWorkflowApi->ArgoWorkflowList(ctx).Execute();
       }},
      {"Webhook (none)", false, false,
       [](APIClient& c, std::optional<Context> ctx) {
         (void)c.V1AuthApi->Webhook(ctx).Body(nlohmann::json::object()).Execute();
       }},
      {"PelvarPingGet (none)", false, false,
       [](APIClient& c, std::optional<Context> ctx) {
         (void)c.DefaultApi->PelvarPingGet(ctx).Execute();
       }},
  };
  return ops;
}

// In the two expectations nullopt means the header must be absent, while an empty text means it
// must be sent with an empty value.
struct KeyContext {
  std::string name;
  std::optional<Context> ctx;
  std::optional<std::string> jwt;    // the "Authorization" an operation applying it sends
  std::optional<std::string> admin;  // the "X-Tessary-Admin-Secret" likewise
};

// The wrong-type case stores a string where Execute looks for a map of keys, so its pointer cast
// yields null and the schemes are skipped without an error.
std::vector<KeyContext> Contexts() {
  return {
      {"no context", std::nullopt, std::nullopt, std::nullopt},
      {"context without keys", Context(), std::nullopt, std::nullopt},
      {"keys of the wrong type", Context().WithValue(ContextAPIKeys, std::string("tok")),
       std::nullopt, std::nullopt},
      {"JWT key", WithKeys({{"JWTKeyAuth", {"tok", ""}}}), "tok", std::nullopt},
      {"admin secret", WithKeys({{"TessaryAdminSecretAuth", {"sec", ""}}}), std::nullopt, "sec"},
      {"both, JWT with a prefix",
       WithKeys({{"JWTKeyAuth", {"tok", "Bearer"}}, {"TessaryAdminSecretAuth", {"sec", ""}}}),
       "Bearer tok", "sec"},
      {"empty key is still sent", WithKeys({{"TessaryAdminSecretAuth", {"", ""}}}), std::nullopt,
       ""},
  };
}

// Compares as a list so that a header sent twice fails too. Expected(false, "tok") is {},
// Expected(true, "") is {""}.
std::vector<std::string> Expected(bool applies, const std::optional<std::string>& value) {
  if (!applies || !value) return {};
  return {*value};
}

TEST_F(ApiTest, SecuritySchemesSetTheirHeadersFromTheContextKeys) {
  for (const auto& op : Operations()) {
    for (const auto& kc : Contexts()) {
      SCOPED_TRACE(op.name + " with " + kc.name);
      // The server keeps recording across iterations, so each one measures its own request against
      // the count before it.
      size_t before = server_.RequestCount();
      op.run(client_, kc.ctx);
      auto requests = server_.Requests();
      // Must be an ASSERT: had nothing been sent, back() would return the previous iteration's
      // request, or be undefined on an empty list.
      ASSERT_EQ(requests.size(), before + 1);
      const auto& r = requests.back();
      // Both headers are checked in every combination, so a key sent for a scheme the operation
      // does not apply is caught as well.
      EXPECT_EQ(r.HeaderValues("Authorization"), Expected(op.jwt, kc.jwt));
      EXPECT_EQ(r.HeaderValues("X-Tessary-Admin-Secret"), Expected(op.admin, kc.admin));
    }
  }
}

TEST_F(ApiTest, DefaultHeadersCarryCredentialsWhereNoSchemeApplies) {
  // The tool sends its token as a default header, so operations without a
  // scheme still carry it; a scheme's own header comes before it.
  cfg_->AddDefaultHeader("Authorization", "dflt");
  // Both calls get the same JWT key; only GetBuildConfigs applies that scheme, so the first
  // request must ignore it.
  auto keys = WithKeys({{"JWTKeyAuth", {"tok", ""}}});
  (void)client_.V1ArgoWorkflowApi->ArgoWorkflowList(keys).Execute();
  (void)client_.V1BuildsApi->GetBuildConfigs(keys).Execute();
  auto requests = server_.Requests();
  // An absolute count, so the fixture's server must have recorded nothing before this test.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].HeaderValues("Authorization"), std::vector<std::string>{"dflt"});
  // Execute puts "tok" among the operation's headers, and prepareRequest appends default headers
  // after those without replacing them, hence two values in this order.
  EXPECT_EQ(requests[1].HeaderValues("Authorization"), (std::vector<std::string>{"tok", "dflt"}));
}

}  // namespace
}  // namespace sdk
