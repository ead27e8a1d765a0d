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

// An error answer without a code or message of its own: the code is the
// status's word, and the message the body when it is short and holds no
// markup (less than 200 bytes, no "<"), else empty.
TEST(ErrorAnswerTest, WithoutCodeOrMessageTheStatusAndAShortBodySpeak) {
  std::string longest = "{\"x\":\"";
  longest.append(191, 'y').append("\"}");
  const std::string long_body = longest + " ";
  const struct {
    const char* service;
    int status;
    std::string body, want;
  } cases[] = {
      {"eks", 403, R"({"x":1})", "Forbidden: {\"x\":1}"}, {"eks", 404, "{}", "NotFound: {}"},
      {"eks", 400, longest, "BadRequest: " + longest},    {"eks", 400, long_body, "BadRequest: "},
      {"sts", 403, "<Other>no</Other>", "Forbidden: "},   {"sts", 409, "", "Conflict: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    HttpResponse resp;
    resp.status = c.status;
    resp.body = c.body;
    EXPECT_EQ(ParseError(c.service, resp).Message(),
              c.want + "\n\tstatus code: " + std::to_string(c.status) + ", request id: ");
  }
}

}  // namespace
}  // namespace aws
