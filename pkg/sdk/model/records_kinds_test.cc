// Value kinds of the generated records beyond text, numbers and flags: maps of
// records, of byte lists, of flags and of numbers with their three states,
// 32-bit floats, lists of free-form objects and records that hold themselves.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "pkg/sdk/model/records_chart_helm.h"
#include "pkg/sdk/model/records_cloud_aws_catalogue.h"
#include "pkg/sdk/model/records_commons_kube_resources.h"
#include "pkg/sdk/model/records_k8s_claim.h"
#include "pkg/sdk/model/records_k8s_quantity_helm.h"
#include "pkg/sdk/model/records_platform_app_details.h"
#include "pkg/sdk/model/records_scm_github_commit.h"
#include "pkg/sdk/model/records_scm_github_repository.h"
#include "tests/sdk/records_test_helpers.h"
#include "pkg/sdk/model/records_workflow_node_status.h"
#include "pkg/sdk/model/records_workflow_spec.h"

namespace sdk {
namespace {

using records_test::Decode;
using records_test::Encode;
using records_test::Reencode;

struct KindCase {
  const char* name;
  std::function<std::string()> reencode;
  const char* want;
};

TEST(RecordsKinds, MapsRoundTrip) {
  const KindCase cases[] = {
      // Quantities are objects inside the map; a quantity text empties the holder.
      {"map of quantities",
       [] {
         return Reencode<V1ResourceRequirements>(R"({"limits":{"cpu":{"Format":"DecimalSI"}}})");
       },
       R"({"limits":{"cpu":{"Format":"DecimalSI"}}})"},
      {"quantity text in map",
       [] {
         return Reencode<V1ResourceRequirements>(
             R"({"requests":{"memory":"1Gi"},"limits":{"cpu":{}},"x":1})");
       },
       R"({"x":1})"},
      {"null quantity",
       [] { return Reencode<V1ResourceRequirements>(R"({"limits":{"cpu":null}})"); },
       R"({"limits":{"cpu":{}}})"},
      {"map of records",
       [] {
         return Reencode<V1alpha1WorkflowStatus>(
             R"({"nodes":{"b":{"phase":"Running"},"a":{"id":"a","zz":1}}})");
       },
       R"({"nodes":{"a":{"id":"a","zz":1},"b":{"phase":"Running"}}})"},
      // Byte data per key: numbers, not limited to bytes; text fails the holder.
      {"map of byte lists",
       [] {
         return Reencode<V1SecretStruct>(R"({"Data":{"k":[104,105,-1,300],"e":[]},"Name":"s"})");
       },
       R"({"Data":{"e":[],"k":[104,105,-1,300]},"Name":"s"})"},
      {"null in map of byte lists",
       [] { return Reencode<V1SecretStruct>(R"({"Data":{"k":null}})"); }, R"({"Data":{"k":null}})"},
      {"null in map of byte lists, lower case",
       [] { return Reencode<CommonsSecretStruct>(R"({"data":{"k":null,"j":[1]}})"); },
       R"({"data":{"j":[1],"k":null}})"},
      {"base64 in map of byte lists",
       [] { return Reencode<CommonsSecretStruct>(R"({"data":{"k":"aGk="},"name":"s"})"); },
       R"({})"},
      // Null entries of maps of flags and numbers take the zero of their kind.
      {"map of flags",
       [] { return Reencode<GithubRepository>(R"({"permissions":{"pull":null,"admin":true}})"); },
       R"({"permissions":{"admin":true,"pull":false}})"},
      {"map of int32",
       [] {
         return Reencode<V1alpha1NodeStatus>(R"({"resourcesDuration":{"memory":null,"cpu":5}})");
       },
       R"({"resourcesDuration":{"cpu":5,"memory":0}})"},
      {"fraction in map of int32",
       [] {
         return Reencode<V1alpha1NodeStatus>(R"({"resourcesDuration":{"cpu":60.0},"phase":"p"})");
       },
       R"({})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reencode(), c.want) << c.name;
  }
}

TEST(RecordsKinds, MapsHaveThreeStates) {
  V1ResourceRequirements unset;
  V1ResourceRequirements absent;
  absent.SetRequests(std::nullopt);
  V1ResourceRequirements empty;
  empty.SetRequests(std::map<std::string, ResourceQuantity>{});

  EXPECT_FALSE(unset.HasRequests());
  EXPECT_TRUE(absent.HasRequests());
  EXPECT_TRUE(empty.HasRequests());
  EXPECT_EQ(Encode(unset), "{}");
  EXPECT_EQ(Encode(absent), R"({"requests":null})");
  EXPECT_EQ(Encode(empty), R"({"requests":{}})");
  // What an absent map writes reads back as unset; an empty map stays set.
  EXPECT_FALSE(Decode<V1ResourceRequirements>(Encode(absent)).HasRequests());
  EXPECT_TRUE(Decode<V1ResourceRequirements>(Encode(empty)).HasRequests());

  CommonsSecretStruct secret;
  secret.SetData(std::nullopt);
  EXPECT_EQ(Encode(secret), R"({"data":null})");
}

TEST(RecordsKinds, Float32ReadsAndWritesSinglePrecision) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"0.1", "0.1"},
      {"19.99", "19.99"},
      {"1234567.891", "1234567.9"},
      {"16777217", "16777216"},
      {"0.000001", "0.000001"},
      {"0.0000001", "1e-7"},
      {"1e20", "100000000000000000000"},
      {"1e21", "1e+21"},
      {"1e-50", "0"},
      {"3.4028235e38", "3.4028235e+38"},
      {"-2.5", "-2.5"},
  };
  for (const auto& c : cases) {
    std::string in = std::string(R"({"RecurringChargeAmount":)") + c.in + "}";
    std::string want = std::string(R"({"RecurringChargeAmount":)") + c.out + "}";
    EXPECT_EQ(Reencode<ElasticacheRecurringCharge>(in), want) << c.in;
  }
  auto offering =
      Decode<ModelsReservedCacheNodesOffering>(R"({"FixedPrice":0.1,"UsagePrice":16777217})");
  EXPECT_EQ(offering.GetFixedPrice(), 0.1f);
  EXPECT_EQ(offering.GetUsagePrice(), 16777216.0f);
  // Two texts that read as the same double (the midpoint between 1 and the next
  // float) each round from their own digits.
  EXPECT_EQ(Reencode<ModelsReservedCacheNodesOffering>(
                R"({"UsagePrice":1.00000005960464477539062499999,)"
                R"("FixedPrice":1.00000005960464477539062500001})"),
            R"({"FixedPrice":1.0000001,"UsagePrice":1})");

