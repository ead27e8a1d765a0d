// A request that runs past the deadline ends with the error Go's HTTP client
// gives one whose context ran out: the method as Go writes it, the URL
// quoted.
#include "pkg/sdk/deadline_http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace sdk {
namespace {

using namespace std::chrono_literals;

// Answers once the request's context is cancelled, or at once when `wait`
// is false; counts the requests.
class Inner : public HttpClient {
 public:
  bool wait = true;
  int calls = 0;
  errors::Result<HttpResponse> Do(const HttpRequest& request) override {
    ++calls;
    while (wait && !(request.context && request.context->Cancelled())) {
      std::this_thread::sleep_for(1ms);
    }
    if (wait) return errors::Error("the inner client's own error");
    HttpResponse r;
    r.status_code = 200;
    r.status = "200 OK";
    return r;
  }
};

TEST(DeadlineHttpClientTest, PastTheDeadlineTheErrorIsGos) {
  const struct {
    std::string method, url, want;
  } cases[] = {
      {"POST", "https://x/batch/", R"(Post "https://x/batch/": context deadline exceeded)"},
      {"", "https://x/a?b=c", R"(Get "https://x/a?b=c": context deadline exceeded)"},
      {"DELETE", "http://h/\"q\"", R"(Delete "http://h/\"q\"": context deadline exceeded)"},
      {"x", "https://x/", R"(x "https://x/": context deadline exceeded)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto inner = std::make_shared<Inner>();
    DeadlineHttpClient bounded(inner, std::chrono::steady_clock::now() + 20ms);
    HttpRequest request;
    request.method = c.method;
    request.url = c.url;
    auto got = bounded.Do(request);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
    EXPECT_TRUE(IsDeadlineExceeded(got.error()));
    EXPECT_EQ(inner->calls, 1);
  }
}

// In time, and once disarmed, the inner client's answer or error is the
// caller's as it stands.
TEST(DeadlineHttpClientTest, InTimeTheInnerAnswerPasses) {
  auto inner = std::make_shared<Inner>();
  inner->wait = false;
  DeadlineHttpClient bounded(inner, std::chrono::steady_clock::now() + 1h);
  HttpRequest request;
  request.method = "GET";
  request.url = "https://x/";
  auto got = bounded.Do(request);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->status_code, 200);

  // A deadline already past: disarmed, the inner client is not bounded.
  auto waiting = std::make_shared<Inner>();
  waiting->wait = false;
  DeadlineHttpClient past(waiting, std::chrono::steady_clock::now() - 1s);
  past.Disarm();
  auto passed = past.Do(request);
  ASSERT_TRUE(passed.ok()) << passed.error().Message();
  EXPECT_EQ(waiting->calls, 1);
  EXPECT_FALSE(IsDeadlineExceeded(errors::Error("context deadline exceeded")));
}

}  // namespace
}  // namespace sdk
