// The Kubernetes REST layer: one client for one API server.
//
// The layer as a whole (pkg/kube/rest):
//   transport.h  HTTP over libcurl, TLS with the cluster's CA, the wrapper hook
//   client.h     this file: configuration, verbs, typed and untyped access
//   object.h     objects held as JSON with small accessors
//   status.h     API errors whose reason (NotFound, AlreadyExists, Conflict)
//                callers test
//   selector.h   label selectors from validated label maps
//   yaml.h       the kubectl-style YAML printer (and ordered YAML writing)
//   token.h      a bearer token renewed before it expires
//
// A `Client` is made from a `Config` (host, bearer token or token source, CA
// data, transport wrapper, time-outs). Access to a resource goes through a
// `ResourceClient`: `client->Resource(kSecrets, "ns")` (untyped, any
// resource), or the typed accessors of a `Clientset`
// (`cs.CoreV1().Secrets("ns")`), which give the same thing. Verbs:
//   Get, List (label selector), Create, Update (the object's resourceVersion
//   decides conflicts), Delete, Patch (JSON patch, merge patch), Apply
//   (server-side apply: PATCH with application/apply-patch+yaml, field manager,
//   force, dry run), and for pods GetLogs (follow-mode stream, handed over as
//   it arrives; cancelled by the context).
// Every call takes the request's context first: a cancelled context ends the
// call (a stream within a second), and its deadline bounds it. Answers
// outside 2xx are `StatusError`s (status.h). Names are checked against the
// API's naming rules before anything is sent (namespaces: DNS-1123 labels;
// most objects: DNS-1123 subdomains; RBAC objects: path segments, no "/" or
// "%", not "." or ".."), and every path segment is percent-escaped, so a name
// cannot add a query, a fragment or a path of its own. Clients are safe to
// use from several threads.
//
//   auto c = kube::rest::Client::New({.host = endpoint, .bearer_token = t, .ca_data = pem});
//   kube::rest::Clientset cs(*c);
//   auto secret = cs.CoreV1().Secrets("ns").Get(ctx, "registry");
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/kube/rest/object.h"
#include "pkg/kube/rest/transport.h"
#include "pkg/sdk/url.h"
#include "pkg/webctx/context.h"

namespace kube::rest {

struct Config {
  /// The API server: "https://host[:port]" (a bare host means https).
  std::string host{};
  /// The bearer token sent with every request (unless `token_source` is set).
  std::string bearer_token{};
  /// When set, asked before every request for the token to send, so that a
  /// token can be renewed (token.h).
  std::function<errors::Result<std::string>()> token_source{};
  /// The certificate authorities to trust, PEM text; empty for the system's.
  std::string ca_data{};
  /// Wraps the transport the client would use (the wiring's hook).
  TransportWrapper wrap_transport{};
  /// Bound of each call other than a log stream.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  /// The transport under the wrapper; the real libcurl one when unset.
  std::shared_ptr<Transport> transport{};
};

/// The rule an object's name must meet.
enum class NameRule {
  kSubdomain,    ///< DNS-1123 subdomain: lower-case letters, digits, "-", "."; 253 at most
  kLabel,        ///< DNS-1123 label: lower-case letters, digits, "-"; 63 at most
  kPathSegment,  ///< any text but "." and ".." without "/" or "%" (RBAC objects)
};

/// Refuses a name that breaks `rule`, with the API's wording; `what` names
/// the thing in the message ("resource name", "namespace").
errors::Status CheckName(const std::string& name, NameRule rule, const char* what);

/// A resource of the API: its group ("" for the core group), version,
/// plural name, whether it lives in namespaces, and its objects' name rule.
struct GroupVersionResource {
  std::string group{};
  std::string version{};
  std::string resource{};
  bool namespaced = true;
  NameRule names = NameRule::kSubdomain;

