/*
 * Runs the look-ups against a test API with canned answers and counts the requests to tell memo
 * hits from real calls. The count runs on through a whole test, also after Serve has changed the
 * answers, so later expectations include earlier requests.
 */
#include "pkg/cli/platform_lookups.h"

#include "tests/platform_test_fixture.h"

namespace cli {
namespace {

class LookupsTest : public testfixtures::PlatformTest {
 protected:
  // The look-ups obtain their client through the OpenAPI set-up, so it is made ready before each
  // test.
  void SetUp() override {
    PlatformTest::SetUp();
    InitializeTessaryClientForOpenApi(state_);
  }
  // Answers by path (and, for registries, by region header) and counts them.
  void Serve(std::map<std::string, std::string> bodies) {
    // The handler keeps its own copy of `bodies` because it is called after Serve has returned. It
    // matches the path without the query, and a path not listed answers 404, which makes the
    // look-up fail.
    api_.SetHandler([bodies](const testfixtures::RecordedRequest& r) {
      auto it = bodies.find(r.Path());
      if (it == bodies.end()) return Canned::Json("404 Not Found", R"({"error":"no route"})");
      return Canned::Json("200 OK", it->second);
    });
  }
};

TEST_F(LookupsTest, EnvironmentsAreAskedOnceAndUnknownNamesStoreNothing) {
  // Two records share the name, so the id 7 expected below shows that the first one is taken.
  Serve({{"/api/v1/environments", R"([{"id":7,"name":"prod"},{"id":8,"name":"prod"}])"}});
  auto first = GetEnvironmentInfo(platform_, "prod");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->GetId(), 7);
  auto second = GetEnvironmentInfo(platform_, "prod");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(api_.RequestCount(), 1u);
  EXPECT_TRUE(log_.Has("Returning cached environment data."));
  EXPECT_EQ(api_.Requests()[0].target, "/api/v1/environments?name=prod");

  Serve({{"/api/v1/environments", "[]"}});
  for (int i = 0; i < 2; ++i) {
    auto missing = GetEnvironmentInfo(platform_, "dev");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().Message(), "failed to find environment with name : dev");
  }
  // One request for "prod", whose second call was a memo hit, and two for "dev" make three.
  EXPECT_EQ(api_.RequestCount(), 3u);  // a failure is asked again
}

TEST_F(LookupsTest, ClustersByExactNameAndNotMemoised) {
  Serve({{"/api/v1/kube/clusters", R"([{"id":"c-a","name":"a"},{"id":"c-b","name":"b"}])"}});
  auto b = GetClusterInfo(platform_, 42, "b");
  ASSERT_TRUE(b.ok()) << b.error().Message();
  EXPECT_EQ(b->GetId(), "c-b");
  EXPECT_EQ(api_.Requests()[0].Header("environment-id"), "42");
  // Differs from "b" only in case. It also brings the count to two, although the first request had
  // already fetched the same list.
  EXPECT_FALSE(GetClusterInfo(platform_, 42, "B").ok());
  EXPECT_EQ(api_.RequestCount(), 2u);
}

TEST_F(LookupsTest, RegistriesAreKeyedByEnvironmentRegionAndName) {
  // "other" stands first to show that names are compared, and the second "web" has no id, so "r1"
  // proves the first match wins.
  Serve({{"/api/v1/registries", R"([{"name":"other"},{"name":"web","id":"r1"},{"name":"web"}])"}});
  // The third call repeats the first region and is a hit, so three calls make two requests.
  for (const char* region : {"us-east-1", "eu-west-1", "us-east-1"}) {
    auto got = GetContainerRegistryInfo(platform_, 3, "c-9", "prod", region, "web");
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->GetId(), "r1");
  }
  EXPECT_EQ(api_.RequestCount(), 2u);
  EXPECT_EQ(api_.Requests()[0].Header("cluster-id"), "c-9");
  EXPECT_TRUE(log_.Has("Returning cached registry data."));
  auto missing = GetContainerRegistryInfo(platform_, 3, "c-9", "prod", "x", "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "failed to find container registry with name : none");
}

TEST_F(LookupsTest, IntegrationsAndTemporaryCredentials) {
  Serve({{"/api/v1/cloud/integrations", R"([{"cloud_entity_id":"123","id":"i-1"}])"},
         {"/api/v1/cloud/integrations/-/temporary-credentials",
          R"({"cloud_access_key":"AK","cloud_access_token":"SK","provider":"aws"})"}});
  auto integration = GetCloudIntegration(platform_, "aws", "123");
  ASSERT_TRUE(integration.ok()) << integration.error().Message();
  // The entity comes before the provider here although the look-up sets them the other way round.
  EXPECT_EQ(api_.Requests()[0].target,
            "/api/v1/cloud/integrations?cloud_entity=123&cloud_provider=aws");
  ASSERT_TRUE(GetCloudIntegration(platform_, "aws", "123").ok());
  EXPECT_EQ(api_.RequestCount(), 1u);

  // The repeated "eu-west-1" is a hit; with the integration request before it, the total is three.
  for (const char* region : {"us-east-1", "eu-west-1", "eu-west-1"}) {
    auto creds = FetchTemporaryAwsCliCredentials(platform_, region);
    ASSERT_TRUE(creds.ok()) << creds.error().Message();
    EXPECT_EQ(creds->GetCloudAccessKey(), "AK");
  }
  // Two regions, two requests with the same parameters.
  ASSERT_EQ(api_.RequestCount(), 3u);
  EXPECT_EQ(api_.Requests()[1].target, api_.Requests()[2].target);
  EXPECT_EQ(api_.Requests()[1].target,
            "/api/v1/cloud/integrations/-/temporary-credentials?cloud_provider=aws");
  EXPECT_TRUE(log_.Has("Returning cached aws cli configuration data."));

  Serve({{"/api/v1/cloud/integrations", "[]"}});
  // A new entity is needed: "123" would still be answered from the memo and never see the empty
  // list.
  auto none = GetCloudIntegration(platform_, "aws", "999");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "failed to find cloud integration for 999");
}

}  // namespace
}  // namespace cli
