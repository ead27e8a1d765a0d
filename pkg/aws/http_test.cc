// The error of a call that got no answer names the method and the URL
// without its query: a presigned URL's query holds its signature and the
// caller's session token.
#include "pkg/aws/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/silent_listener.h"

namespace aws {
namespace {

TEST(CurlTransportTest, AFailedCallNamesTheUrlWithoutItsQuery) {
  testfixtures::SilentListener silent;
  const std::string base = "http://" + silent.HostPort();
  const struct {
    std::string method, url;
    bool cancelled;
    std::string want;
  } cases[] = {
      {"GET",
       base + "/bucket/key?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=5ec4e7&"
              "X-Amz-Security-Token=session-token",
       true, "GET " + base + "/bucket/key: request canceled"},
      {"POST", base + "/?Action=DescribeRegions&Version=2016-11-15", false,
       "POST " + base + "/: Timeout was reached"},
      {"GET", base + "/plain", true, "GET " + base + "/plain: request canceled"},
      {"GET", base + "/empty?", true, "GET " + base + "/empty: request canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HttpRequest request;
    request.method = c.method;
    request.url = c.url;
    CallLimits limits;
    limits.total_timeout = std::chrono::milliseconds(200);
    if (c.cancelled) limits.cancelled = [] { return true; };
    auto got = CurlTransport().Send(request, limits);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), "RequestError: send request failed\ncaused by: " + c.want);
  }
}

// The default streaming send hands a 2xx body to the sink and keeps it out
// of the answer; any other answer comes back whole, the sink untouched.
TEST(TransportTest, OnlyASuccessfulBodyIsStreamed) {
  struct Canned : Transport {
    int status = 200;
    errors::Result<HttpResponse> Send(const HttpRequest&, const CallLimits&) override {
      HttpResponse r;
      r.status = status;
      r.body = "body";
      return r;
    }
  };
  const struct {
    int status;
    bool streamed;
  } cases[] = {{199, false}, {200, true}, {299, true}, {300, false}, {404, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Canned transport;
    transport.status = c.status;
    std::string sunk;
    auto got = transport.SendStreaming({}, {}, [&](std::string_view piece) {
      sunk += piece;
      return true;
    });
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(sunk, c.streamed ? "body" : "");
    EXPECT_EQ(got->body, c.streamed ? "" : "body");
  }
  // A sink that stops makes the call an error.
  Canned transport;
  auto stopped = transport.SendStreaming({}, {}, [](std::string_view) { return false; });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().Message(), "RequestError: the body's reader stopped the call");
}

}  // namespace
}  // namespace aws
