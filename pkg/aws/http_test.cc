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

}  // namespace
}  // namespace aws
