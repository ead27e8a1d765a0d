// Helpers of the end-to-end tests of the commands that make several platform
// calls: a fake API answering by route, file modes, and checks that a secret
// stays out of a run's output and usage events.
//
//   Routes(api_, {{"GET /api/v1/environments?name=prod", Canned::Json("200 OK", "[...]")}});
//   ... run zel ...
//   EXPECT_EQ(Called(api_), (std::vector<std::string>{"GET /api/v1/environments?name=prod"}));
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "tests/fake_server.h"
#include "tests/process_runner.h"

namespace platform_e2e {

/// "METHOD target" of a request, the target with its query as sent.
inline std::string RouteOf(const testfixtures::RecordedRequest& r) {
  return r.method + " " + r.target;
}

/// Answers each request whose route is listed with its response, any other
/// with 404 and {"error":"no route"}.
inline void Routes(testfixtures::FakeServer& api,
                   std::map<std::string, testfixtures::CannedResponse> routes) {
  api.SetHandler([routes = std::move(routes)](const testfixtures::RecordedRequest& r) {
    auto it = routes.find(RouteOf(r));
    if (it != routes.end()) return it->second;
    return testfixtures::CannedResponse::Json("404 Not Found", R"({"error":"no route"})");
  });
}

/// The routes of the requests the server received, in order.
inline std::vector<std::string> Called(const testfixtures::FakeServer& api) {
  std::vector<std::string> called;
  for (const auto& r : api.Requests()) called.push_back(RouteOf(r));
  return called;
}

/// The first request on `route`; an empty record when there was none.
inline testfixtures::RecordedRequest RequestOn(const testfixtures::FakeServer& api,
                                               const std::string& route) {
  for (const auto& r : api.Requests()) {
    if (RouteOf(r) == route) return r;
  }
  return {};
}

/// The permission bits of `path`, or -1 when it cannot be read.
inline int ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

/// Expects `secret` in neither output of `r` nor any request `analytics`
/// received.
inline void ExpectKeptOut(const std::string& secret, const testfixtures::ProcessResult& r,
                          const testfixtures::FakeServer& analytics) {
  EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
  for (const auto& req : analytics.Requests()) {
    EXPECT_EQ(req.body.find(secret), std::string::npos) << req.body;
  }
}

}  // namespace platform_e2e
