#include "pkg/kube/helm/settings.h"

#include <charconv>
#include <mutex>

namespace kube::helm {
namespace {

std::string Get(const config::Environment& env, const char* name) {
  return env.Get(name).value_or("");
}

std::string Or(const config::Environment& env, const char* name, const std::string& fallback) {
  std::string v = Get(env, name);
  return v.empty() ? fallback : v;
}

std::string Home(const config::Environment& env, const char* xdg, const char* under_home) {
  std::string base = Get(env, xdg);
  if (base.empty()) base = Get(env, "HOME") + under_home;
  return base + "/helm";
}

bool ParseBool(const std::string& v) {
  return v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True";
}

std::mutex mu;
EnvSettings& Slot() {
  static auto* s = new EnvSettings();
  return *s;
}

}  // namespace

EnvSettings New(const config::Environment& env) {
  EnvSettings s;
  s.namespace_ = Get(env, "HELM_NAMESPACE");
  s.KubeContext = Get(env, "HELM_KUBECONTEXT");
  s.KubeToken = Get(env, "HELM_KUBETOKEN");
  s.KubeAsUser = Get(env, "HELM_KUBEASUSER");
  std::string groups = Get(env, "HELM_KUBEASGROUPS");
  for (size_t start = 0; !groups.empty() && start <= groups.size();) {
    size_t comma = groups.find(',', start);
    if (comma == std::string::npos) comma = groups.size();
    s.KubeAsGroups.push_back(groups.substr(start, comma - start));
    start = comma + 1;
  }
  s.KubeAPIServer = Get(env, "HELM_KUBEAPISERVER");
  s.KubeCaFile = Get(env, "HELM_KUBECAFILE");
  std::string data = Home(env, "XDG_DATA_HOME", "/.local/share");
  std::string conf = Home(env, "XDG_CONFIG_HOME", "/.config");
  std::string cache = Home(env, "XDG_CACHE_HOME", "/.cache");
  s.PluginsDirectory = Or(env, "HELM_PLUGINS", data + "/plugins");
  s.RegistryConfig = Or(env, "HELM_REGISTRY_CONFIG", conf + "/registry/config.json");
  s.RepositoryConfig = Or(env, "HELM_REPOSITORY_CONFIG", conf + "/repositories.yaml");
  s.RepositoryCache = Or(env, "HELM_REPOSITORY_CACHE", cache + "/repository");
  s.Debug = ParseBool(Get(env, "HELM_DEBUG"));
  std::string history = Get(env, "HELM_MAX_HISTORY");
  int n = 0;
  auto r = std::from_chars(history.data(), history.data() + history.size(), n);
  if (!history.empty() && r.ec == std::errc() && r.ptr == history.data() + history.size()) {
    s.MaxHistory = n;
  }
  return s;
}

const EnvSettings& Settings() {
  std::lock_guard lock(mu);
  return Slot();
}

void InitSettings(const config::Environment& env) {
  EnvSettings s = New(env);
  std::lock_guard lock(mu);
  Slot() = std::move(s);
}

}  // namespace kube::helm
