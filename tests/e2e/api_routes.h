// A platform fake answering by route: "METHOD /path" (query left out) to a
// canned answer or a WebSocket script; any other request gets a 404 with a
// JSON error body.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/e2e/platform_fixture.h"
#include "tests/ws_fake_server.h"

namespace platform_e2e {

/// An environment record with its required members.
inline std::string EnvironmentJson(int id, const std::string& name) {
  return R"({"cloud_integration_id":"ci","cloud_provider":"aws","created_at":"t","id":)" +
         std::to_string(id) + R"(,"is_operational":true,"name":")" + name +
         R"(","organization_id":"o","updated_at":"t"})";
}

class RoutedE2e : public PlatformE2e {
 protected:
  // The API's handler reads the routes below, which die before the base's
  // server: its threads are joined first.
  ~RoutedE2e() override { api_.Stop(); }

  void SetUp() override {
    PlatformE2e::SetUp();
    WriteFreshConfig();
    api_.SetHandler([this](const testfixtures::RecordedRequest& r) {
      std::lock_guard<std::mutex> lock(mu_);
      const std::string route = r.method + " " + r.Path().substr(sizeof("/api/v1") - 1);
      if (auto it = streams_.find(route); it != streams_.end()) {
        return testfixtures::WsTakeover(it->second);
      }
      if (auto it = routes_.find(route); it != routes_.end()) return it->second;
      return Canned::Json("404 Not Found", R"({"error":"no route"})");
    });
  }

  /// Answers `route` ("GET /environments") with a JSON body.
  void On(const std::string& route, const std::string& json, const std::string& status = "200 OK") {
    std::lock_guard<std::mutex> lock(mu_);
    routes_[route] = Canned::Json(status, json);
  }
  void OnCanned(const std::string& route, Canned answer) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_[route] = std::move(answer);
  }
  /// Serves the workflow log stream of `name` with `frames`, then closes it.
  std::shared_ptr<testfixtures::WsScript> Stream(const std::string& name,
                                                 std::vector<std::string> frames) {
    auto script = std::make_shared<testfixtures::WsScript>(testfixtures::WsScript::Options{
        .frames = std::move(frames), .after = testfixtures::WsScript::AfterFrames::kClose});
    std::lock_guard<std::mutex> lock(mu_);
    streams_["GET /ws/argo-workflows/logs/" + name] = script;
    return script;
  }

  /// "METHOD target" of every API request, in order (target without the
  /// "/api/v1" base).
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const auto& r : api_.Requests()) {
      out.push_back(r.method + " " + r.target.substr(sizeof("/api/v1") - 1));
    }
    return out;
  }
  /// The body of the one request to `route`; fails the test when there is
  /// not exactly one.
  std::string BodyOf(const std::string& route) const {
    std::vector<std::string> bodies;
    for (const auto& r : api_.Requests()) {
      if (r.method + " " + r.Path().substr(sizeof("/api/v1") - 1) == route) {
        bodies.push_back(r.body);
      }
    }
    EXPECT_EQ(bodies.size(), 1u) << route;
    return bodies.empty() ? "" : bodies[0];
  }

  /// The values file "zel.yaml" of the application web (environment prod in
  /// us-east-1, cluster c1), and the look-ups that lead to its deployment
  /// dep-1.
  void ServeWebDeployment() {
    WriteWork("zel.yaml",
              "appName: web\nvelkoran:\n  env: prod\n  region: us-east-1\n  cluster: c1\n");
    On("GET /environments", "[" + EnvironmentJson(7, "prod") + "]");
    On("GET /infra", R"([{"id":"cl-9","name":"c1","resource_type":"eks"}])");
    On("GET /deployments", R"([{"id":"dep-1","name":"web"}])");
  }

  /// Writes `text` to `name` in the run's working folder.
  void WriteWork(const std::string& name, const std::string& text) {
    ASSERT_TRUE(home_.WriteFile(home_.Work() + "/" + name, text));
  }
  std::optional<std::string> ReadWork(const std::string& name) const {
    return home_.ReadFile(home_.Work() + "/" + name);
  }

  /// The text after "Error: " on standard error; "" unless it is one line
  /// followed by nothing or by the usage text.
  static std::string ErrorLine(const std::string& err) {
    std::size_t at = err.find("Error: ");
    if (at == std::string::npos) return "";
    std::size_t end = err.find('\n', at);
    if (end == std::string::npos) return "";
    std::string rest = err.substr(end + 1);
    if (!rest.empty() && rest.rfind("Usage:", 0) != 0) return "";
    return err.substr(at + 7, end - at - 7);
  }

  /// `r` ended with exit 1 and one error line: `error` when not empty, and
  /// `logged` (when not empty) somewhere on standard error.
  static void ExpectFailure(const testfixtures::ProcessResult& r, const std::string& error,
                            const std::string& logged) {
    EXPECT_EQ(r.exit_code, 1) << r.err;
    std::string line = ErrorLine(r.err);
    EXPECT_FALSE(line.empty()) << r.err;
    if (!error.empty()) {
      EXPECT_EQ(line, error) << r.err;
    }
    if (!logged.empty()) {
      EXPECT_NE(r.err.find(logged), std::string::npos) << r.err;
    }
  }

  mutable std::mutex mu_;
  std::map<std::string, Canned> routes_;
  std::map<std::string, std::shared_ptr<testfixtures::WsScript>> streams_;
};

}  // namespace platform_e2e
