/*
 * Turns operations on Kubernetes resources into REST calls and their answers into objects or
 * errors. Client::New checks the configuration and builds a shared client, whose Resource method
 * gives a ResourceClient for one resource and namespace. The operations there build their path
 * first, so a bad name fails before any request, and then go through Client::Call, which adds
 * credentials and time limits and turns answers outside 2xx into errors. After construction these
 * methods do not change the client.
 */
#include "pkg/kube/rest/client.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>

#include "pkg/kube/rest/status.h"
#include "pkg/sdk/url.h"

namespace kube::rest {

// An empty group means the core API, whose paths start with /api; named groups live under /apis.
// Namespaces are themselves cluster-scoped, hence the false, and their names must be labels, so
// they may not contain dots.
const GroupVersionResource kNamespaces{"", "v1", "namespaces", false, NameRule::kLabel};
const GroupVersionResource kPods{"", "v1", "pods"};
const GroupVersionResource kSecrets{"", "v1", "secrets"};
const GroupVersionResource kConfigMaps{"", "v1", "configmaps"};
const GroupVersionResource kServices{"", "v1", "services"};
const GroupVersionResource kServiceAccounts{"", "v1", "serviceaccounts"};
const GroupVersionResource kDeployments{"apps", "v1", "deployments"};
const GroupVersionResource kDaemonSets{"apps", "v1", "daemonsets"};
const GroupVersionResource kReplicaSets{"apps", "v1", "replicasets"};
const GroupVersionResource kStatefulSets{"apps", "v1", "statefulsets"};
const GroupVersionResource kIngresses{"networking.k8s.io", "v1", "ingresses"};
// Being cluster-scoped, this resource makes Client::Resource drop whatever namespace it is given.
const GroupVersionResource kCertificateSigningRequests{"certificates.k8s.io", "v1",
                                                       "certificatesigningrequests", false};
// RBAC names are freer than those of other resources: "system:node" has a colon, which the
// subdomain rule would refuse. Any name that is a valid path segment is accepted.
const GroupVersionResource kRoles{"rbac.authorization.k8s.io", "v1", "roles", true,
                                  NameRule::kPathSegment};
const GroupVersionResource kRoleBindings{"rbac.authorization.k8s.io", "v1", "rolebindings", true,
                                         NameRule::kPathSegment};

namespace {

constexpr char kJson[] = "application/json";

// Tells whether the text has at least one PEM certificate that parses; further ones are not looked
// at. The buffer is a read-only view of pem and not a copy, so pem must outlive it.
bool HoldsCertificate(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  bool ok = cert != nullptr;
  // X509_free accepts null, so the failed parse needs no branch of its own.
  X509_free(cert);
  BIO_free(bio);
  return ok;
}

// Just the value is escaped, so keys must be plain literals. Selector "app=web" becomes
// labelSelector=app%3Dweb; without escaping, a "&" inside a value would start a new parameter.
void AddQuery(std::string& q, const std::string& key, const std::string& value) {
  if (!q.empty()) q += "&";
  q += key + "=" + sdk::QueryEscape(value);
}

// A dry run with manager "m" gives "dryRun=All&fieldManager=m". The API server refuses force on
// anything but an apply patch, so the option is dropped for the other writes.
std::string WriteQuery(const WriteOptions& opts, bool apply) {
  std::string q;
  if (opts.dry_run) AddQuery(q, "dryRun", "All");
  if (!opts.field_manager.empty()) AddQuery(q, "fieldManager", opts.field_manager);
  if (apply && opts.force) AddQuery(q, "force", "true");
  return q;
}

// The object a call answered; an answer that is none names the call.
errors::Result<Object> ObjectOf(const Client& client, const char* method, const std::string& path,
                                errors::Result<HttpResponse> r) {
  // Errors of the call itself pass through unchanged, which lets callers test them with
  // IsNotFound; just a body that does not parse gets the prefix.
  if (!r) return r.error();
  auto obj = ParseObject(r->body);
  if (!obj)
    return errors::Error(method + (" " + client.host()) + path + ": " + obj.error().Message());
  return obj;
}

}  // namespace

// The API server picks the patch algorithm by this content type, so it must match the way the body
// was written.
const char* PatchContentType(PatchType type) {
  switch (type) {
    case PatchType::kJsonPatch:
      return "application/json-patch+json";
    case PatchType::kMergePatch:
      return "application/merge-patch+json";
    case PatchType::kStrategicMergePatch:
      return "application/strategic-merge-patch+json";
    case PatchType::kApply:
      return "application/apply-patch+yaml";
  }
  // Reached just for a value outside the enumerators.
  return kJson;
}

// Settles the transport once: the configured one, or else a curl transport, and around it the
// optional wrapper. The CA data goes to the curl transport; a configured transport does not
// receive it.
Client::Client(Config config, std::string host)
    : config_(std::move(config)), host_(std::move(host)) {
  std::shared_ptr<Transport> t = config_.transport;
  if (!t) t = std::make_shared<CurlTransport>(config_.ca_data);
  transport_ = config_.wrap_transport ? config_.wrap_transport(t) : t;
  // A wrapper that returns null leaves the plain transport in place, so transport_ is set in
  // either case.
  if (!transport_) transport_ = t;
}

errors::Result<std::shared_ptr<Client>> Client::New(Config config) {
  std::string host = config.host;
  if (host.empty()) return errors::Error("host must be a URL or a host:port pair");
  // A text that is no URL with a scheme and a host ("10.0.0.1:6443",
  // "localhost:6443") is a host for https.
  auto url = sdk::Url::Parse(host);
  if (!url || url->scheme.empty() || url->host.empty()) {
    host = "https://" + host;
    url = sdk::Url::Parse(host);
  }
  if (!url || url->host.empty() || (url->scheme != "https" && url->scheme != "http")) {
    return errors::Error("host must be a URL or a host:port pair: \"" + config.host + "\"");
  }
  while (host.size() > 8 && host.back() == '/') host.pop_back();
  // Checked here so that an unusable CA text fails at construction and not at the first request.
  // Empty CA data skips the check.
  if (!config.ca_data.empty() && !HoldsCertificate(config.ca_data)) {
    return errors::Error("unable to load root certificates: unable to parse bytes as PEM block");
  }
  // The shared pointer is required and not just convenient: Resource calls shared_from_this, which
  // needs an existing shared owner.
  return std::shared_ptr<Client>(new Client(std::move(config), std::move(host)));
}

// Passes a shared pointer to this client along, so the ResourceClient may be used after the caller
// has let go of the client.
ResourceClient Client::Resource(const GroupVersionResource& gvr, const std::string& ns) const {
  return ResourceClient(shared_from_this(), gvr, gvr.namespaced ? ns : "");
}

// Carries out one request for all operations. A non-empty sink switches to streaming: any content
// type is accepted, the configured total timeout is dropped, and the sink is handed to the
// transport as its body callback. Otherwise the body comes back in the response.
errors::Result<HttpResponse> Client::Call(const webctx::Context& ctx, const std::string& method,
                                          const std::string& path, const std::string& query,
                                          const std::string& content_type, const std::string& body,
                                          const std::function<bool(std::string_view)>& sink) const {
  if (ctx.Done()) return errors::Error(method + " " + host_ + path + ": context canceled");
  HttpRequest req;
  req.method = method;
  req.url = host_ + path + (query.empty() ? "" : "?" + query);
  req.headers.emplace_back("Accept", sink ? "*/*" : kJson);
  if (!content_type.empty()) req.headers.emplace_back("Content-Type", content_type);
  std::string token = config_.bearer_token;
  // The source is asked on each call, so a renewed token takes effect at once. It outranks the
  // fixed token, even when it returns an empty one, in which case no Authorization header is sent.
  if (config_.token_source) {
    auto t = config_.token_source();
    if (!t) return t.error();
    token = *t;
  }
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  req.headers.emplace_back("User-Agent", "velkoran-server/kube");
  req.body = body;

  CallOptions opts;
  opts.connect_timeout = config_.connect_timeout;
  // Zero stands for no limit, because a followed log may run for longer than an ordinary call is
  // allowed to.
  opts.total_timeout = sink ? std::chrono::milliseconds(0) : config_.timeout;
  // Measured after the token was fetched, so that time counts too. With a timeout of 30 s and 5 s
  // left the call gets 5 s; a stream, which starts from zero, also gets 5 s.
  if (auto deadline = ctx.Deadline()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - timeutil::Utc::now());
    // Must come before the assignment below: a remainder of 0 would mean "no limit". The cast cuts
    // to whole milliseconds, so 0.4 ms left becomes 0 and is refused as well.
    if (left.count() <= 0) {
      return errors::Error(method + " " + host_ + path + ": context deadline exceeded");
    }
    if (opts.total_timeout.count() == 0 || left < opts.total_timeout) opts.total_timeout = left;
  }
  // Holds ctx by reference, so the transport must not keep the callback after Do returns.
  opts.cancelled = [&ctx] { return ctx.Done(); };
  opts.on_body = sink;
  auto resp = transport_->Do(req, opts);
  if (!resp) return resp.error();
  // Redirects count as failures too. The status and body go into the error, which is how callers
  // can recognise "not found".
  if (resp->status < 200 || resp->status >= 300) return ErrorFromAnswer(resp->status, resp->body);
  return resp;
}

