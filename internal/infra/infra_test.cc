/*
 * Pins the resource catalogue and the JSON form of the infrastructure records, including which
 * malformed texts are refused.
 */
#include "internal/infra/infra.h"

#include <gtest/gtest.h>

namespace internal::infra {
namespace {

TEST(CatalogueTest, KindsValidityAndClusters) {
  // The sizes are fixed on purpose of comparison, so adding a kind means updating these numbers.
  EXPECT_EQ(ResourceCatalogue().at("aws").size(), 13u);
  EXPECT_EQ(ResourceCatalogue().at("gcp").size(), 10u);
  EXPECT_EQ(ResourceCatalogue().at("aws").back(), "maria_db");
  struct Case {
    const char* kind;
    bool valid, cluster;
  };
  // Covers kinds in both lists ("kube"), kinds in one, and two that must fail: "EKS", as case
  // matters, and the empty string.
  for (const Case& c :
       {Case{"kube", true, true}, Case{"gke", true, true}, Case{"eks", true, true},
        Case{"rds", true, false}, Case{"mysql", true, false}, Case{"maria_db", true, false},
        Case{"redis", true, false}, Case{"elasticache_redis", true, false},
        Case{"EKS", false, false}, Case{"", false, false}}) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(IsValid(c.kind), c.valid);
    EXPECT_EQ(IsKubeCluster(c.kind), c.cluster);
  }
}

TEST(InfraDetailTest, EventsAndJson) {
  InfraDetail d;
  d.Id = "i1";
  d.Name = "prod-vpc";
  d.Region = "us-east-1";
  d.ResourceType = "vpc";
  d.ImportKind = "none";
  d.EnvironmentID = 4;
  d.OrganizationID = "o1";
  d.Action = "create";
  // Copied before the event is made, to show afterwards that making it left the record unchanged.
  InfraDetail before = d;
  InfraEvent e = d.ToInfraEvent("created");
  EXPECT_EQ(
      ToJson(e),
      R"({"id":"i1","name":"prod-vpc","region":"us-east-1","resource_type":"vpc",)"
      R"("import_kind":"none","event_type":"created","environment_id":4,"organization_id":"o1"})");
  EXPECT_EQ(ToJson(d), ToJson(before));
  EXPECT_EQ(d.GetSanitizedName(), "prod-vpc");

  // Fills the optional fields so that the round trip covers them with real values. Comparing the
  // two texts checks every written field at once.
  d.WorkflowRunID = "run-1";
  d.ResourceMeta = {{"k", 1}};
  auto back = InfraDetailFromJson(ToJson(d));
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(ToJson(*back), ToJson(d));
  // Null members are absent ones; a time's fraction keeps its first nine digits.
  auto nulls = InfraDetailFromJson(R"({"id":null,"environment_id":null,"resource_details":null,
      "workflow_run_id":null,"created_at":"2026-01-02T03:04:05.9876543219Z"})");
  ASSERT_TRUE(nulls.ok()) << nulls.error().Message();
  EXPECT_EQ(nulls->Id, "");
  EXPECT_EQ(nulls->EnvironmentID, 0u);
  EXPECT_FALSE(nulls->WorkflowRunID.has_value());
  // The tenth digit is cut, not rounded: rounding .9876543219 would give 987654322.
  EXPECT_EQ(timeutil::InUtc(nulls->CreatedAt).nanos, 987654321);
  // The first two texts are not JSON, the next two are JSON but not objects, and the rest each
  // hold one field with an unacceptable value.
  for (const char* text :
       {"", "not json", "[]", "null", R"({"environment_id":"x"})", R"({"environment_id":-1})",
        R"({"environment_id":4.5})", R"({"name":5})", R"({"resource_details":[1]})",
        R"({"created_at":"yesterday"})", R"({"workflow_run_id":7})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(InfraDetailFromJson(text).ok());
  }
}

}  // namespace
}  // namespace internal::infra
