/*
 * Plays a Kubernetes API server over an in-memory map, so that client code can be tested without a
 * cluster. Handle parses and records each request, then tries scripted failures, discovery, pod
 * logs and at last reads and writes of objects, in that order. Objects are keyed by collection
 * path plus "/" and name, and Put, Get and Handle all rely on that form. Tests and server share
 * the state under mu_, so code that holds it must not call a method that locks it again. Log
 * streams run outside the lock and count the clients that hang up.
 */
#include "tests/fake_kube_server.h"

#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <thread>

#include "pkg/strutil/base64.h"
#include "tests/test_certs.h"

namespace testfixtures {
namespace {

using Json = nlohmann::json;

// Pairs the plural name used in a path with the kind used in an answer.
struct Kind {
  const char* plural;
  const char* kind;
};
constexpr Kind kKinds[] = {
    {"secrets", "Secret"},
    {"configmaps", "ConfigMap"},
    {"pods", "Pod"},
    {"services", "Service"},
    {"namespaces", "Namespace"},
    {"serviceaccounts", "ServiceAccount"},
    {"deployments", "Deployment"},
    {"daemonsets", "DaemonSet"},
    {"replicasets", "ReplicaSet"},
    {"statefulsets", "StatefulSet"},
    {"ingresses", "Ingress"},
    {"certificatesigningrequests", "CertificateSigningRequest"},
    {"roles", "Role"},
    {"rolebindings", "RoleBinding"},
};

// A resource missing from the table can still be stored and read, but its lists are answered with
// the kind "UnknownList".
std::string KindOf(const std::string& plural) {
  for (const auto& k : kKinds) {
    if (plural == k.plural) return k.kind;
  }
  return "Unknown";
}

// Where a request points: the collection, the object's name and a
// sub-resource ("log").
struct Target {
  std::string collection;  // "/api/v1/namespaces/ns/secrets"
  std::string group;       // "" or "apps"
  std::string resource;    // "secrets"
  // Empty for a path without a namespace part, such as "/api/v1/namespaces/dev", where "dev" is
  // the name of the object.
  std::string ns;
  // Empty when the request is for the collection itself, as in a list or a POST.
  std::string name;
  std::string sub;
  // Set only at the end of a successful Parse. While it is false the other fields may be partly
  // filled, so it has to be checked before they are used.
  bool ok = false;
};

// Starts at 1 to pass over the leading slash, so "/api/v1" gives "api" and "v1". A trailing slash
// adds an empty last segment.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 1;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Takes a path apart without looking at the kind table, so unknown resources parse too. For
// "/apis/apps/v1/namespaces/dev/deployments/web" the group is "apps", ns is "dev", the resource is
// "deployments", the name is "web", and the collection is the path without "/web".
Target Parse(const std::string& path) {
  Target t;
  auto seg = Split(path);
  size_t base;
  if (seg.size() >= 2 && seg[0] == "api") {
    base = 2;
  } else if (seg.size() >= 3 && seg[0] == "apis") {
    base = 3;
    t.group = seg[1];
  } else {
    return t;
  }
  std::string prefix;
  for (size_t i = 0; i < base; ++i) prefix += "/" + seg[i];
  std::vector<std::string> rest(seg.begin() + static_cast<long>(base), seg.end());
  // The count tells a namespace as an object from a namespace as a scope. "/api/v1/namespaces/dev"
  // leaves two segments and stays a "namespaces" object, while "/api/v1/namespaces/dev/pods"
  // leaves three and becomes the pods of "dev".
  if (rest.size() >= 3 && rest[0] == "namespaces") {
    t.ns = rest[1];
    prefix += "/namespaces/" + rest[1];
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  // Nothing is left for a discovery path such as "/api/v1", and more than resource, name and
  // sub-resource is not supported; both return with ok still false.
  if (rest.empty() || rest.size() > 3) return t;
  t.resource = rest[0];
  t.collection = prefix + "/" + rest[0];
  if (rest.size() >= 2) t.name = rest[1];
  if (rest.size() == 3) t.sub = rest[2];
  t.ok = true;
  return t;
}

// Undoes the encoding of query strings: "a%3Db+c" becomes "a=b c". A percent sign without two
// characters after it is kept as it is.
std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// Builds the Status object that Kubernetes clients read errors from. As in the real API,
// details.kind carries the plural resource name, and the group is left out for the core group.
Json StatusJson(int code, const std::string& reason, const std::string& message, const Target& t) {
  Json details = {{"name", t.name}, {"kind", t.resource}};
  if (!t.group.empty()) details["group"] = t.group;
  return {{"kind", "Status"},    {"apiVersion", "v1"}, {"metadata", Json::object()},
          {"status", "Failure"}, {"message", message}, {"reason", reason},
          {"details", details},  {"code", code}};
}

// Names a resource as API messages do: "secrets" for the core group, "deployments.apps" for a
// named one.
std::string Qualified(const Target& t) {
  return t.group.empty() ? t.resource : t.resource + "." + t.group;
}

// The code is also used for scripted failures, so it may be one the table lacks; 503 then gets the
// status line "503 X".
CannedResponse Answer(int code, const Json& body) {
  static const std::map<int, std::string> reasons = {{200, "OK"},
                                                     {201, "Created"},
                                                     {404, "Not Found"},
                                                     {409, "Conflict"},
                                                     {422, "Unprocessable Entity"},
                                                     {400, "Bad Request"},
                                                     {403, "Forbidden"},
                                                     {500, "Internal Server Error"}};
  auto it = reasons.find(code);
  return CannedResponse::Json(std::to_string(code) + " " + (it != reasons.end() ? it->second : "X"),
                              body.dump());
}

// Folds a secret's stringData into its data, as the API does on writes.
void FoldStringData(Json& obj) {
  auto it = obj.find("stringData");
  if (it == obj.end()) return;
  if (it->is_object()) {
    for (auto& [k, v] : it->items()) {
      // A stringData entry replaces a data entry of the same key, and data is created if the
      // object had none.
      if (v.is_string()) obj["data"][k] = strutil::Base64Escape(v.get<std::string>());
    }
  }
  // Removed even when it was not an object, so stringData is neither stored nor sent back.
  obj.erase("stringData");
}

// Handles equality terms joined by commas, all of which must hold: "app=web,tier=db" needs both
// labels. A term without "=" is compared with an empty value, so it matches only a label that is
// present and empty.
bool Matches(const Json& obj, const std::string& selector) {
  if (selector.empty()) return true;
  size_t i = 0;
  while (i <= selector.size()) {
    size_t j = selector.find(',', i);
    if (j == std::string::npos) j = selector.size();
    std::string pair = selector.substr(i, j - i);
    auto eq = pair.find('=');
    std::string k = pair.substr(0, eq), v = eq == std::string::npos ? "" : pair.substr(eq + 1);
    const Json* labels = nullptr;
    if (obj.contains("metadata") && obj["metadata"].contains("labels")) {
      labels = &obj["metadata"]["labels"];
    }
    if (!labels || !labels->contains(k) || (*labels)[k] != v) return false;
    i = j + 1;
  }
  return true;
}

// Answers the paths from which a client learns the groups and resources on offer, and returns null
// for all others, which Handle takes as a sign to go on. A resource added here also needs its
// entry in kKinds, or its lists get the wrong kind.
Json Discovery(const std::string& path) {
  auto res = [](const char* name, const char* kind, bool namespaced) {
    return Json{{"name", name},
                {"singularName", ""},
                {"namespaced", namespaced},
                {"kind", kind},
                {"verbs", {"create", "delete", "get", "list", "patch", "update"}}};
  };
  auto group = [](const char* name) {
    Json gv = {{"groupVersion", std::string(name) + "/v1"}, {"version", "v1"}};
    return Json{{"name", name}, {"versions", {gv}}, {"preferredVersion", gv}};
  };
  if (path == "/api") return {{"kind", "APIVersions"}, {"versions", {"v1"}}};
  if (path == "/apis") {
    return {{"kind", "APIGroupList"},
            {"apiVersion", "v1"},
            {"groups",
             {group("apps"), group("networking.k8s.io"), group("certificates.k8s.io"),
              group("rbac.authorization.k8s.io")}}};
  }
  auto list = [](const std::string& gv, Json resources) {
    return Json{{"kind", "APIResourceList"}, {"groupVersion", gv}, {"resources", resources}};
  };
  if (path == "/api/v1") {
    return list("v1", {res("pods", "Pod", true), res("secrets", "Secret", true),
                       res("configmaps", "ConfigMap", true), res("services", "Service", true),
                       res("namespaces", "Namespace", false),
                       res("serviceaccounts", "ServiceAccount", true)});
  }
  if (path == "/apis/apps/v1") {
    return list("apps/v1",
                {res("deployments", "Deployment", true), res("daemonsets", "DaemonSet", true),
                 res("replicasets", "ReplicaSet", true), res("statefulsets", "StatefulSet", true)});
  }
  if (path == "/apis/networking.k8s.io/v1") {
    // Json::array: with one element, a braced list is that element for clang.
    return list("networking.k8s.io/v1", Json::array({res("ingresses", "Ingress", true)}));
  }
  if (path == "/apis/certificates.k8s.io/v1") {
    return list("certificates.k8s.io/v1",
                Json::array({res("certificatesigningrequests", "CertificateSigningRequest", false)}));
  }
  if (path == "/apis/rbac.authorization.k8s.io/v1") {
    return list("rbac.authorization.k8s.io/v1",
                {res("roles", "Role", true), res("rolebindings", "RoleBinding", true)});
  }
  if (path == "/version") return {{"major", "1"}, {"minor", "29"}, {"gitVersion", "v1.29.0"}};
  return nullptr;
}

}  // namespace

// Returns the first value for the key, decoded, or "" both when the key is absent and when its
// value is empty.
std::string KubeRequest::Param(const std::string& key) const {
  size_t i = 0;
  while (i <= query.size() && !query.empty()) {
    size_t j = query.find('&', i);
    if (j == std::string::npos) j = query.size();
    std::string pair = query.substr(i, j - i);
    auto eq = pair.find('=');
    // Decoding comes after the split, so an encoded separator stays part of the value:
    // "labelSelector=app%3Dweb" yields "app=web".
    if (Decode(pair.substr(0, eq)) == key) {
      return eq == std::string::npos ? "" : Decode(pair.substr(eq + 1));
    }
    i = j + 1;
  }
  return "";
}

// The handler holds a pointer to this object, which must therefore stay at the same address for as
// long as server_ can call it.
FakeKubeServer::FakeKubeServer(FakeServer::Scheme scheme) : server_(scheme) {
  server_.SetHandler([this](const RecordedRequest& r) { return Handle(r); });
}

std::string FakeKubeServer::CaPem() { return GetTestCertificates().ca_pem; }

// Seeds an object without a request, so nothing is recorded. Unlike a write through Handle it
// keeps a resourceVersion the test supplies, which lets a test set up a known version, and it does
// not fold stringData.
void FakeKubeServer::Put(const std::string& collection, Json object) {
  std::lock_guard lock(mu_);
  auto& meta = object["metadata"];
  if (!meta.contains("resourceVersion")) meta["resourceVersion"] = std::to_string(next_version_++);
  if (!meta.contains("uid")) meta["uid"] = "uid-" + std::to_string(next_version_++);
  // The namespace is read from the collection path, and one already in the object wins.
  if (Target t = Parse(collection); t.ok && !t.ns.empty() && !meta.contains("namespace")) {
    meta["namespace"] = t.ns;
  }
  objects_[collection + "/" + meta.value("name", "")] = std::move(object);
}

// Takes the full key, collection and name, and hands out a copy, so the result does not change
// with later requests.
std::optional<Json> FakeKubeServer::Get(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = objects_.find(path);
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

// Makes the next `times` requests with exactly this method and path fail. The query is not part of
// the comparison. Several entries for the same request are used up in the order they were added.
void FakeKubeServer::FailNext(const std::string& method, const std::string& path, int code,
                              const std::string& reason, const std::string& message, int times) {
  std::lock_guard lock(mu_);
  Target t = Parse(path);
  failures_.push_back({method, path, StatusJson(code, reason, message, t), code, times});
}

void FakeKubeServer::SetLog(const std::string& ns, const std::string& pod, LogScript script) {
  std::lock_guard lock(mu_);
  logs_[ns + "/" + pod] = std::move(script);
}

int FakeKubeServer::LogStreamsLeftByClient() const {
  std::lock_guard lock(mu_);
  return left_by_client_;
}

// Waits up to ten seconds for the total since the server was made to reach n, and returns false if
// it does not. The total never goes back, so a second wait in one test needs a higher n.
bool FakeKubeServer::WaitLogStreamsLeftByClient(int n) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return left_by_client_ >= n; });
}

