/*
 * Converts client configuration between YAML text and plain records, and resolves the active user.
 * `ParseKubeconfig` fills the lists in document order and `ToString` writes them back in that
 * order. Current-user lookup goes through two names: `CurrentContext` picks a context, whose user
 * name then picks a user. Neither link is checked while parsing, so a dangling name shows up only
 * as an empty lookup result.
 */
#include "pkg/kube/kubernetes_client/kubeconfig.h"

#include "pkg/files/files.h"
#include "pkg/kube/rest/yaml.h"
#include "pkg/logger/logger.h"
#include "pkg/yamlio/yaml_value.h"

namespace kube::kubernetes_client {

using Ordered = nlohmann::ordered_json;

errors::Result<std::string> Kubeconfig::ToString() const {
  // Ordered JSON keeps insertion order, so the order of these assignments is the key order handed
  // to the YAML writer.
  Ordered doc = Ordered::object();
  doc["apiVersion"] = APIVersion;
  doc["clusters"] = Ordered::array();
  for (const auto& c : Clusters) {
    Ordered cluster = {{"certificate-authority-data", c.Cluster.CertificateAuthorityData},
                       {"server", c.Cluster.Server}};
    doc["clusters"].push_back({{"cluster", cluster}, {"name", c.Name}});
  }
  doc["contexts"] = Ordered::array();
  for (const auto& c : Contexts) {
    doc["contexts"].push_back(
        {{"context", {{"cluster", c.Context.Cluster}, {"user", c.Context.User}}},
         {"name", c.Name}});
  }
  doc["current-context"] = CurrentContext;
  doc["kind"] = Kind;
  // `Preferences` is a plain `nlohmann::json`, so it is dumped and reparsed to become the ordered
  // type; anything but an object is written as an empty mapping.
  doc["preferences"] = Ordered::parse(Preferences.is_object() ? Preferences.dump() : "{}");
  doc["users"] = Ordered::array();
  for (const auto& u : Users) {
    // Starting from an explicit object keeps a user without credentials as an empty mapping rather
    // than null.
    Ordered user = Ordered::object();
    if (!u.User.Token.empty()) user["token"] = u.User.Token;
    if (!u.User.ClientCertificateData.empty()) {
      user["client-certificate-data"] = u.User.ClientCertificateData;
    }
    if (!u.User.ClientKeyData.empty()) user["client-key-data"] = u.User.ClientKeyData;
    doc["users"].push_back({{"name", u.Name}, {"user", user}});
  }
  auto text = rest::ToYAML(doc);
  if (!text) {
    logger::Log().Error("[kubeconfig] err converting kubeconfig to yaml {}",
                        text.error().Message());
    return text.error();
  }
  return text;
}

std::optional<std::pair<size_t, KubeContext>> Kubeconfig::GetCurrentContext() const {
  // Entries parsed without a name hold an empty one, which an unset `CurrentContext` would
  // otherwise match.
  if (CurrentContext.empty()) return std::nullopt;
  for (size_t i = 0; i < Contexts.size(); ++i) {
    if (Contexts[i].Name == CurrentContext) return std::make_pair(i, Contexts[i]);
  }
  return std::nullopt;
}

// With current context "dev" naming user "alice" and users "bob", "alice", the result is index 1
// and a copy of alice's entry.
std::optional<std::pair<size_t, KubeUser>> Kubeconfig::GetCurrentUser() const {
  auto ctx = GetCurrentContext();
  if (!ctx) return std::nullopt;
  for (size_t i = 0; i < Users.size(); ++i) {
    if (Users[i].Name == ctx->second.Context.User) return std::make_pair(i, Users[i]);
  }
  return std::nullopt;
}

void Kubeconfig::AddToken(const std::string& token) {
  // The lookup returns a copy, so the write goes through the index to reach the stored user.
  if (auto user = GetCurrentUser()) Users[user->first].User.Token = token;
}

ConfigOverrides Kubeconfig::ToOverrides() const {
  ConfigOverrides o;
  o.CurrentContext = CurrentContext;
  for (const auto& c : Clusters) {
    o.ClusterInfo.Server = c.Cluster.Server;
    std::string bytes;
    auto decoded = files::FromBase64(c.Cluster.CertificateAuthorityData, &bytes);
    o.ClusterInfo.CertificateAuthorityData = decoded ? *decoded : bytes;
  }
  for (const auto& c : Contexts) {
    o.Context.Cluster = c.Context.Cluster;
    o.Context.AuthInfo = c.Context.User;
  }
  // Later entries overwrite earlier ones even when empty: tokens "a" then "" leave "".
  for (const auto& u : Users) o.AuthInfo.Token = u.User.Token;
  return o;
}

errors::Result<Kubeconfig> ParseKubeconfig(const std::string& text) {
  auto node = yamlio::ParseYAML(text);
  if (!node) return node.error();
  if (!node->IsMap()) return errors::Error("a kubeconfig must be a mapping");
  try {
    // Absent keys and non-scalar values become empty strings. The `n[key]` test must precede
    // `IsScalar`, since yaml-cpp throws when asked the type of a missing node.
    auto str = [](const YAML::Node& n, const char* key) {
      return n.IsMap() && n[key] && n[key].IsScalar() ? n[key].as<std::string>() : std::string();
    };
    // Lookups through a const node don't insert missing keys, and a missing list iterates as
    // empty.
    const YAML::Node& doc = *node;
    Kubeconfig k;
    k.APIVersion = str(doc, "apiVersion");
    k.Kind = str(doc, "kind");
    k.CurrentContext = str(doc, "current-context");
    for (const auto& c : doc["clusters"]) {
      k.Clusters.push_back(
          {{str(c["cluster"], "certificate-authority-data"), str(c["cluster"], "server")},
           str(c, "name")});
    }
    for (const auto& c : doc["contexts"]) {
      k.Contexts.push_back(
          {{str(c["context"], "cluster"), str(c["context"], "user")}, str(c, "name")});
    }
    for (const auto& u : doc["users"]) {
      // Aggregate initialization is positional: `KubeUser` takes its name first, unlike clusters
      // and contexts.
      k.Users.push_back({str(u, "name"),
                         {str(u["user"], "token"), str(u["user"], "client-certificate-data"),
                          str(u["user"], "client-key-data")}});
    }
    if (doc["preferences"] && doc["preferences"].IsMap()) {
      k.Preferences = yamlio::ToJson(doc["preferences"]);
    }
    return k;
  } catch (const std::exception& e) {
    return errors::Error(std::string("reading the kubeconfig: ") + e.what());
  }
}

}  // namespace kube::kubernetes_client
