/*
 * Exercises the client over real HTTP on the loopback interface, with a fake server that queues
 * canned answers or runs a handler. The tests check the request as the server received it, the
 * text of time stamps, how each kind of failure comes back, and which settings the environment can
 * change. Time stamps are checked through Body alone, so that test needs no server.
 */
#include "pkg/posthog/client.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <future>

#include "pkg/sdk/curl_http_client.h"
#include "tests/fake_server.h"

namespace posthog {
namespace {

using testfixtures::CannedResponse;
using testfixtures::FakeServer;

// Settings for a test server; the key is the one the request body is later checked for.
Settings At(const std::string& endpoint) {
  return {.endpoint = endpoint, .api_key = "phc_test", .deadline = std::chrono::milliseconds(1500)};
}

TEST(CaptureTest, SendsOneEventAsABatchOfOne) {
  FakeServer server;
  server.Enqueue(CannedResponse::Json("200 OK", R"({"status":1})"));
  // The extra slash is deliberate: the target checked below is "/batch/", which would be
  // "//batch/" if Capture did not trim the endpoint.
  Client client(At(server.BaseUrl() + "/"), std::make_shared<sdk::CurlHttpClient>());
  Event event{.distinct_id = "client-1",
              .name = "zel app kube deploy",
              .properties = {{"status", "success"}, {"args", nlohmann::json::array({"a"})}}};
  ASSERT_TRUE(client.Capture(event).ok());

  // Must hold before the first request is indexed; ASSERT stops the test here instead of reading
  // past the end.
  ASSERT_EQ(server.RequestCount(), 1u);
  auto req = server.Requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/batch/");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  auto body = nlohmann::json::parse(req.body);
  EXPECT_EQ(body["api_key"], "phc_test");
  ASSERT_EQ(body["batch"].size(), 1u);
  // A reference into the parsed body, so body has to outlive it.
  const auto& msg = body["batch"][0];
  EXPECT_EQ(msg["type"], "capture");
  EXPECT_EQ(msg["event"], "zel app kube deploy");
  EXPECT_EQ(msg["distinct_id"], "client-1");
  EXPECT_EQ(msg["properties"], event.properties);
  EXPECT_TRUE(msg["timestamp"].is_string());
}

// The event's time stamp is UTC to the millisecond, always three digits of
// it (cut, not rounded), whatever the nanoseconds past the second.
TEST(CaptureTest, TimeStampsHoldThreeDigitsOfMilliseconds) {
  // Nothing is sent to this address, as only Body is called.
  Client client(At("http://127.0.0.1:9"), std::make_shared<sdk::CurlHttpClient>());
  const int64_t second = 1704164645;  // 2024-01-02T03:04:05Z
  const struct {
    int64_t nanos;
    std::string want;
  } cases[] = {
      {0, "2024-01-02T03:04:05.000Z"},           {5'000'000, "2024-01-02T03:04:05.005Z"},
      {5'999'999, "2024-01-02T03:04:05.005Z"},   {50'000'000, "2024-01-02T03:04:05.050Z"},
      {999'999'999, "2024-01-02T03:04:05.999Z"}, {999'999, "2024-01-02T03:04:05.000Z"},
  };
  // The pairs sit on both sides of a cut: 999999 ns stays at .000, and 999999999 ns stays at .999
  // instead of carrying into the next second.
  for (const auto& c : cases) {
    Event event{
        .distinct_id = "x", .name = "zel", .timestamp = timeutil::FromUnix(second, c.nanos)};
    auto body = nlohmann::json::parse(client.Body(event));
    EXPECT_EQ(body["batch"][0]["timestamp"], c.want) << c.nanos;
  }
}

TEST(CaptureTest, FailuresAreReportedNotThrownOrHung) {
  FakeServer refusing;
  refusing.Enqueue(CannedResponse::Json("500 Internal Server Error", "{}"));
  Client failing(At(refusing.BaseUrl()), std::make_shared<sdk::CurlHttpClient>());
  EXPECT_FALSE(failing.Capture({.distinct_id = "x", .name = "zel"}).ok());
  // Every 2xx status is a delivery, the first 3xx is not.
  for (const char* status : {"299 Fine", "300 Multiple Choices"}) {
    FakeServer server;
    server.Enqueue(CannedResponse::Json(status, "{}"));
    Client client(At(server.BaseUrl()), std::make_shared<sdk::CurlHttpClient>());
    auto st = client.Capture({.distinct_id = "x", .name = "zel"});
    // "299 Fine" must succeed; "300 Multiple Choices" must fail with the whole status text in its
    // message.
    if (status[0] == '2') {
      EXPECT_TRUE(st.ok()) << st.error().Message();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().Message(), std::string("analytics service answered ") + status);
    }
  }

  // A service that never answers: the wait is abandoned.
  FakeServer silent;
  // Holds the server's answer back until the client has given up. The handler keeps its own copy
  // of the shared future.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  silent.SetHandler([released](const testfixtures::RecordedRequest&) {
    released.wait();
    return CannedResponse::Json("200 OK", "{}");
  });
  Client waiting(At(silent.BaseUrl()), std::make_shared<sdk::CurlHttpClient>());
  auto st = waiting.Capture({.distinct_id = "x", .name = "zel"});
  // Set only after Capture has returned, so the 200 cannot arrive within the deadline, and before
  // the assertions, so a failing one does not leave the handler waiting.
  release.set_value();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "analytics service did not answer in time");

  int port;
  {
    // Binding to port 0 lets the system choose a free port. The acceptor closes at the end of the
    // block, leaving a port where a connection should be refused.
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  Client unreachable(At("http://127.0.0.1:" + std::to_string(port)),
                     std::make_shared<sdk::CurlHttpClient>());
  EXPECT_FALSE(unreachable.Capture({.distinct_id = "x", .name = "zel"}).ok());

  // An empty endpoint fails before any request is built.
  Client nowhere(At(""), std::make_shared<sdk::CurlHttpClient>());
  EXPECT_FALSE(nowhere.Capture({.distinct_id = "x", .name = "zel"}).ok());
}

TEST(SettingsTest, EnvironmentReplacesTheEndpoint) {
  // The baseline the other two are compared with, so the test does not depend on the values built
  // in.
  Settings built = DefaultSettings(config::MapEnvironment());
  Settings replaced = DefaultSettings(config::MapEnvironment(
      std::map<std::string, std::string>{{"ZEL_ANALYTICS_ENDPOINT", "http://127.0.0.1:9"}}));
  // A variable that is set but empty counts as unset, so the built-in endpoint stays.
  Settings empty = DefaultSettings(
      config::MapEnvironment(std::map<std::string, std::string>{{"ZEL_ANALYTICS_ENDPOINT", ""}}));
  EXPECT_EQ(replaced.endpoint, "http://127.0.0.1:9");
  EXPECT_EQ(replaced.api_key, built.api_key);
  EXPECT_EQ(empty.endpoint, built.endpoint);
}

}  // namespace
}  // namespace posthog
