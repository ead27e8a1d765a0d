/*
 * Sends a GET and then a POST through one `RestClient` to a recording server and checks the
 * headers that arrive.
 */
#include "pkg/cli/rest_client.h"

#include <gtest/gtest.h>

#include "tests/fake_server.h"

namespace cli {
namespace {

using testfixtures::CannedResponse;
using testfixtures::RecordedRequest;

// A header set again under another case replaces the first, and the layer's
// own "User-Agent" and JSON "Content-Type" replace defaults of those names:
// no name goes out twice.
TEST(RestClientTest, HeaderNamesAreSetWithoutRegardToCase) {
  testfixtures::FakeServer server;
  server.SetHandler([](const RecordedRequest&) { return CannedResponse::Json("200 OK", "{}"); });
  RestClient rest;
  // With both slashes dropped from the base, the target recorded below is "/a" and not "///a".
  rest.SetBaseURL(server.BaseUrl() + "//");
  rest.SetHeader("authorization", "first");
  rest.SetHeader("Authorization", "second");
  rest.SetHeader("content-type", "text/plain");
  rest.SetHeader("Content-Type", "application/xml");
  rest.SetHeader("USER-AGENT", "someone");
  rest.SetHeader("X-Other", "kept");

  auto get = rest.Do("GET", "/a");
  ASSERT_TRUE(get.ok()) << get.error().Message();
  RecordedRequest plain = server.Requests().back();
  EXPECT_EQ(plain.target, "/a");
  // Comparing the whole list of values catches a header sent twice as well as a wrong value.
  EXPECT_EQ(plain.HeaderValues("Authorization"), std::vector<std::string>{"second"});
  // Without a JSON body the caller's own content type goes out, in its latest value.
  EXPECT_EQ(plain.HeaderValues("Content-Type"), std::vector<std::string>{"application/xml"});
  EXPECT_EQ(plain.HeaderValues("User-Agent"), std::vector<std::string>{"zel"});
  EXPECT_EQ(plain.HeaderValues("X-Other"), std::vector<std::string>{"kept"});

  auto post = rest.Do("POST", "/b", {}, std::string("{}"));
  ASSERT_TRUE(post.ok()) << post.error().Message();
  RecordedRequest json = server.Requests().back();
  // For this call alone "application/json" takes the place of the stored "application/xml";
  // "Authorization" is still sent, since both calls start from the same stored headers.
  EXPECT_EQ(json.HeaderValues("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(json.HeaderValues("Authorization"), std::vector<std::string>{"second"});
  EXPECT_EQ(json.body, "{}");
}

}  // namespace
}  // namespace cli
