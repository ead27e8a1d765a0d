/*
 * Turns environment variables into helm's settings and keeps one copy for the whole process. New
 * computes a value from the environment it is given and touches no shared state; InitSettings puts
 * such a value into the slot under the mutex, and Settings returns a reference to that slot. Until
 * InitSettings has run, the slot is a default EnvSettings with empty paths, so it has to come
 * before readers that need them.
 */
#include "pkg/kube/helm/settings.h"

#include <limits>
#include <mutex>

#include "pkg/strutil/go_int.h"

namespace kube::helm {
namespace {

std::string Get(const config::Environment& env, const char* name) {
  return env.Get(name).value_or("");
}

// Get gives "" for an unset variable, so one set to the empty text takes the fallback too.
std::string Or(const config::Environment& env, const char* name, const std::string& fallback) {
  std::string v = Get(env, name);
  return v.empty() ? fallback : v;
}

std::string Home(const config::Environment& env, const char* xdg, const char* under_home) {
  std::string base = Get(env, xdg);
  if (base.empty()) base = Get(env, "HOME") + under_home;
  return base + "/helm";
}

// helm's boolean settings: Go's boolean texts; any other text is false.
bool ParseBool(const std::string& v) {
  bool b = false;
  return strutil::ParseGoBool(v, &b) && b;
}

// helm's comma-separated settings: commas and blanks at either end go first.
std::vector<std::string> SplitList(const std::string& v) {
  // Only the ends are trimmed: ", a,b ," is cut to "a,b", while "a, b" keeps the blank in " b".
  size_t first = v.find_first_not_of(", ");
  if (first == std::string::npos) return {};
  std::string trimmed = v.substr(first, v.find_last_not_of(", ") - first + 1);
  std::vector<std::string> out;
  for (size_t start = 0;;) {
    size_t comma = trimmed.find(',', start);
    // After the last comma the count is huge, and substr cuts it to the text that remains.
    out.push_back(trimmed.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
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
  s.KubeAsGroups = SplitList(Get(env, "HELM_KUBEASGROUPS"));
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
  // A decimal integer as Go reads one ("+3" included); anything else keeps the default.
  int64_t history = 0;
  // The range check precedes the narrowing cast: 2147483648 parses as 64 bits but leaves
  // MaxHistory at 10.
  if (strutil::GoAtoi(Get(env, "HELM_MAX_HISTORY"), &history) &&
      history >= std::numeric_limits<int>::min() && history <= std::numeric_limits<int>::max()) {
    s.MaxHistory = static_cast<int>(history);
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