  // Beyond single precision: the first pass fails and reports nothing; beyond
  // double precision: the decoder reports an error and the record keeps its values.
  ModelsReservedCacheNodesOffering r;
  r.SetCacheNodeType("cache.t3.micro");
  ASSERT_TRUE(r.UnmarshalJSON(R"({"FixedPrice":3.5e38,"CacheNodeType":"x","y":1})").ok());
  EXPECT_EQ(r.GetCacheNodeType(), "cache.t3.micro");
  EXPECT_FALSE(r.HasFixedPrice());
  EXPECT_EQ(Encode(r), R"({"CacheNodeType":"cache.t3.micro","y":1})");
  EXPECT_FALSE(r.UnmarshalJSON(R"({"UsagePrice":1e400})").ok());
  EXPECT_EQ(Encode(r), R"({"CacheNodeType":"cache.t3.micro","y":1})");
}

TEST(RecordsKinds, ListOfFreeFormObjectsKeepsNullElements) {
  EXPECT_EQ(Reencode<ChartDependency>(R"({"import-values":[null,{"b":2,"a":1}]})"),
            R"({"import-values":[null,{"a":1,"b":2}]})");
  // Anything but an object or null among them fails the record's first pass.
  EXPECT_EQ(Reencode<ChartDependency>(R"({"import-values":["x"],"name":"n"})"), "{}");
}

TEST(RecordsKinds, RecordsThatHoldThemselves) {
  const KindCase cases[] = {
      {"commit parents",
       [] {
         return Reencode<GithubCommit>(
             R"({"sha":"c","parents":[{"sha":"b","parents":[{"sha":"a"}]}]})");
       },
       R"({"parents":[{"parents":[{"sha":"a"}],"sha":"b"}],"sha":"c"})"},
      {"repository nesting",
       [] {
         return Reencode<GithubRepository>(
             R"({"name":"r","parent":{"source":{"template_repository":{"name":"t","x":1}}}})");
       },
       R"({"name":"r","parent":{"source":{"template_repository":{"name":"t","x":1}}}})"},
      // A wrong member deep inside empties only the repository that declares it.
      {"wrong member in parent",
       [] {
         return Reencode<GithubRepository>(
             R"({"name":"r","parent":{"forks_count":"3","name":"p","y":2}})");
       },
       R"({"name":"r","parent":{"y":2}})"},
      {"null parent", [] { return Reencode<GithubCommit>(R"({"parents":[null],"sha":"c"})"); },
       R"({"parents":[{}],"sha":"c"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reencode(), c.want) << c.name;
  }
  auto commit =
      Decode<GithubCommit>(R"({"sha":"c","parents":[{"sha":"b","parents":[{"sha":"a"}]}]})");
  ASSERT_EQ(commit.GetParents().size(), 1u);
  ASSERT_EQ(commit.GetParents()[0].GetParents().size(), 1u);
  EXPECT_EQ(commit.GetParents()[0].GetParents()[0].GetSha(), "a");
  auto repo = Decode<GithubRepository>(R"({"parent":{"parent":{"name":"g"}}})");
  EXPECT_EQ(repo.GetParent().GetParent().GetName(), "g");
  EXPECT_FALSE(repo.GetParent().GetParent().HasParent());
}

}  // namespace
}  // namespace sdk
