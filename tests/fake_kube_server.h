// A loopback stand-in for a Kubernetes API server.
//
// It runs on a `FakeServer` (HTTPS by default, with the test certificate
// authority of tests/test_certs.h; clients trust `CaPem()`), records every
// request (method, path, query, content type, body) and serves:
//   - objects from an in-memory store: get, list (with an equality label
//     selector), create (AlreadyExists when present; a "generateName"
//     prefix completed into a name), update (NotFound when
//     absent, Conflict when the sent resourceVersion is not the stored one),
//     delete, JSON patch (RFC 6902; a failing operation gives Invalid), merge
//     patch, and server-side apply (created when absent, else merged into the
//     stored object, so fields other managers set stay, as with a real
//     server); "dryRun=All" stores nothing. A secret's stringData is folded
//     into its data as base64, as the API does;
//   - Status errors scripted for the next calls of a method on a path;
//   - pod logs as chunked streams, a chunk at a time with a pause between,
//     ending or held open until the client goes away, or refused as a real
//     server refuses the log of a container that has not started yet;
//   - the discovery documents kubectl asks for (core v1, apps/v1,
//     networking.k8s.io/v1, certificates.k8s.io/v1), so that the real
//     `kubectl` can be pointed at it.
// Objects live under their API path ("/api/v1/namespaces/ns/secrets/x").
//
//   testfixtures::FakeKubeServer kube;
//   kube.Put("/api/v1/namespaces/ns/secrets", secret_json);
//   ... client with host kube.BaseUrl(), ca_data kube.CaPem() ...
//   EXPECT_EQ(kube.Requests()[0].content_type, "application/apply-patch+yaml");
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fake_server.h"

namespace testfixtures {

struct KubeRequest {
  std::string method;
  std::string path;
  std::string query;  ///< as sent, "" when none
  std::string content_type;
  std::string authorization;
  std::string body;

  /// The decoded value of a query parameter, "" when absent.
  std::string Param(const std::string& key) const;
};

struct LogScript {
  std::vector<std::string> chunks;
  std::chrono::milliseconds gap{0};  ///< pause before each chunk after the first
  bool hold_open = false;            ///< keep the stream open until the client leaves
  /// When set, the container has not started: a read is answered 400
  /// BadRequest 'container "<name>" in pod "<pod>" is waiting to start:
  /// <waiting>' ("ContainerCreating", "PodInitializing"), as the API server
  /// answers then.
  std::string waiting{};
  /// When set, the pod is not scheduled yet: a read is answered 400
  /// BadRequest 'pod <pod> does not have a host assigned'.
  bool unscheduled = false;
};

class FakeKubeServer {
 public:
  explicit FakeKubeServer(FakeServer::Scheme scheme = FakeServer::Scheme::kHttps);

  std::string BaseUrl() const { return server_.BaseUrl(); }
  /// The certificate authority of the HTTPS server, PEM text.
  static std::string CaPem();

  /// Stores `object` in the collection at `collection` (e.g.
  /// "/api/v1/namespaces/ns/secrets"), named by its metadata; fills
  /// resourceVersion and uid when absent.
  void Put(const std::string& collection, nlohmann::json object);
  /// The stored object at `path` (collection + "/" + name).
  std::optional<nlohmann::json> Get(const std::string& path) const;
  /// Answers the next `times` requests of `method` on `path` with a Status.
  void FailNext(const std::string& method, const std::string& path, int code,
                const std::string& reason, const std::string& message, int times = 1);
  /// The log of pod `pod` in `ns`.
  void SetLog(const std::string& ns, const std::string& pod, LogScript script);
  /// How many log streams ended because the client went away.
  int LogStreamsLeftByClient() const;
  /// Waits until that count reaches `n` (at most 10 s); whether it did.
  bool WaitLogStreamsLeftByClient(int n) const;

  std::vector<KubeRequest> Requests() const;
  /// The recorded requests other than discovery ("/api", "/apis", "/version"...).
  std::vector<KubeRequest> ObjectRequests() const;

 private:
  CannedResponse Handle(const RecordedRequest& r);
  CannedResponse ServeLog(const std::string& ns, const std::string& pod,
                          const std::string& container);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, nlohmann::json> objects_;
  struct Failure {
    std::string method, path;
    nlohmann::json status;
    int code;
    int left;
  };
  std::vector<Failure> failures_;
  std::map<std::string, LogScript> logs_;
  std::vector<KubeRequest> requests_;
  int left_by_client_ = 0;
  int next_version_ = 1;
  FakeServer server_;
};

}  // namespace testfixtures