std::vector<KubeRequest> FakeKubeServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// Keeps the requests that name a resource, in order of arrival, which leaves discovery out.
// Requests takes mu_ itself and returns a copy, so mu_ must not be held by the caller.
std::vector<KubeRequest> FakeKubeServer::ObjectRequests() const {
  std::vector<KubeRequest> out;
  for (auto& r : Requests()) {
    if (Parse(r.path).ok && r.path.find("/namespaces/") != std::string::npos) {
      out.push_back(r);
    } else if (Parse(r.path).ok && Discovery(r.path).is_null()) {
      out.push_back(r);
    }
  }
  return out;
}

CannedResponse FakeKubeServer::ServeLog(const std::string& ns, const std::string& pod,
                                        const std::string& container) {
  // The script is copied under the lock and used after its release. The stream below may sleep or
  // wait for the client, and holding mu_ all that time would block the other requests.
  LogScript script;
  {
    std::lock_guard lock(mu_);
    auto it = logs_.find(ns + "/" + pod);
    if (it == logs_.end()) {
      Target t{"", "", "pods", ns, pod, "", true};
      return Answer(404, StatusJson(404, "NotFound", "pods \"" + pod + "\" not found", t));
    }
    script = it->second;
  }
  if (script.unscheduled) {
    return Answer(400, {{"kind", "Status"},
                        {"apiVersion", "v1"},
                        {"metadata", Json::object()},
                        {"status", "Failure"},
                        {"message", "pod " + pod + " does not have a host assigned"},
                        {"reason", "BadRequest"},
                        {"code", 400}});
  }
  if (!script.waiting.empty()) {
    // The API server's answer names the container asked for ("main" here
    // when none was) and carries no details.
    return Answer(
        400, {{"kind", "Status"},
              {"apiVersion", "v1"},
              {"metadata", Json::object()},
              {"status", "Failure"},
              {"message", "container \"" + (container.empty() ? "main" : container) +
                              "\" in pod \"" + pod + "\" is waiting to start: " + script.waiting},
              {"reason", "BadRequest"},
              {"code", 400}});
  }
  CannedResponse r;
  // The stream is written by hand, since a canned body could neither pause nor stay open. The
  // lambda runs after ServeLog has returned, which is why it owns a copy of the script.
  r.takeover = [this, script](ServerConnection& conn, const RecordedRequest&) {
    namespace net = boost::asio;
    // Reports failure by its result, so that the loop below stops once the client has gone.
    auto write = [&](const std::string& bytes) {
      boost::system::error_code ec;
      if (conn.tls) {
        net::write(*conn.tls, net::buffer(bytes), ec);
      } else {
        net::write(*conn.tcp, net::buffer(bytes), ec);
      }
      return !ec;
    };
    bool ok =
        write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (size_t i = 0; ok && i < script.chunks.size(); ++i) {
      // The pause falls between chunks only; the first one is sent at once.
      if (i > 0 && script.gap.count() > 0) std::this_thread::sleep_for(script.gap);
      const auto& c = script.chunks[i];
      if (c.empty()) continue;  // an empty chunk would end the stream
      char size[32];
      // A chunk starts with its length in hexadecimal and ends in a line break that the length
      // does not count: twenty bytes are announced as "14".
      snprintf(size, sizeof size, "%zx\r\n", c.size());
      ok = write(size + c + "\r\n");
    }
    if (!script.hold_open) {
      // The chunk of length zero tells the client that the log is complete; without it, the closed
      // connection would look like a broken transfer.
      if (ok) write("0\r\n\r\n");
      return;
    }
    // Held open: wait for the client to go away.
    char byte;
    boost::system::error_code ec;
    // Bytes from the client are read and dropped until a read fails, which is how Asio reports a
    // closed connection. The handler blocks here, so a test with hold_open must make its client
    // hang up.
    while (!ec) {
      if (conn.tls) {
        conn.tls->read_some(net::buffer(&byte, 1), ec);
      } else {
        conn.tcp->read_some(net::buffer(&byte, 1), ec);
      }
    }
    // The count changes under the lock, so a waiter cannot check it and then miss the
    // notification.
    std::lock_guard lock(mu_);
    ++left_by_client_;
    cv_.notify_all();
  };
  return r;
}

