// Cluster secrets and registry credentials.
#include "pkg/files/files.h"
#include "pkg/kube/kubernetes_client/controller.h"
#include "pkg/kube/rest/status.h"
#include "pkg/logger/logger.h"

namespace kube::kubernetes_client {
namespace {

// Kubernetes requires this data key in a secret of type kubernetes.io/dockerconfigjson.
constexpr char kDockerConfigKey[] = ".dockerconfigjson";

// Builds a secret with nothing but its identity. Callers add data or stringData before creating
// it; where they set no type, the API server makes it Opaque.
Object NewSecret(const std::string& ns, const std::string& name) {
  return Object(rest::Json{
      {"apiVersion", "v1"}, {"kind", "Secret"}, {"metadata", {{"name", name}, {"namespace", ns}}}});
}

}  // namespace

// Builds the registry login document that image pulls read. User "bob" with password "pw" for
// "r.io" gives {"auths":{"r.io":{"username":"bob","password":"pw","auth":"Ym9iOnB3"}}}, where auth
// is the base64 form of "bob:pw". Empty fields are left out, but auth is written in any case. The
// ordered JSON type keeps the fields in the order they are added.
errors::Result<std::string> HandleDockerCfgJSONContent(const std::string& username,
                                                       const std::string& password,
                                                       const std::string& email,
                                                       const std::string& server) {
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  if (!username.empty()) entry["username"] = username;
  if (!password.empty()) entry["password"] = password;
  if (!email.empty()) entry["email"] = email;
  std::string auth = files::ToBase64(username + ":" + password);
  entry["auth"] = auth;
  nlohmann::ordered_json doc = {{"auths", {{server, entry}}}};
  try {
    return doc.dump();
  } catch (const std::exception& e) {  // text that is not UTF-8
    return errors::Error(std::string("json: ") + e.what());
  }
}

// Creates the secret or, if the name exists, patches its one registry entry. The document is built
// before the first request, so credentials that cannot be written as JSON fail without touching
// the cluster.
errors::Result<Object> KubeController::ApplyRegistrySecret(const Ctx& ctx, const Str& ns,
                                                           const Str& name, const Str& server,
                                                           const Str& username,
                                                           const Str& password) const {
  auto doc = HandleDockerCfgJSONContent(username, password, "", server);
  if (!doc) return doc.error();
  Object secret = NewSecret(ns, name);
  secret.json()["type"] = "kubernetes.io/dockerconfigjson";
  // Secret data is base64 on the wire, so the whole document is encoded here, on top of the
  // encoding its auth field already has.
  secret.json()["data"] = {{kDockerConfigKey, files::ToBase64(*doc)}};

  auto secrets = clientset_->CoreV1().Secrets(ns);
  auto existing = secrets.Get(ctx, name);
  // Creation is tried just for "not found". Any other failed read, such as a denied one, says
  // nothing about whether the secret exists and is returned below.
  if (!existing && rest::IsNotFound(existing.error())) {
    logger::Log().Info("creating secret: {}", name);
    auto created = secrets.Create(ctx, secret);
    if (!created) logger::Log().Error("{}", created.error().Message());
    return created;
  }
  if (!existing) {
    logger::Log().Error("{}", existing.error().Message());
    return existing.error();
  }
  logger::Log().Info("patching secret: {}", name);
  // "add" creates the entry or replaces it, so a secret of that name without
  // the entry (or without any data) gets it too.
  rest::Json patch = rest::Json::array();
  // A JSON patch cannot add a member to a parent that is missing, and its operations run in order,
  // so /data must be created first. For a secret without data the patch has two operations; for
  // one with data it has one, and the other entries survive because /data is not replaced.
  const auto* data = existing->Find({"data"});
  if (!data || !data->is_object()) {
    patch.push_back({{"op", "add"}, {"path", "/data"}, {"value", rest::Json::object()}});
  }
  // Holds the plain document; the encoding happens when the operation is written out.
  PatchByteValue entry{"add", std::string("/data/") + kDockerConfigKey, *doc};
  patch.push_back(
      {{"op", entry.Op}, {"path", entry.Path}, {"value", files::ToBase64(entry.Value)}});
  auto patched = secrets.Patch(ctx, name, rest::PatchType::kJsonPatch, patch.dump());
  if (!patched) {
    logger::Log().Error("Failed to patch container registry {}. Err: {}", name,
                        patched.error().Message());
  }
  return patched;
}

// Deleting is idempotent: a secret that is already gone counts as success. Both successful
// outcomes return an empty object, so the caller cannot tell them apart by the result.
errors::Result<Object> KubeController::DeleteRegistrySecret(const Ctx& ctx, const Str& ns,
                                                            const Str& name) const {
  auto st = clientset_->CoreV1().Secrets(ns).Delete(ctx, name);
  if (!st && rest::IsNotFound(st.error())) {
    logger::Log().Info("secret {} not found, no deletion is required.", name);
    return Object();
  }
  if (!st) {
    logger::Log().Error("Failed to delete container registry. Err: {}", st.error().Message());
    return st.error();
  }
  logger::Log().Info("secret {} deleted.", name);
  return Object();
}

// Makes the secret hold exactly the given plain values. They go into stringData, which the API
// server encodes and merges into data, so no base64 is needed here.
errors::Result<Object> KubeController::CreateOrUpdateSecret(const Ctx& ctx, const Str& ns,
                                                            const Str& name,
                                                            const std::map<Str, Str>& data) const {
  auto secrets = clientset_->CoreV1().Secrets(ns);
  auto existing = secrets.Get(ctx, name);
  if (!existing && rest::IsNotFound(existing.error())) {
    Object secret = NewSecret(ns, name);
    secret.json()["stringData"] = data;
    return secrets.Create(ctx, secret);
  }
  if (!existing) return existing.error();
  // Because stringData is merged over data, old keys would survive without this erase: updating
  // {a, b} with {a} would keep b.
  existing->json().erase("data");
  existing->json()["stringData"] = data;
  // The object that was read is sent back with its resourceVersion, so a change made by someone
  // else in between is answered with a conflict and is not overwritten.
  return secrets.Update(ctx, *existing);
}

// Counterpart of CreateOrUpdateSecret for values that arrive as base64. They are decoded and
// encoded again, so malformed input is caught here and data gets one uniform encoding.
errors::Result<Object> KubeController::CreateOrUpdateBase64Secret(
    const Ctx& ctx, const Str& ns, const Str& name, const std::map<Str, Str>& data) const {
  auto secrets = clientset_->CoreV1().Secrets(ns);
  auto existing = secrets.Get(ctx, name);
  rest::Json decoded = rest::Json::object();
  for (const auto& [k, v] : data) {
    auto bytes = files::FromBase64(v);
    // One bad value ends the call before any write. It is also reported ahead of a failed lookup,
    // since the lookup result is checked after this loop.
    if (!bytes) return bytes.error();
    decoded[k] = files::ToBase64(*bytes);  // the API carries bytes as base64
  }
  if (!existing && rest::IsNotFound(existing.error())) {
    Object secret = NewSecret(ns, name);
    secret.json()["data"] = decoded;
    return secrets.Create(ctx, secret);
  }
  if (!existing) return existing.error();
  // Assigning data as a whole drops the keys that are not in the new map.
  existing->json()["data"] = decoded;
  return secrets.Update(ctx, *existing);
}

errors::Result<Object> KubeController::ReadSecret(const Ctx& ctx, const Str& ns,
                                                  const Str& name) const {
  return clientset_->CoreV1().Secrets(ns).Get(ctx, name);
}

// Returns the secret as it was just before deletion, which is why it is read first. A missing
// secret is an error here, unlike in DeleteRegistrySecret.
errors::Result<Object> KubeController::DeleteSecret(const Ctx& ctx, const Str& ns,
                                                    const Str& name) const {
  auto secrets = clientset_->CoreV1().Secrets(ns);
  auto existing = secrets.Get(ctx, name);
  if (!existing) return existing.error();
  if (auto st = secrets.Delete(ctx, name); !st) return st.error();
  return existing;
}

}  // namespace kube::kubernetes_client
