// Keys of the generated records that are not plain lower-case words: dotted,
// slashed, hyphenated and underscore-led keys, the configured label domain and
// time-stamp keys, keys spelt as the server spells them, keys that are C++
// keywords, and keys that only differ from another in case or punctuation.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "pkg/sdk/model/records_chart_blocks.h"
#include "pkg/sdk/model/records_chart_helm.h"
#include "pkg/sdk/model/records_chart_resources_probe.h"
#include "pkg/sdk/model/records_commons_cost.h"
#include "pkg/sdk/model/records_commons_pipeline.h"
#include "pkg/sdk/model/records_entity_integration.h"
#include "pkg/sdk/model/records_k8s_affinity.h"
#include "pkg/sdk/model/records_k8s_container.h"
#include "pkg/sdk/model/records_k8s_pod.h"
#include "pkg/sdk/model/records_k8s_pod_spec.h"
#include "pkg/sdk/model/records_platform_app_details.h"
#include "pkg/sdk/model/records_platform_errors.h"
#include "pkg/sdk/model/records_platform_lambda_build.h"
#include "pkg/sdk/model/records_platform_workflow_trigger.h"
#include "pkg/sdk/model/records_scm_github_leaf.h"
#include "pkg/sdk/model/records_scm_github_repository.h"
#include "pkg/sdk/model/records_scm_gitlab_project.h"
#include "tests/sdk/records_test_helpers.h"
#include "pkg/sdk/model/records_workflow_template.h"