// Answers one request. The order of the steps matters: a scripted failure can hit any path,
// discovery included, and discovery must come before the check of t.ok, because its paths do not
// parse as objects.
CannedResponse FakeKubeServer::Handle(const RecordedRequest& r) {
  KubeRequest kr{r.method, r.Path(), r.Query(), r.Header("Content-Type"), r.Header("Authorization"),
                 r.body};
  Target t = Parse(kr.path);
  {
    // This block must end before the calls below, since ServeLog and the object part each take mu_
    // again.
    std::lock_guard lock(mu_);
    // Recorded before an answer is chosen, so requests that fail on purpose are seen by the tests
    // too.
    requests_.push_back(kr);
    for (auto& f : failures_) {
      if (f.left > 0 && f.method == kr.method && f.path == kr.path) {
        --f.left;
        return Answer(f.code, f.status);
      }
    }
  }
  if (Json d = Discovery(kr.path); !d.is_null()) return Answer(200, d);
  if (!t.ok)
    return Answer(
        404, StatusJson(404, "NotFound", "the server could not find the requested resource", t));
  if (t.sub == "log" && kr.method == "GET") return ServeLog(t.ns, t.name, kr.Param("container"));
  if (!t.sub.empty()) return Answer(404, StatusJson(404, "NotFound", "no such sub-resource", t));

  // In a dry run store gives the usual answer, with new version numbers, but leaves the map alone.
  bool dry = kr.Param("dryRun") == "All";
  // Held to the end, so that the lookup, the version check and the write form one step for
  // parallel clients.
  std::lock_guard lock(mu_);
  std::string path = t.collection + "/" + t.name;
  auto found = objects_.find(path);
  auto not_found = [&] {
    return Answer(404,
                  StatusJson(404, "NotFound", Qualified(t) + " \"" + t.name + "\" not found", t));
  };
  // Completes and saves an object for POST, PUT and PATCH. The version is replaced on each write,
  // while an existing uid is kept. The key is built from metadata.name and not from the path, so
  // the object has to carry its name.
  auto store = [&](Json obj, int code) {
    auto& meta = obj["metadata"];
    meta["resourceVersion"] = std::to_string(next_version_++);
    if (!meta.contains("uid")) meta["uid"] = "uid-" + std::to_string(next_version_++);
    if (!t.ns.empty()) meta["namespace"] = t.ns;
    if (t.resource == "secrets") FoldStringData(obj);
    if (!dry) objects_[t.collection + "/" + meta.value("name", "")] = obj;
    return Answer(code, obj);
  };

  if (kr.method == "GET" && t.name.empty()) {
    Json items = Json::array();
    std::string prefix = t.collection + "/";
    for (const auto& [p, obj] : objects_) {
      // The second test keeps out objects that lie deeper: a list of "/api/v1/namespaces" takes
      // "/api/v1/namespaces/dev" but not "/api/v1/namespaces/dev/pods/web", although both share
      // the prefix.
      if (p.rfind(prefix, 0) == 0 && p.find('/', prefix.size()) == std::string::npos &&
          Matches(obj, kr.Param("labelSelector"))) {
        items.push_back(obj);
      }
    }
    return Answer(200, {{"kind", KindOf(t.resource) + "List"},
                        {"apiVersion", t.group.empty() ? "v1" : t.group + "/v1"},
                        {"metadata", {{"resourceVersion", std::to_string(next_version_)}}},
                        {"items", items}});
  }
  if (kr.method == "GET") return found == objects_.end() ? not_found() : Answer(200, found->second);

  // With exceptions turned off, a malformed body comes back as a discarded value and can be
  // answered with 400. An empty body becomes null and passes, as a DELETE often has none.
  Json body = kr.body.empty() ? Json() : Json::parse(kr.body, nullptr, false);
  if (body.is_discarded()) {
    return Answer(400, StatusJson(400, "BadRequest", "the body is not JSON", t));
  }
  if (kr.method == "POST") {
    // The path of a POST ends at the collection, so the name comes from the body. It is put into t
    // for the messages and the check for duplicates.
    t.name = body.contains("metadata") ? body["metadata"].value("name", "") : "";
    if (t.name.empty() && body.contains("metadata") && body["metadata"].contains("generateName")) {
      // The server completes a name prefix, as the API does.
      t.name = body["metadata"].value("generateName", "") + "g" + std::to_string(next_version_++);
      // Written back because store reads the name from the object. With the prefix "job-" and a
      // counter at 7 the name is "job-g7".
      body["metadata"]["name"] = t.name;
    }
    if (objects_.count(t.collection + "/" + t.name)) {
      return Answer(409, StatusJson(409, "AlreadyExists",
                                    Qualified(t) + " \"" + t.name + "\" already exists", t));
    }
    return store(body, 201);
  }
  if (kr.method == "PUT") {
    if (found == objects_.end()) return not_found();
    std::string sent = body["metadata"].value("resourceVersion", "");
    // Guards against lost updates: if the stored version is "5" and the client sends "4", it
    // worked from an old copy and gets 409. A body without a version skips the check and
    // overwrites.
    if (!sent.empty() && sent != found->second["metadata"].value("resourceVersion", "")) {
      return Answer(409,
                    StatusJson(409, "Conflict",
                               "Operation cannot be fulfilled on " + Qualified(t) + " \"" + t.name +
                                   "\": the object has been modified; please apply your "
                                   "changes to the latest version and try again",
                               t));
    }
    return store(body, 200);
  }
  if (kr.method == "DELETE") {
    if (found == objects_.end()) return not_found();
    // Copied first, because erasing the entry ends the life of the object that the answer returns.
    Json gone = found->second;
    objects_.erase(found);
    return Answer(200, gone);
  }
  if (kr.method == "PATCH") {
    // Server-side apply creates a missing object with 201 and otherwise merges into it. The body
    // has passed the JSON parser above, so despite the content type it must be written as JSON,
    // which is also valid YAML.
    if (kr.content_type == "application/apply-patch+yaml") {
      if (found == objects_.end()) return store(body, 201);
      Json merged = found->second;
      // In a merge patch a null removes the key, and an array replaces the old one whole.
      merged.merge_patch(body);
      return store(merged, 200);
    }
    if (found == objects_.end()) return not_found();
    Json patched;
    if (kr.content_type == "application/json-patch+json") {
      try {
        // patch works on a copy and throws if an operation does not fit, a failed "test" included.
        // The stored object is then unchanged and the client gets 422.
        patched = found->second.patch(body);
      } catch (const std::exception& e) {
        return Answer(422, StatusJson(422, "Invalid", e.what(), t));
      }
    } else {
      // The remaining content types, a strategic merge among them, are treated as a plain merge
      // patch, so lists are replaced and not merged by key.
      patched = found->second;
      patched.merge_patch(body);
    }
    return store(patched, 200);
  }
  return Answer(400, StatusJson(400, "BadRequest", "unsupported method " + kr.method, t));
}

}  // namespace testfixtures
