#include "internal/infra/infra.h"

#include <gtest/gtest.h>

namespace internal::infra {
namespace {

TEST(CatalogueTest, KindsValidityAndClusters) {
  EXPECT_EQ(ResourceCatalogue().at("aws").size(), 13u);
  EXPECT_EQ(ResourceCatalogue().at("gcp").size(), 10u);
  EXPECT_EQ(ResourceCatalogue().at("aws").back(), "maria_db");
  struct Case {
    const char* kind;
    bool valid, cluster;
  };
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
  InfraDetail before = d;
  InfraEvent e = d.ToInfraEvent("created");
  EXPECT_EQ(
      ToJson(e),
      R"({"id":"i1","name":"prod-vpc","region":"us-east-1","resource_type":"vpc",)"
      R"("import_kind":"none","event_type":"created","environment_id":4,"organization_id":"o1"})");
  EXPECT_EQ(ToJson(d), ToJson(before));
  EXPECT_EQ(d.GetSanitizedName(), "prod-vpc");

  d.WorkflowRunID = "run-1";
  d.ResourceMeta = {{"k", 1}};
  auto back = InfraDetailFromJson(ToJson(d));
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(ToJson(*back), ToJson(d));
  EXPECT_FALSE(InfraDetailFromJson(R"({"environment_id":"x"})").ok());
}

}  // namespace
}  // namespace internal::infra
