// REST requests: each input member goes where its location says (path,
// query), and only members without a location make a JSON body.
#include <gtest/gtest.h>

#include "pkg/aws/protocol.h"

namespace aws {
namespace {

TEST(RestRequestTest, OnlyMembersWithoutALocationMakeABody) {
  const std::string endpoint = "https://api.example";
  const struct {
    const char* service;
    const char* action;
    Json input;
    std::string url, body, content_type;
  } cases[] = {
      {"eks", "DescribeCluster", {{"Name", "c1"}}, endpoint + "/clusters/c1", "", ""},
      {"es",
       "ListDomainNames",
       {{"EngineType", "OpenSearch"}},
       endpoint + "/2015-01-01/domain?engineType=OpenSearch",
       "",
       ""},
      {"es",
       "DescribeElasticsearchDomains",
       {{"DomainNames", {"d1"}}},
       endpoint + "/2015-01-01/es/domain-info",
       R"({"DomainNames":["d1"]})",
       "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    auto req = SerializeRequest(c.service, c.action, c.input, endpoint, false);
    ASSERT_TRUE(req.ok()) << req.error().Message();
    EXPECT_EQ(req->url, c.url);
    EXPECT_EQ(req->body, c.body);
    EXPECT_EQ(req->Header("Content-Type"), c.content_type);
  }
}

}  // namespace
}  // namespace aws