// Checks a name before it becomes part of a URL. As a label, "my-app" passes while "-a" and "a.b"
// fail; as a subdomain, "a.b" passes while "a..b" fails. The parameter what just names the kind of
// text in the message.
errors::Status CheckName(const std::string& name, NameRule rule, const char* what) {
  auto fail = [&](const std::string& why) {
    return errors::Error(std::string("invalid ") + what + " \"" + name + "\": " + why);
  };
  if (rule == NameRule::kPathSegment) {
    // A dot segment would be resolved by URL handling and lead to another path, and a slash would
    // add a segment.
    if (name == "." || name == "..") return fail("may not be '.' or '..'");
    if (name.find_first_of("/%") != std::string::npos) return fail("may not contain '/' or '%'");
    return errors::Ok();
  }
  bool label = rule == NameRule::kLabel;
  const std::string kind = label ? "a lowercase RFC 1123 label" : "a lowercase RFC 1123 subdomain";
  const size_t max = label ? 63 : 253;
  if (name.size() > max) return fail("must be no more than " + std::to_string(max) + " characters");
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // An empty name fails here and gets the general message. The path segment rule above lets it
  // through, but Path does not ask about empty names.
  bool ok = !name.empty();
  for (size_t i = 0; ok && i < name.size(); ++i) {
    char c = name[i];
    if (c == '.' && !label) {
      // Each dot-separated part starts and ends with a letter or digit.
      ok = i > 0 && alnum(name[i - 1]) && i + 1 < name.size() && alnum(name[i + 1]);
    } else {
      // A hyphen may not be first or last. Next to a dot it is caught by the branch above: in
      // "a-.b" the dot at index 2 follows a hyphen.
      ok = alnum(c) || (c == '-' && i > 0 && i + 1 < name.size());
    }
  }
  if (!ok) {
    return fail(kind + " must consist of lower case alphanumeric characters, '-'" +
                (label ? "" : " or '.'") +
                ", and must start and end with an alphanumeric character");
  }
  return errors::Ok();
}