  /// "v1" or "apps/v1".
  std::string GroupVersion() const { return group.empty() ? version : group + "/" + version; }
};

// The resources the server components use.
extern const GroupVersionResource kNamespaces, kPods, kSecrets, kConfigMaps, kServices,
    kServiceAccounts, kDeployments, kDaemonSets, kReplicaSets, kStatefulSets, kIngresses,
    kCertificateSigningRequests, kRoles, kRoleBindings;

struct ListOptions {
  std::string label_selector{};
  std::string field_selector{};
};

/// Options of the writing verbs; each is sent only when set.
struct WriteOptions {
  std::string field_manager{};
  bool dry_run = false;  ///< "dryRun=All"
  bool force = false;    ///< server-side apply only
};

enum class PatchType { kJsonPatch, kMergePatch, kStrategicMergePatch, kApply };

/// The content type of a patch type ("application/json-patch+json" ...).
const char* PatchContentType(PatchType type);

/// The pod-log options of the API; each is sent only when set.
struct PodLogOptions {
  std::string container{};
  bool follow = false;
  bool previous = false;
  bool timestamps = false;
  std::optional<int64_t> since_seconds{};
  std::string since_time{};  ///< RFC 3339
  std::optional<int64_t> tail_lines{};
  std::optional<int64_t> limit_bytes{};
};

class Client;

/// The verbs on one resource, in one namespace ("" for cluster-scoped
/// resources, or all namespaces when listing).
class ResourceClient {
 public:
  ResourceClient(std::shared_ptr<const Client> client, GroupVersionResource gvr, std::string ns)
      : client_(std::move(client)), gvr_(std::move(gvr)), ns_(std::move(ns)) {}

  errors::Result<Object> Get(const webctx::Context& ctx, const std::string& name) const;
  errors::Result<ObjectList> List(const webctx::Context& ctx, const ListOptions& opts = {}) const;
  errors::Result<Object> Create(const webctx::Context& ctx, const Object& obj,
                                const WriteOptions& opts = {}) const;
  /// PUT of the whole object, named by its metadata; its resourceVersion
  /// (when set) makes a concurrent change a Conflict.
  errors::Result<Object> Update(const webctx::Context& ctx, const Object& obj,
                                const WriteOptions& opts = {}) const;
  errors::Status Delete(const webctx::Context& ctx, const std::string& name) const;
  errors::Result<Object> Patch(const webctx::Context& ctx, const std::string& name, PatchType type,
                               const std::string& body, const WriteOptions& opts = {}) const;
  /// Server-side apply of `obj` (named by its metadata) as `opts.field_manager`.
  errors::Result<Object> Apply(const webctx::Context& ctx, const Object& obj,
                               const WriteOptions& opts) const;
  /// Streams a pod's log: `sink` gets the bytes as they arrive and returns
  /// false to stop. A log that cannot be opened gives the API's error before
  /// anything reaches the sink; the end of the log gives success.
  errors::Status GetLogs(const webctx::Context& ctx, const std::string& pod,
                         const PodLogOptions& opts,
                         const std::function<bool(std::string_view)>& sink) const;

  const GroupVersionResource& resource() const { return gvr_; }
  const std::string& ns() const { return ns_; }

 private:
  errors::Result<std::string> Path(const std::string& name, const std::string& sub = "") const;

  std::shared_ptr<const Client> client_;
  GroupVersionResource gvr_;
  std::string ns_;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  /// A client for `config`. Fails on a host that is not an http(s) URL and on
  /// CA data that holds no PEM certificate.
  static errors::Result<std::shared_ptr<Client>> New(Config config);

  /// Untyped access to any resource.
  ResourceClient Resource(const GroupVersionResource& gvr, const std::string& ns = "") const;

