// Paging bounds of the client against a loopback EKS stand-in: a service
// that goes round in a loop of tokens, or never stops handing out new ones,
// ends the listing with an error instead of calling for ever.
#include "pkg/aws/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pkg/aws/errors.h"
#include "tests/fake_server.h"

namespace aws {
namespace {

using namespace std::chrono_literals;
using testfixtures::CannedResponse;
using testfixtures::FakeServer;
using testfixtures::RecordedRequest;

// The token a ListClusters request carries ("" on the first page).
std::string SentToken(const RecordedRequest& r) {
  std::string q = r.Query();
  auto at = q.find("nextToken=");
  if (at == std::string::npos) return "";
  return q.substr(at + 10, q.find('&', at) - at - 10);
}

TEST(PagingTest, LoopsAndEndlessListingsEndWithAnError) {
  struct Case {
    const char* name;
    // The next token the stand-in hands out after the one it was sent.
    std::string (*next)(const std::string& sent);
    PagingLimits limits;
    std::chrono::milliseconds delay;
    bool ok;
    size_t calls;         // requests made (0: not checked)
    const char* message;  // part of the error
  } cases[] = {
      {"no token ends it", [](const std::string&) { return std::string(); }, {}, 0ms, true, 1, ""},
      {"three pages",
       [](const std::string& s) {
         return std::string(s.empty() ? "t1" : s == "t1" ? "t2" : "");
       },
       {},
       0ms,
       true,
       3,
       ""},
      {"three pages at a cap of three",
       [](const std::string& s) {
         return std::string(s.empty() ? "t1" : s == "t1" ? "t2" : "");
       },
       {.max_pages = 3},
       0ms,
       true,
       3,
       ""},
      {"four pages at a cap of three",
       [](const std::string& s) {
         return std::string(s.empty() ? "t1" : s == "t1" ? "t2" : s == "t2" ? "t3" : "");
       },
       {.max_pages = 3},
       0ms,
       false,
       3,
       "paging of eks ListClusters stopped: more than 3 pages"},
      {"the token sent, handed back, ends it",
       [](const std::string& s) { return std::string(s.empty() ? "t1" : "t1"); },
       {},
       0ms,
       true,
       2,
       ""},
      {"two tokens in turn",
       [](const std::string& s) { return std::string(s == "a" ? "b" : "a"); },
       {},
       0ms,
       false,
       3,
       "paging of eks ListClusters stopped: page 3 repeats the paging token of an earlier page"},
      {"a longer loop",
       [](const std::string& s) {
         return std::string(s.empty() ? "a" : s == "a" ? "b" : s == "b" ? "c" : "a");
       },
       {},
       0ms,
       false,
       4,
       "repeats the paging token of an earlier page"},
      {"new tokens for ever, page cap",
       [](const std::string& s) { return s + "x"; },
       {.max_pages = 40},
       0ms,
       false,
       40,
       "paging of eks ListClusters stopped: more than 40 pages"},
      {"new tokens for ever, time limit",
       [](const std::string& s) { return s + "x"; },
       {.max_pages = 100000, .max_time = 300ms},
       20ms,
       false,
       0,
       "paging of eks ListClusters stopped: the listing took longer than 300 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer fake;
    fake.SetHandler([&](const RecordedRequest& r) {
      std::this_thread::sleep_for(c.delay);
      std::string next = c.next(SentToken(r));
      std::string body = R"({"clusters":["c)" + std::to_string(fake.RequestCount()) + R"("])";
      if (!next.empty()) body += R"(,"nextToken":")" + next + R"(")";
      return CannedResponse::Json("200 OK", body + "}");
    });
    Config cfg;
    cfg.region = "us-east-1";
    cfg.credentials = {"AKIDTEST", "secret", ""};
    cfg.endpoint_override = fake.BaseUrl();
    cfg.paging = c.limits;
    Client eks("eks", cfg);
    auto start = std::chrono::steady_clock::now();
    auto all = eks.CallAll("ListClusters");
    auto took = std::chrono::steady_clock::now() - start;
    if (c.calls) {
      EXPECT_EQ(fake.RequestCount(), c.calls);
    }
    if (c.ok) {
      ASSERT_TRUE(all.ok()) << all.error().Message();
      EXPECT_EQ((*all)["Clusters"].size(), c.calls);
      EXPECT_TRUE((*all)["NextToken"].is_null());
      continue;
    }
    ASSERT_FALSE(all.ok());
    EXPECT_NE(all.error().Message().find(c.message), std::string::npos) << all.error().Message();
    EXPECT_LT(took, 10s);
  }
}

// A throttled call (by its status 429 or its error code) and a fault of the
// service (5xx) are tried again, up to `max_attempts` calls in all; any other
// answer is the caller's error at once.
TEST(RetryTest, OnlyThrottlesAndServiceFaultsAreTriedAgain) {
  struct Case {
    const char* name;
    const char* status;
    const char* body;
    int max_attempts;
    size_t calls;
    const char* code;  // the error's code, "" when the call succeeds
  } cases[] = {
      {"throttled by its code", "400 Bad Request", R"({"__type":"TooManyRequestsException"})", 3, 2,
       ""},
      {"throttled by its status", "429 Too Many Requests", R"({"__type":"Busy"})", 3, 3, "Busy"},
      {"service fault", "500 Internal Server Error", R"({"__type":"ServerException"})", 3, 3,
       "ServerException"},
      {"one attempt only", "503 Service Unavailable", R"({"__type":"ServiceUnavailable"})", 1, 1,
       "ServiceUnavailable"},
      {"below the faults", "499 Client Closed", R"({"__type":"ClientClosed"})", 3, 1,
       "ClientClosed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer fake;
    fake.SetHandler([&](const RecordedRequest&) {
      // The throttle by code gives way on the second call.
      if (c.code[0] == '\0' && fake.RequestCount() > 1) {
        return CannedResponse::Json("200 OK", R"({"clusters":["c1"]})");
      }
      return CannedResponse::Json(c.status, c.body);
    });
    Config cfg;
    cfg.region = "us-east-1";
    cfg.credentials = {"AKIDTEST", "secret", ""};
    cfg.endpoint_override = fake.BaseUrl();
    cfg.max_attempts = c.max_attempts;
    auto out = Client("eks", cfg).Call("ListClusters");
    EXPECT_EQ(fake.RequestCount(), c.calls);
    if (c.code[0] == '\0') {
      ASSERT_TRUE(out.ok()) << out.error().Message();
      EXPECT_EQ((*out)["Clusters"], Json::array({"c1"}));
      continue;
    }
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(ErrorCode(out.error()), c.code) << out.error().Message();
  }
  // The caller's error comes at once; its message names the service's code
  // and text, then the status.
  FakeServer fake;
  fake.Enqueue(CannedResponse::Json(
      "400 Bad Request", R"({"__type":"InvalidParameterException","message":"bad name"})"));
  Config cfg;
  cfg.region = "us-east-1";
  cfg.credentials = {"AKIDTEST", "secret", ""};
  cfg.endpoint_override = fake.BaseUrl();
  auto out = Client("eks", cfg).Call("ListClusters");
  EXPECT_EQ(fake.RequestCount(), 1u);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message().rfind(
                "InvalidParameterException: bad name\n\tstatus code: 400, request id: ", 0),
            0u)
      << out.error().Message();
}

}  // namespace
}  // namespace aws