// Builds the path of a collection, an object or one of its subresources. Pods in "dev" with name
// "web-0" and sub "log" give /api/v1/namespaces/dev/pods/web-0/log; Deployments without namespace
// and name give /apis/apps/v1/deployments.
errors::Result<std::string> ResourceClient::Path(const std::string& name,
                                                 const std::string& sub) const {
  std::string p = gvr_.group.empty() ? "/api/" + sdk::PathEscape(gvr_.version)
                                     : "/apis/" + sdk::PathEscape(gvr_.group) + "/" +
                                           sdk::PathEscape(gvr_.version);
  // A namespaced resource with an empty namespace gets no such segment and so addresses the
  // objects of all namespaces, which suits listing.
  if (gvr_.namespaced && !ns_.empty()) {
    if (auto st = CheckName(ns_, NameRule::kLabel, "namespace"); !st.ok()) return st.error();
    p += "/namespaces/" + sdk::PathEscape(ns_);
  }
  p += "/" + sdk::PathEscape(gvr_.resource);
  // Without a name the result is the collection's path, so operations on a single object must
  // refuse empty names themselves.
  if (!name.empty()) {
    if (auto st = CheckName(name, gvr_.names, "resource name"); !st.ok()) return st.error();
    p += "/" + sdk::PathEscape(name);
  }
  if (!sub.empty()) p += "/" + sdk::PathEscape(sub);
  return p;
}

errors::Result<Object> ResourceClient::Get(const webctx::Context& ctx,
                                           const std::string& name) const {
  // With an empty name the request would go to the collection and answer a list in place of an
  // object.
  if (name.empty()) return errors::Error("resource name may not be empty");
  auto p = Path(name);
  if (!p) return p.error();
  return ObjectOf(*client_, "GET", *p, client_->Call(ctx, "GET", *p, "", "", ""));
}

// Empty selectors are left out, which means no filtering. No limit is sent, so the API server does
// not split the answer into pages.
errors::Result<ObjectList> ResourceClient::List(const webctx::Context& ctx,
                                                const ListOptions& opts) const {
  auto p = Path("");
  if (!p) return p.error();
  std::string q;
  if (!opts.label_selector.empty()) AddQuery(q, "labelSelector", opts.label_selector);
  if (!opts.field_selector.empty()) AddQuery(q, "fieldSelector", opts.field_selector);
  auto obj = ObjectOf(*client_, "GET", *p, client_->Call(ctx, "GET", *p, q, "", ""));
  if (!obj) return obj.error();
  return ObjectList{std::move(obj->json())};
}