namespace sdk {
namespace {

using records_test::Decode;
using records_test::Reencode;

struct KeyCase {
  const char* name;
  std::function<std::string()> reencode;
  const char* want;
};

TEST(RecordsKeys, UnusualKeysRoundTrip) {
  const KeyCase cases[] = {
      // One flat key with a dot and a slash; the nested reading fills nothing.
      {"gpu key", [] { return Reencode<ChartLimits>(R"({"nvidia.com/gpu":2,"cpu":"1"})"); },
       R"({"cpu":"1","nvidia.com/gpu":2})"},
      {"gpu key nested", [] { return Reencode<ChartLimits>(R"({"nvidia.com":{"gpu":2}})"); },
       R"({"nvidia.com":{"gpu":2}})"},
      // Hyphen and underscore are not case: "importValues" is another key.
      {"hyphenated key",
       [] {
         return Reencode<ChartDependency>(R"({"import-values":[{"b":1,"a":2}],"importValues":1})");
       },
       R"({"import-values":[{"a":2,"b":1}],"importValues":1})"},
      {"hyphenated byte data",
       [] { return Reencode<ModelsOIDCIntegration>(R"({"client-id":[97,98],"client_id":"ab"})"); },
       R"({"client-id":[97,98],"client_id":"ab"})"},
      // Leading underscores sort after capitals and before lower case.
      {"_links", [] { return Reencode<GitlabProject>(R"({"id":1,"_links":{"self":"u"},"Z":0})"); },
       R"({"Z":0,"_links":{"self":"u"},"id":1})"},
      {"_id", [] { return Reencode<CommonsFilterRequest>(R"({"id":"a","_id":"b"})"); },
       R"({"_id":"b","id":"a"})"},
      // The platform's label domain; a label of another domain is not ours.
      {"CI label",
       [] {
         return Reencode<ChartCIInfoLabels>(
             R"({"velkoran.io/git-commit":"abc","example.org/git-commit":"x"})");
       },
       R"({"example.org/git-commit":"x","velkoran.io/git-commit":"abc"})"},
      {"CI label as number empties the labels",
       [] {
         return Reencode<ChartCIInfoLabels>(
             R"({"velkoran.io/git-run-attempt":2,"velkoran.io/ci":"true","other":1})");
       },
       R"({"other":1})"},
      // The time stamp's dotted key is one key; the nested reading fills nothing.
      {"time stamp",
       [] { return Reencode<GithubTimestamp>(R"({"velkoran.Timestamp":"2023-09-06T10:08:12Z"})"); },
       R"({"velkoran.Timestamp":"2023-09-06T10:08:12Z"})"},
      {"time stamp nested",
       [] { return Reencode<GithubTimestamp>(R"({"velkoran":{"Timestamp":"t"}})"); },
       R"({"velkoran":{"Timestamp":"t"}})"},
      // A bare time text where the stamp object belongs fails the holder's first pass.
      {"bare time in holder",
       [] { return Reencode<GithubUser>(R"({"created_at":"2020-01-01","login":"octo","x":1})"); },
       R"({"x":1})"},
      {"detail key",
       [] {
         return Reencode<AppDeployDefaultResponse>(R"({"vel.H":{"b":1,"a":[2]},"error":"e"})");
       },
       R"({"error":"e","vel.H":{"a":[2],"b":1}})"},
      // Spelt as the server spells it; the dictionary spelling is another key.
      {"misspelt key",
       [] {
         return Reencode<V1GetApplicationDetailsResponse>(
             R"({"PersistantVolumeClaims":[{"Name":"p"}],"PersistentVolumeClaims":[]})");
       },
       R"({"PersistantVolumeClaims":[{"Name":"p"}],"PersistentVolumeClaims":[]})"},
      {"update_at",
       [] { return Reencode<ModelsAWSIntegration>(R"({"update_at":"t","updated_at":"u"})"); },
       R"({"update_at":"t","updated_at":"u"})"},
      // Upper-case "ID" matches the text "id" of the AWS record without regard to
      // case, so a number there is a value of the wrong kind.
      {"ID beside id",
       [] { return Reencode<ModelsAWSIntegration>(R"({"ID":5,"aws_region":"r"})"); },
       R"({"ID":5})"},
      {"ID of the other integrations",
       [] { return Reencode<ModelsOIDCIntegration>(R"({"ID":5,"client":"c"})"); },
       R"({"ID":5,"client":"c"})"},
      // Pods carry the metadata keys at the top level: a real "metadata" object is
      // no declared key and travels whole among the additional properties.
      {"flattened pod metadata",
       [] {
         return Reencode<V1Pod>(
             R"({"name":"p","namespace":"ns","metadata":{"name":"q"},"spec":{"nodeName":"n"}})");
       },
       R"({"metadata":{"name":"q"},"name":"p","namespace":"ns","spec":{"nodeName":"n"}})"},
      // A member filling a property under another case is written under both keys.
      {"case variant",
       [] {
         return Reencode<BuilderBuildSamTemplateInput>(R"({"AppName":"a","velkoranEnv":"dev"})");
       },
       R"({"AppName":"a","appName":"a","region":"","velkoranEnv":"dev"})"},
      {"capitalised key",
       [] { return Reencode<BuilderBuildDockerFileOutput>(R"({"dockerfile":"FROM x"})"); },
       R"({"Dockerfile":"FROM x","dockerfile":"FROM x"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reencode(), c.want) << c.name;
  }
}

TEST(RecordsKeys, UnusualKeysFillTheirProperties) {
  EXPECT_EQ(Decode<ChartLimits>(R"({"nvidia.com/gpu":2})").GetNvidiaComGpu(), 2);
  EXPECT_EQ(Decode<GitlabProject>(R"({"_links":{"self":"u"}})").GetLinks().GetSelf(), "u");
  EXPECT_FALSE(Decode<CommonsReport>(R"({"id":"x"})").HasId());
  EXPECT_EQ(Decode<CommonsReport>(R"({"_id":"x"})").GetId(), "x");
  EXPECT_EQ(Decode<ChartCIInfoLabels>(R"({"velkoran.io/git-commit":"abc"})").GetGitCommit(), "abc");
  EXPECT_FALSE(Decode<ChartCIInfoLabels>(R"({"example.org/git-commit":"abc"})").HasGitCommit());
  EXPECT_EQ(Decode<GithubTimestamp>(R"({"velkoran.Timestamp":"t"})").GetTime(), "t");
  EXPECT_EQ(Decode<AppDeployDefaultResponse>(R"({"vel.H":{"k":"v"}})").GetExtras().at("k"), "v");
  EXPECT_EQ(Decode<ModelsOIDCIntegration>(R"({"client-secret":[1,2,3]})").GetClientSecret(),
            (std::vector<int32_t>{1, 2, 3}));
  // Byte data given as base64 text is a value of the wrong kind.
  EXPECT_FALSE(
      Decode<ModelsOIDCIntegration>(R"({"client-secret":"AQID","client":"c"})").HasClient());
  EXPECT_EQ(Decode<V1GetApplicationDetailsResponse>(R"({"PersistantVolumeClaims":[{}]})")
                .GetPersistantVolumeClaims()
                .size(),
            1u);
  EXPECT_EQ(Decode<V1Container>(R"({"Image":"nginx"})").GetImage(), "nginx");
  // Unicode simple case folding: the Kelvin sign is a k, the long s an s.
  EXPECT_EQ(Decode<V1Pod>("{\"\xe2\x84\xaaind\":\"Pod\"}").GetKind(), "Pod");
  EXPECT_EQ(Decode<V1Container>("{\"\xc5\xbftdin\":true}").GetStdin(), true);
}

// Objects of one kind that list their members in another order, or under case
// variants where an earlier object had the exact key, decode as they would alone.
TEST(RecordsKeys, MemberOrderMayChangeFromObjectToObject) {
  EXPECT_EQ(Reencode<V1PodSpec>(R"({"tolerations":[)"
                                R"({"key":"a","operator":"Exists","effect":"E"},)"
                                R"({"key":"b","operator":"Equal","effect":"F"},)"
                                R"({"effect":"G","Operator":"x","key":"c"},)"
                                R"({"key":"d","OPERATOR":"y","operator":"Exists"},)"
                                R"({"key":"e","operator":"Equal"}]})"),
            R"({"tolerations":[{"effect":"E","key":"a","operator":"Exists"},)"
            R"({"effect":"F","key":"b","operator":"Equal"},)"
            R"({"Operator":"x","effect":"G","key":"c","operator":"x"},)"
            R"({"OPERATOR":"y","key":"d","operator":"Exists"},)"
            R"({"key":"e","operator":"Equal"}]})");
}

TEST(RecordsKeys, KeywordKeysAreOrdinaryProperties) {
  const KeyCase cases[] = {
      {"namespace", [] { return Reencode<V1ObjectMeta>(R"({"namespace":"ns","name":"n"})"); },
       R"({"name":"n","namespace":"ns"})"},
      {"operator", [] { return Reencode<V1Toleration>(R"({"operator":"Exists","Operator":"x"})"); },
       R"({"Operator":"x","operator":"x"})"},
      {"continue", [] { return Reencode<V1PodList>(R"({"continue":"tok","items":[]})"); },
       R"({"continue":"tok","items":[]})"},
      {"default and enum",
       [] { return Reencode<V1alpha1Parameter>(R"({"enum":["a","b"],"default":"a","name":"p"})"); },
       R"({"default":"a","enum":["a","b"],"name":"p"})"},
      {"default as free-form object",
       [] {
         return Reencode<CommonsPipelineInputField>(R"({"default":{"z":1,"a":null},"name":"p"})");
       },
       R"({"default":{"a":null,"z":1},"name":"p"})"},
      {"template",
       [] { return Reencode<V1alpha1LifecycleHook>(R"({"template":"t","expression":"e"})"); },
       R"({"expression":"e","template":"t"})"},
      {"long and short",
       [] { return Reencode<V1ArgoWorkflowsDescriptionStruct>(R"({"short":"s","long":"l"})"); },
       R"({"long":"l","short":"s"})"},
      {"private", [] { return Reencode<GithubRepository>(R"({"private":false})"); },
       R"({"private":false})"},
      {"public", [] { return Reencode<GitlabProject>(R"({"public":true})"); },
       R"({"public":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reencode(), c.want) << c.name;
  }
  EXPECT_EQ(Decode<V1ObjectMeta>(R"({"namespace":"ns"})").GetNamespace(), "ns");
  EXPECT_EQ(Decode<V1Toleration>(R"({"operator":"Exists"})").GetOperator(), "Exists");
  EXPECT_EQ(Decode<V1PodList>(R"({"continue":"tok"})").GetContinue(), "tok");
  EXPECT_EQ(Decode<V1alpha1Parameter>(R"({"enum":["a"]})").GetEnum(),
            std::vector<std::string>{"a"});
  EXPECT_EQ(Decode<V1ArgoWorkflowsDescriptionStruct>(R"({"long":"l"})").GetLong(), "l");
  EXPECT_FALSE(Decode<GithubRepository>(R"({"private":false})").GetPrivate());
  EXPECT_TRUE(Decode<GithubRepository>(R"({"private":false})").HasPrivate());
}

}  // namespace
}  // namespace sdk
