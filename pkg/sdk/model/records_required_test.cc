// Required properties of the generated records: always written, with the zero of
// their kind when never set; required lists and free-form objects as null;
// required records held by value and written by their own rules at every depth.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "pkg/sdk/model/records_cloud_aws_services.h"
#include "pkg/sdk/model/records_cloud_gcp.h"
#include "pkg/sdk/model/records_commons_argocd.h"
#include "pkg/sdk/model/records_commons_build.h"
#include "pkg/sdk/model/records_commons_cost.h"
#include "pkg/sdk/model/records_commons_deployment_resources.h"
#include "pkg/sdk/model/records_commons_registry_infra.h"
#include "pkg/sdk/model/records_platform_app_deploy.h"
#include "pkg/sdk/model/records_platform_app_listing.h"
#include "pkg/sdk/model/records_platform_cloud_integration.h"
#include "pkg/sdk/model/records_platform_lambda_build.h"
#include "pkg/sdk/model/records_scm_github_leaf.h"
#include "tests/sdk/records_test_helpers.h"

namespace sdk {
namespace {

using records_test::Decode;
using records_test::Encode;
using records_test::Reencode;

// One row of the fresh-record table. The record name is only a label for failure messages; nothing
// ties it to the type given to Fresh, so keep the two in step when adding a row.
struct FreshCase {
  const char* record;
  // A callable without parameters lets records of unrelated types share one table, since the type
  // is fixed inside the callable and only text comes out. The record is built when the loop calls
  // it, not when the table is filled.
  std::function<std::string()> encode;
  // Compared as exact text, so spacing and key order count: keys stand in sorted order at every
  // level, whatever order the record declares them in.
  const char* want;
};

// R appears in no parameter and cannot be deduced, so each row has to name it. It must be
// default-constructible, and no setter or decode touches it before it is encoded.
template <class R>
std::function<std::string()> Fresh() {
  return [] { return Encode(R()); };
}

// An exact match guards both directions. A required property that turned optional would vanish
// from the text, and an optional one that turned required would show up in it.
TEST(RecordsRequired, FreshRecordWritesEveryRequiredProperty) {
  // The same "config" text, with envWithVersion, port and runCmd, stands in four rows at different
  // depths. A change to what that record requires has to be carried into each of them.
  const FreshCase cases[] = {
      // Scalars: empty text, 0 and false.
      {"GcpMYSQL", Fresh<GcpMYSQL>(),
       R"({"activation_policy":"","availability_type":"","database_version":"",)"
       R"("db_compute_instance_size":"","db_connectivity_type":"","db_name":"",)"
       R"("disk_autoresize":false,"disk_size":0,"disk_type":"","enabled":false,"name":"",)"
       R"("require_ssl":false,"user_name":"","user_password":""})"},
      {"GcpPSQL", Fresh<GcpPSQL>(),
       R"({"activation_policy":"","availability_type":"","database_version":"",)"
       R"("db_compute_instance_size":"","db_connectivity_type":"","db_name":"",)"
       R"("disk_autoresize":false,"disk_size":0,"disk_type":"","enabled":false,"name":"",)"
       R"("require_ssl":false,"user_name":"","user_password":""})"},
      {"CommonsArgoCDResourceStatus", Fresh<CommonsArgoCDResourceStatus>(),
       R"({"group":"","hook":false,"kind":"","name":"","namespace":"",)"
       R"("requires_pruning":false,"status":"","sync_wave":0,"version":""})"},
      {"CommonsCreateTagOptions", Fresh<CommonsCreateTagOptions>(),
       R"({"key":"","resource_id":"","resource_type":"","value":""})"},
      // Lists and free-form objects: null.
      {"ApplicationExternalDnsApplicationOptions",
       Fresh<ApplicationExternalDnsApplicationOptions>(),
       R"({"cluster_id":"","domain_filters":null,"integration_id":"","name":"","provider":""})"},
      {"V1AppListApplicationsOutput", Fresh<V1AppListApplicationsOutput>(),
       R"({"environments":null})"},
      {"CommonsDeploymentResourcesKube", Fresh<CommonsDeploymentResourcesKube>(),
       R"({"config_maps":null,"daemon_set":null,"deployment":null,"ingress":null,)"
       R"("persistent_volume_claims":null,"pods":null,"secrets":null,"services":null,)"
       R"("stateful_set":null})"},
      {"AwsEks", Fresh<AwsEks>(), R"({"name":"","node_groups":null})"},
      {"CommonsInfraPatchRequest", Fresh<CommonsInfraPatchRequest>(),
       R"({"resource_details":null})"},
      {"V1CloudWebhookInput", Fresh<V1CloudWebhookInput>(),
       R"({"cloud_entity_id":"","cloud_integration_id":"","cloud_provider":"","data":null})"},
      // Records held by value: written by their own rules, down every level.
      {"ApplicationCreateCustomApplicationOptions",
       Fresh<ApplicationCreateCustomApplicationOptions>(),
       R"({"chart":{},"clusterId":"","name":"","valuesFileRaw":""})"},
      {"ApplicationUpdateCustomApplicationOptions",
       Fresh<ApplicationUpdateCustomApplicationOptions>(), R"({"chart":{},"valuesFileRaw":""})"},
      {"TypesDockerfileOptionsRequest", Fresh<TypesDockerfileOptionsRequest>(),
       R"({"builderConfig":{"config":{"envWithVersion":"","port":0,"runCmd":""}}})"},
      {"TypesDockerfileOptions", Fresh<TypesDockerfileOptions>(),
       R"({"builderConfig":{"config":{"envWithVersion":"","port":0,"runCmd":""}}})"},
      {"BuilderBuilderConfig", Fresh<BuilderBuilderConfig>(),
       R"({"config":{"envWithVersion":"","port":0,"runCmd":""}})"},
      {"BuilderCreateLambdaAppRequestBody", Fresh<BuilderCreateLambdaAppRequestBody>(),
       R"({"deployBranch":"",)"
       R"("dockerfileOptions":{"builderConfig":{"config":{"envWithVersion":"","port":0,"runCmd":""}}},)"
       R"("gitConnection":{"gitProvider":""},)"
       R"("samConfig":{"appName":"","region":"","velkoranEnv":""}})"},
      {"BuilderBuildSamTemplateInput", Fresh<BuilderBuildSamTemplateInput>(),
       R"({"appName":"","region":"","velkoranEnv":""})"},
      {"CommonsCreateConfigRequest", Fresh<CommonsCreateConfigRequest>(),
       R"({"artifactory_id":"","artifactory_type":"","build_type":"",)"
       R"("details":{"oci_build_details":{"docker_file_path":""}},"name":"","repo_id":"",)"
       R"("vcs_ci_init_options":{"commit_branch":"","init_mode":""}})"},
      {"CommonsCreateEnvironmentOutput", Fresh<CommonsCreateEnvironmentOutput>(),
       R"({"dry_run":false,"environment":{"cloud_integration_id":"","cloud_provider":"",)"
       R"("created_at":"","id":0,"is_operational":false,"name":"","organization_id":"",)"
       R"("updated_at":""},"workflow_run_id":""})"},
      {"GitGitConnection", Fresh<GitGitConnection>(), R"({"gitProvider":""})"},
  };
  for (const auto& c : cases) {
    // A mismatch does not end the loop, so one run reports every row that differs, each under its
    // record name.
    EXPECT_EQ(c.encode(), c.want) << c.record;
  }
}

// Goes through decoding where the test above starts from untouched records. Lists and free-form
// objects keep null and empty apart across the round trip, while text and held records turn null
// into "" and {}.
TEST(RecordsRequired, DecodedTextWithoutRequiredKeysIsNotAnError) {
  struct Case {
    const char* name;
    // Each callable carries its own input text. The last one encodes just the nested record, so
    // its wanted text has none of the holder's keys.
    std::function<std::string()> reencode;
    const char* want;
  };
  const Case cases[] = {
      // Absent and null both give the zero of the kind; a null record held by
      // value comes back empty, not missing.
      {"null chart",
       [] {
         // Both declared keys arrive as null and leave as {} and "". The undeclared "x" is kept
         // and written back with its value, in sorted place among the declared keys.
         return Reencode<ApplicationUpdateCustomApplicationOptions>(
             R"({"chart":null,"valuesFileRaw":null,"x":1})");
       },
       R"({"chart":{},"valuesFileRaw":"","x":1})"},
      {"null list",
       [] { return Reencode<V1AppListApplicationsOutput>(R"({"environments":null})"); },
       R"({"environments":null})"},
      {"empty list stays a list",
       [] { return Reencode<V1AppListApplicationsOutput>(R"({"environments":[]})"); },
       R"({"environments":[]})"},
      {"empty object stays an object",
       [] { return Reencode<CommonsInfraPatchRequest>(R"({"resource_details":{}})"); },
       R"({"resource_details":{}})"},
      // A release without "git" still writes the five commit keys; undeclared keys
      // received inside "git" travel inside it.
      {"release without git", [] { return Reencode<V1AppRelease>(R"({"name":"web","id":3})"); },
       R"({"application_id":0,"deploy_status":"","display_deploy_status":"",)"
       R"("git":{"message":"","provider":"","ref":"","sha":"","url":""},"id":3,)"
       R"("last_deployed":"","name":"web","url":""})"},
      {"git extras kept",
       [] {
         // The decoded release is a temporary that lives until the whole expression ends, so
         // Encode is done before it goes. Of the five required keys only "sha" was given; the
         // other four are filled with "", and the undeclared "branch" sorts ahead of them.
         return Encode(Decode<V1AppRelease>(R"({"git":{"sha":"abc","branch":"main"}})").GetGit());
       },
       R"({"branch":"main","message":"","provider":"","ref":"","sha":"abc","url":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reencode(), c.want) << c.name;
  }
}

// Covers the accessors that give a pointer and a flag together. For required properties the flag
// is true even on a fresh record, so it does not tell whether a value was ever given.
TEST(RecordsRequired, RequiredRecordOkGivesTheHeldRecord) {
  V1AppRelease release;
  // The pair is a copy, but its pointer leads into the release, which therefore has to outlive it.
  auto [git, ok] = release.GetGitOk();
  // Ends the test on null, because the pointer is dereferenced below.
  ASSERT_NE(git, nullptr);
  EXPECT_TRUE(ok);
  git->SetSha("abc");  // a change through the pointer reaches the holder
  EXPECT_EQ(release.GetGit().GetSha(), "abc");

  // A required list reports set whatever it holds, and holds nothing until set.
  ApplicationExternalDnsApplicationOptions dns;
  // Flag and pointer part ways here: true comes with a null pointer, so a caller has to test the
  // pointer before reading the list. A held record, as above, has an object to point to from the
  // start.
  auto [filters, filters_ok] = dns.GetDomainFiltersOk();
  EXPECT_TRUE(filters_ok);
  EXPECT_EQ(filters, nullptr);
  // Setting a list without elements is not the same as leaving it unset: "domain_filters" changes
  // from null to [], while the four text properties, still unset, stay "".
  dns.SetDomainFilters({});
  EXPECT_EQ(Encode(dns),
            R"({"cluster_id":"","domain_filters":[],"integration_id":"","name":"","provider":""})");
}

}  // namespace
}  // namespace sdk