// Posts to the collection, so the object's name travels in the body alone and is left for the API
// server to check.
errors::Result<Object> ResourceClient::Create(const webctx::Context& ctx, const Object& obj,
                                              const WriteOptions& opts) const {
  auto p = Path("");
  if (!p) return p.error();
  return ObjectOf(*client_, "POST", *p,
                  client_->Call(ctx, "POST", *p, WriteQuery(opts, false), kJson, obj.Dump()));
}

// Replaces the stored object with the given one. The name comes from the object but the namespace
// from this client, so the two must agree.
errors::Result<Object> ResourceClient::Update(const webctx::Context& ctx, const Object& obj,
                                              const WriteOptions& opts) const {
  if (obj.Name().empty()) return errors::Error("resource name may not be empty");
  auto p = Path(obj.Name());
  if (!p) return p.error();
  return ObjectOf(*client_, "PUT", *p,
                  client_->Call(ctx, "PUT", *p, WriteQuery(opts, false), kJson, obj.Dump()));
}

errors::Status ResourceClient::Delete(const webctx::Context& ctx, const std::string& name) const {
  // This guard matters most here: a DELETE on the collection's path would remove all objects in
  // it.
  if (name.empty()) return errors::Error("resource name may not be empty");
  auto p = Path(name);
  if (!p) return p.error();
  // The body of the answer is not parsed; any 2xx status counts as success, although the object
  // may still be terminating.
  auto r = client_->Call(ctx, "DELETE", *p, "", "", "");
  if (!r) return r.error();
  return errors::Ok();
}

// The type decides both the content type and whether force is sent; the body goes out as given, so
// it must already have the matching form.
errors::Result<Object> ResourceClient::Patch(const webctx::Context& ctx, const std::string& name,
                                             PatchType type, const std::string& body,
                                             const WriteOptions& opts) const {
  if (name.empty()) return errors::Error("resource name may not be empty");
  auto p = Path(name);
  if (!p) return p.error();
  return ObjectOf(*client_, "PATCH", *p,
                  client_->Call(ctx, "PATCH", *p, WriteQuery(opts, type == PatchType::kApply),
                                PatchContentType(type), body));
}

errors::Result<Object> ResourceClient::Apply(const webctx::Context& ctx, const Object& obj,
                                             const WriteOptions& opts) const {
  // Server-side apply tracks field ownership by manager, so a request without one is refused
  // before it is sent. An empty object name is caught in Patch.
  if (opts.field_manager.empty()) {
    return errors::Error("PatchOptions.fieldManager is required for apply requests");
  }
  // JSON is YAML: the apply body is the object's JSON.
  return Patch(ctx, obj.Name(), PatchType::kApply, obj.Dump(), opts);
}

// Reads a pod's log as plain text and hands it to the sink in pieces, so a log of any length need
// not be held in memory here.
errors::Status ResourceClient::GetLogs(const webctx::Context& ctx, const std::string& pod,
                                       const PodLogOptions& opts,
                                       const std::function<bool(std::string_view)>& sink) const {
  if (pod.empty()) return errors::Error("resource name may not be empty");
  auto p = Path(pod, "log");
  if (!p) return p.error();
  std::string q;
  if (!opts.container.empty()) AddQuery(q, "container", opts.container);
  if (opts.follow) AddQuery(q, "follow", "true");
  if (opts.previous) AddQuery(q, "previous", "true");
  if (opts.timestamps) AddQuery(q, "timestamps", "true");
  // Presence is tested and not the number, so a set value of 0 is still sent; tailLines=0 with
  // follow shows new lines alone.
  if (opts.since_seconds) AddQuery(q, "sinceSeconds", std::to_string(*opts.since_seconds));
  if (!opts.since_time.empty()) AddQuery(q, "sinceTime", opts.since_time);
  if (opts.tail_lines) AddQuery(q, "tailLines", std::to_string(*opts.tail_lines));
  if (opts.limit_bytes) AddQuery(q, "limitBytes", std::to_string(*opts.limit_bytes));
  // Call recognises a stream by a non-empty sink, so a missing one is replaced by one that
  // discards the text. Without it the log request would ask for JSON and fall under the ordinary
  // timeout.
  auto r = client_->Call(
      ctx, "GET", *p, q, "", "", sink ? sink : [](std::string_view) { return true; });
  if (!r) return r.error();
  return errors::Ok();
}

}  // namespace kube::rest
