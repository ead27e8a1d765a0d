// A fake platform API answering by route, for the end-to-end tests of the
// commands that make several calls.
//
//   Routes(api_, {{"GET /api/v1/environments?name=prod", Canned::Json("200 OK", "[...]")}});
//   ... run zel ...
//   EXPECT_EQ(Called(api_), (std::vector<std::string>{"GET /api/v1/environments?name=prod"}));
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/fake_server.h"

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

}  // namespace platform_e2e