  /// One call: `path` below the host, `query` already escaped ("" for none).
  /// Answers outside 2xx come back as the API's error. With `sink` set, a
  /// 2xx body is handed over as it arrives and no total time-out applies.
  errors::Result<HttpResponse> Call(const webctx::Context& ctx, const std::string& method,
                                    const std::string& path, const std::string& query,
                                    const std::string& content_type, const std::string& body,
                                    const std::function<bool(std::string_view)>& sink = {}) const;

  const std::string& host() const { return host_; }

 private:
  explicit Client(Config config, std::string host);
  Config config_;
  std::string host_;
  std::shared_ptr<Transport> transport_;
};

/// Escapes a query value the way the reference client does (a blank is "+").
inline std::string QueryEscape(std::string_view value) { return sdk::QueryEscape(value); }

// Typed access, one accessor per API group and version.
class CoreV1Client {
 public:
  explicit CoreV1Client(std::shared_ptr<const Client> c) : c_(std::move(c)) {}
  ResourceClient Namespaces() const { return c_->Resource(kNamespaces); }
  ResourceClient Pods(const std::string& ns) const { return c_->Resource(kPods, ns); }
  ResourceClient Secrets(const std::string& ns) const { return c_->Resource(kSecrets, ns); }
  ResourceClient ConfigMaps(const std::string& ns) const { return c_->Resource(kConfigMaps, ns); }
  ResourceClient Services(const std::string& ns) const { return c_->Resource(kServices, ns); }
  ResourceClient ServiceAccounts(const std::string& ns) const {
    return c_->Resource(kServiceAccounts, ns);
  }

 private:
  std::shared_ptr<const Client> c_;
};

class AppsV1Client {
 public:
  explicit AppsV1Client(std::shared_ptr<const Client> c) : c_(std::move(c)) {}
  ResourceClient Deployments(const std::string& ns) const { return c_->Resource(kDeployments, ns); }
  ResourceClient DaemonSets(const std::string& ns) const { return c_->Resource(kDaemonSets, ns); }
  ResourceClient ReplicaSets(const std::string& ns) const { return c_->Resource(kReplicaSets, ns); }
  ResourceClient StatefulSets(const std::string& ns) const {
    return c_->Resource(kStatefulSets, ns);
  }

 private:
  std::shared_ptr<const Client> c_;
};

class CertificatesV1Client {
 public:
  explicit CertificatesV1Client(std::shared_ptr<const Client> c) : c_(std::move(c)) {}
  ResourceClient CertificateSigningRequests() const {
    return c_->Resource(kCertificateSigningRequests);
  }

 private:
  std::shared_ptr<const Client> c_;
};

class NetworkingV1Client {
 public:
  explicit NetworkingV1Client(std::shared_ptr<const Client> c) : c_(std::move(c)) {}
  ResourceClient Ingresses(const std::string& ns) const { return c_->Resource(kIngresses, ns); }

 private:
  std::shared_ptr<const Client> c_;
};

class RbacV1Client {
 public:
  explicit RbacV1Client(std::shared_ptr<const Client> c) : c_(std::move(c)) {}
  ResourceClient Roles(const std::string& ns) const { return c_->Resource(kRoles, ns); }
  ResourceClient RoleBindings(const std::string& ns) const {
    return c_->Resource(kRoleBindings, ns);
  }

 private:
  std::shared_ptr<const Client> c_;
};

/// The typed client set over one client.
class Clientset {
 public:
  explicit Clientset(std::shared_ptr<const Client> client) : client_(std::move(client)) {}
  CoreV1Client CoreV1() const { return CoreV1Client(client_); }
  AppsV1Client AppsV1() const { return AppsV1Client(client_); }
  CertificatesV1Client CertificatesV1() const { return CertificatesV1Client(client_); }
  NetworkingV1Client NetworkingV1() const { return NetworkingV1Client(client_); }
  RbacV1Client RbacV1() const { return RbacV1Client(client_); }
  const std::shared_ptr<const Client>& client() const { return client_; }

 private:
  std::shared_ptr<const Client> client_;
};

}  // namespace kube::rest
