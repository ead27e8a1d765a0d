/*
 * Tests the parameter builder and the check on caller input, with a fake cloud service and a
 * context built from an in-memory request. Most builder tests compare the whole parameter map, so
 * an extra or missing entry fails as surely as a wrong value. The list of server names is written
 * out a second time here and compared with the one derived from the enum; a new server parameter
 * therefore needs an entry in both places.
 */
#include "internal/workflows/inputs/builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "pkg/models/lookups.h"
#include "pkg/webctx/context.h"
#include "repkg/ierror/ierror.h"

namespace internal::workflows::inputs {
namespace {

using nlohmann::json;

// The two hosts differ on purpose: one has its scheme in capitals, which is not stripped, and the
// other has a lower-case scheme, which is, and a trailing slash, which stays.
InputSettings Settings() {
  return {"org-secret",
          "workflow-secret",
          "HTTPS://idp.example.com",
          "https://api.example.com/",
          "wf:1",
          "etl:2"};
}

std::shared_ptr<core::ITessaryContext> Ctx(const std::string& authorization) {
  webctx::Request req;
  // An empty argument adds no header at all, so Ctx("") stands for a request without one, not for
  // a header with an empty value.
  if (!authorization.empty()) req.headers.push_back({"Authorization", authorization});
  auto fw = std::make_shared<webctx::BasicContext>(req);
  // The claims carry user id 42, which the tests expect back as "user_id".
  models::PutClaims(*fw, types::XTessaryClaims{{}, "org-1", 42, std::nullopt});
  return core::WrapFrameworkContext(fw);
}

TEST(InputSettingsFromEnv, SecretsHostsAndImages) {
  config::EnvConf conf;
  conf.ArgoWorkflows.OrgSecret = "o";
  conf.ArgoWorkflows.WorkflowSecret = "w";
  conf.Velkoran.FronteggHostUrl = "https://idp";
  conf.Tessary.HostUrl = "http://api";
  auto s = InputSettingsFromEnv(conf, {.WorkflowImage = "wf:1", .CostETLImage = "etl:2"});
  // Joining the fields in declaration order checks all six at once. Each value is different, so
  // two swapped fields would change the joined text.
  EXPECT_EQ(s.OrgSecret + s.WorkflowSecret + s.FronteggHostUrl + s.HostUrl + s.WorkflowImage +
                s.CostETLImage,
            "owhttps://idphttp://apiwf:1etl:2");
}

TEST(WorkflowInputBuilder, StandardParametersReplaceTheCallersEntries) {
  models::Organization org;
  org.OrganizationID = "ab-cd-ef";
  org.Name = "Acme";
  auto ctx = Ctx("Bearer t0k");
  json want = {{"own", 5},
               {"org-secret", "org-secret"},
               {"workflow-secret", "workflow-secret"},
               {"zel_frontegg_server", "HTTPS://idp.example.com"},  // the scheme in capitals stays
               {"zel_tessary_server", "api.example.com/"},
               {"tessary_host_url", "https://api.example.com/"},
               {"default_callback_data", "{}"},
               {"tessary_workflow_image", "wf:1"},
               {"cost_etl_image", "etl:2"},
               {"organization_name", "Acme"},
               {"organization_id", "ab-cd-ef"},
               {"organization_internal_context", "abcdef"},
               {"user_id", 42},
               {"authorization", "Bearer t0k"}};
  // The caller's entry under every standard name is replaced.
  json input = {{"own", 5}};
  // Seeds the input with "caller" under each expected name except "own". The comparison below then
  // shows both that the standard values win and that an unrelated entry survives.
  for (const auto& [name, value] : want.items()) {
    if (name != "own") input[name] = "caller";
  }
  WorkflowInputBuilder b(input, Settings());
  b.FillDefaultsAndConfigs().FillOrgParams(org).FillUserParams(*ctx);
  EXPECT_EQ(b.Params(), want);
  // The map comparison cannot show this: nlohmann's json treats a signed and an unsigned 42 as
  // equal, so the stored number type is checked separately.
  EXPECT_TRUE(b.Params()["user_id"].is_number_unsigned());
}

TEST(WorkflowInputBuilder, NoAuthorizationHeaderGivesTheEmptyText) {
  auto ctx = Ctx("");
  // A null input is accepted and starts the builder from an empty object.
  WorkflowInputBuilder b(nullptr, Settings());
  b.FillUserParams(*ctx);
  // Checked before the lookup, because indexing a non-const json object with a missing name would
  // insert a null entry.
  ASSERT_TRUE(b.Params().contains("authorization"));
  EXPECT_EQ(b.Params()["authorization"], "");
}

// Answers for both providers with the same record, so a test can see which field lands under which
// name: AccountID is expected as the AWS account id and as the GCP project id. It keeps the
// integration id and environment id it was asked for, and either call can be made to fail.
class FakeCloud : public ICloudService {
 public:
  errors::Result<CloudIntegration> GetIntegration(core::ITessaryContext&,
                                                  const std::string& id) override {
    asked_integration = id;
    if (fail_integration) return errors::Error("no integration");
    return CloudIntegration{"123456789012", "gcp-org-7"};
  }
  errors::Result<CloudCredentials> GetCredentials(core::ITessaryContext&, const std::string&,
                                                  const EnvironmentRecord& env) override {
    asked_env = env.ID;
    if (fail_credentials) return errors::Error("no credentials");
    return CloudCredentials{"AKID", "SECRET", "TOKEN"};
  }
  bool fail_integration = false, fail_credentials = false;
  std::string asked_integration;
  uint64_t asked_env = 0;
};

TEST(WorkflowInputBuilder, CloudParametersPerProvider) {
  auto cloud = std::make_shared<FakeCloud>();
  SetCloudService("aws", cloud);
  SetCloudService("gcp", cloud);
  auto ctx = Ctx("");
  struct Case {
    std::string provider;
    json want;
  } cases[] = {
      {"aws",
       {{"cloud_provider", "aws"},
        {"env_region", "eu-west-1"},
        {"aws_account_id", "123456789012"},
        {"aws_region", "eu-west-1"},
        {"aws_access_key_id", "AKID"},
        {"aws_secret_access_key", "SECRET"},
        {"aws_session_token", "TOKEN"},
        {"gcp_organization_id", ""},
        {"gcp_project_id", ""},
        {"cloudsdk_auth_access_token", ""},
        {"google_oauth_access_token", ""},
        {"gcp_region", ""}}},
      {"gcp",
       {{"cloud_provider", "gcp"},
        {"env_region", "eu-west-1"},
        {"aws_region", ""},
        {"aws_access_key_id", ""},
        {"aws_secret_access_key", ""},
        {"aws_session_token", ""},
        {"gcp_organization_id", "gcp-org-7"},
        {"gcp_project_id", "123456789012"},
        {"cloudsdk_auth_access_token", "SECRET"},
        {"google_oauth_access_token", "SECRET"},
        {"gcp_region", "eu-west-1"}}},
  };
  for (const auto& c : cases) {
    json input = json::object();
    for (const char* name :
         {"cloud_provider", "env_region", "aws_account_id", "aws_region", "aws_access_key_id",
          "aws_secret_access_key", "aws_session_token", "gcp_organization_id", "gcp_project_id",
          "cloudsdk_auth_access_token", "google_oauth_access_token", "gcp_region"}) {
      // Only names the case expects are seeded. For GCP "aws_account_id" is not among them: the
      // builder does not touch it there, so a seeded entry would stay and break the comparison.
      if (c.want.contains(name)) input[name] = "caller";
    }
    WorkflowInputBuilder b(input, Settings());
    EnvironmentRecord env{9, "prod", "eu-west-1", c.provider, "int-3"};
    ASSERT_TRUE(b.FillCloudProviderDetails(*ctx, env).ok()) << c.provider;
    EXPECT_EQ(b.Params(), c.want) << c.provider;
    // The service must be asked with the environment's integration id and be handed the
    // environment record itself, recognised by its id 9.
    EXPECT_EQ(cloud->asked_integration, "int-3");
    EXPECT_EQ(cloud->asked_env, 9u);
  }
}

// Every parameter the server sets, written out here as the workflows know
// them: the list the refusal draws on must hold each.
const char* const kServerNames[] = {"org-secret",
                                    "workflow-secret",
                                    "zel_frontegg_server",
                                    "zel_tessary_server",
                                    "tessary_host_url",
                                    "default_callback_data",
                                    "tessary_workflow_image",
                                    "cost_etl_image",
                                    "organization_name",
                                    "organization_id",
                                    "organization_internal_context",
                                    "user_id",
                                    "authorization",
                                    "cloud_provider",
                                    "env_region",
                                    "aws_account_id",
                                    "aws_region",
                                    "aws_access_key_id",
                                    "aws_secret_access_key",
                                    "aws_session_token",
                                    "gcp_organization_id",
                                    "gcp_project_id",
                                    "cloudsdk_auth_access_token",
                                    "google_oauth_access_token",
                                    "gcp_region",
                                    "arg_workflow_id",
                                    "environment_name",
                                    "environment_id",
                                    "cron-schedule"};

// "<sub-code> <message>" of the refusal of `input`; "" when it passes.
std::string Refusal(const json& input) {
  auto st = CheckCallerInput(input);
  if (st.ok()) return "";
  const auto* coded = repkg::ierror::Of(st.error());
  // An error without a code reads "no code ...", so the comparisons with "IVE_002 ..." check the
  // code as well as the message.
  return (coded ? coded->GetIEC().SubCode : "no code") + " " + st.error().Message();
}

TEST(CheckCallerInput, RefusesEveryServerParameterAsWrittenAndAsTheEngineNamesIt) {
  // Compared as sets, so order does not matter, but a name missing on either side fails.
  std::set<std::string> listed(ServerParameterNames().begin(), ServerParameterNames().end());
  EXPECT_EQ(listed, std::set<std::string>(std::begin(kServerNames), std::end(kServerNames)));
  for (std::string name : kServerNames) {
    std::string dotted = name;
    // Undoes the engine's renaming: "cron-schedule" becomes "cron.schedule". Names without "-"
    // come out unchanged and are simply tried twice.
    std::replace(dotted.begin(), dotted.end(), '-', '.');
    for (const std::string& key : {name, dotted}) {
      SCOPED_TRACE(key);
      // The harmless "cluster_name" entry shows that one bad key is enough for a refusal and that
      // the message names that key.
      EXPECT_EQ(Refusal({{"cluster_name", "prod"}, {key, "mine"}}),
                "IVE_002 the input parameter \"" + key + "\" is set by the server");
    }
  }
  // Names that only resemble them are the caller's own.
  EXPECT_EQ(Refusal({{"org_secret", "x"},
                     {"environment.id", "x"},
                     {"kube.config", "x"},
                     {"Authorization", "x"},
                     {"user_id_hint", "x"}}),
            "");
}

// What the builder's Fill operations and the workflow service's four set is
// exactly the list, with both providers' parameters.
TEST(WorkflowInputBuilder, FillsExactlyTheServerParameters) {
  auto cloud = std::make_shared<FakeCloud>();
  SetCloudService("aws", cloud);
  SetCloudService("gcp", cloud);
  auto ctx = Ctx("Bearer t");
  // Starts with the four names that no Fill operation sets; everything else has to come from the
  // builder.
  std::set<std::string> set = {"arg_workflow_id", "environment_name", "environment_id",
                               "cron-schedule"};
  // Both providers are needed, since "aws_account_id" is set for AWS only.
  for (const char* provider : {"aws", "gcp"}) {
    WorkflowInputBuilder b(nullptr, Settings());
    // The explicit FillOrgParams guarantees the organisation's three names even if the context
    // yields no organisation. Its values are empty, which is enough because only names are
    // collected.
    b.FillDefaultsAndConfigs().FillContextDetails(*ctx).FillOrgParams(models::Organization{});
    ASSERT_TRUE(b.FillCloudProviderDetails(*ctx, {9, "prod", "eu-west-1", provider, "int-3"}).ok());
    for (const auto& [name, value] : b.Params().items()) set.insert(name);
  }
  std::set<std::string> listed(ServerParameterNames().begin(), ServerParameterNames().end());
  EXPECT_EQ(set, listed);
  EXPECT_EQ(ServerParameterNames().size(), listed.size());  // no name twice
}

// Control characters other than tab, line feed and carriage return, C1 as
// well as C0, are refused in a text value at any depth.
TEST(CheckCallerInput, RefusesControlCharactersInValues) {
  // The cases sit on both sides of the limit: U+009F, the last C1 character, is refused and U+00A0
  // passes. In UTF-8 these are the bytes C2 9F and C2 A0, so the lead byte alone cannot decide.
  // The text with a NUL is built with its length, 3, since a plain literal would end at the NUL.
  // The nested cases cover a list element, a deep object value and an object key.
  const struct {
    json value;
    bool refused;
  } cases[] = {
      {"apiVersion: v1\n\tkind: Config\r\n", false},
      {"caf\u00e9 \u00a0\u00bf \u20ac \U0001F600", false},  // U+00A0 and up are text
      {"a\u001b[2Jb", true},
      {std::string("a\0b", 3), true},
      {"a\u007fb", true},
      {"a\u0080b", true},
      {"a\u0085b", true},    // next line
      {"a\u009b2Jb", true},  // a terminal's CSI
      {"a\u009fb", true},
      {json::array({"ok", "a\u009bb"}), true},
      {json{{"inner", {{"deep", "a\u001bb"}}}}, true},
      {json{{"key\u009b", "ok"}}, true},
      {json{{"inner", json::array({1, true, "ok\n"})}}, false},
      {42, false},
  };
  for (const auto& c : cases) {
    // Dumped with non-ASCII characters escaped, so a failing case prints its control characters as
    // readable escapes.
    SCOPED_TRACE(c.value.dump(-1, ' ', true));
    // The message names the top-level key "note" even when the character sits deep inside the
    // value.
    EXPECT_EQ(Refusal({{"note", c.value}}),
              c.refused ? "IVE_002 the input parameter \"note\" holds a control character" : "");
  }
}

TEST(WorkflowInputBuilder, CloudFailuresAddNothing) {
  auto cloud = std::make_shared<FakeCloud>();
  SetCloudService("aws", cloud);
  auto ctx = Ctx("");
  json input = {{"keep", "me"}};
  EnvironmentRecord env{9, "prod", "us-east-1", "aws", "int-3"};

  // Round 0 fails at the integration, round 1 gets past it and fails at the credentials. Both
  // flags are assigned in each round, so only one failure is active at a time.
  for (int which = 0; which < 2; ++which) {
    cloud->fail_integration = which == 0;
    cloud->fail_credentials = which == 1;
    WorkflowInputBuilder b(input, Settings());
    auto st = b.FillCloudProviderDetails(*ctx, env);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), which == 0 ? "no integration" : "no credentials");
    // Equality with the input also rules out the empty placeholders: nothing is blanked before
    // both calls have succeeded.
    EXPECT_EQ(b.Params(), input);
  }

  WorkflowInputBuilder b(input, Settings());
  // The service registered as "aws" does not help, as the provider name is tested before any
  // lookup.
  env.CloudProvider = "AWS";  // compared exactly
  auto st = b.FillCloudProviderDetails(*ctx, env);
  ASSERT_FALSE(st.ok());
  // fail_credentials is still set from the last round, so a failure alone would prove little; a
  // coded error is required too.
  ASSERT_NE(repkg::ierror::Of(st.error()), nullptr);
  EXPECT_EQ(b.Params(), input);
}

}  // namespace
}  // namespace internal::workflows::inputs
