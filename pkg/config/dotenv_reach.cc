#include "pkg/config/dotenv_reach.h"

#include <algorithm>
#include <initializer_list>

namespace config {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

bool EndsWithAnyCase(std::string_view name, std::string_view lower_tail) {
  if (name.size() < lower_tail.size()) return false;
  std::string_view tail = name.substr(name.size() - lower_tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (Lower(tail[i]) != lower_tail[i]) return false;
  }
  return true;
}

std::vector<EnvName> Exact(std::initializer_list<const char*> names) {
  std::vector<EnvName> out;
  for (const char* n : names) out.push_back({n, EnvName::kExact});
  return out;
}

// A name the programs zel runs get from a ".env", named on standard error
// when a run takes it, and why they get it.
DotenvSetting ForPrograms(const char* name, const char* why) {
  return {std::string("the AWS programs' identity: ") + why, DotenvUse::kAnnounced, Exact({name}),
          ReadBy::kEnvironment, ToPrograms::kPassedOn};
}

}  // namespace

void DotenvRules::Reach::Add(const DotenvSetting& s, bool exact) {
  use = std::max(use, s.use);
  if (s.use == DotenvUse::kAnnounced && s.read_by == ReadBy::kEnvironment) {
    announced_when_set = true;
  }
  passed_on = passed_on || (exact && s.to_programs == ToPrograms::kPassedOn);
  any = true;
}

void DotenvRules::Reach::Add(const Reach& r) {
  use = std::max(use, r.use);
  announced_when_set = announced_when_set || r.announced_when_set;
  passed_on = passed_on || r.passed_on;
  any = any || r.any;
}

DotenvRules::DotenvRules(std::vector<DotenvSetting> settings) : settings_(std::move(settings)) {
  auto add_to = [](std::vector<std::pair<std::string, Reach>>& list, std::string text,
                   const DotenvSetting& s) {
    for (auto& [t, reach] : list) {
      if (t == text) return reach.Add(s, false);
    }
    list.emplace_back(std::move(text), Reach{});
    list.back().second.Add(s, false);
  };
  for (const DotenvSetting& s : settings_) {
    for (const EnvName& n : s.names) {
      switch (n.match) {
        case EnvName::kExact:
          exact_[n.text].Add(s, true);
          break;
        case EnvName::kPrefix:
          add_to(prefixes_, n.text, s);
          break;
        case EnvName::kAnyCaseSuffix:
          add_to(suffixes_, LowerText(n.text), s);
          break;
      }
    }
  }
}

DotenvRules::Reach DotenvRules::ReachOf(std::string_view name) const {
  Reach reach;
  if (auto it = exact_.find(name); it != exact_.end()) reach.Add(it->second);
  for (const auto& [prefix, r] : prefixes_) {
    if (name.substr(0, prefix.size()) == prefix) reach.Add(r);
  }
  for (const auto& [suffix, r] : suffixes_) {
    if (EndsWithAnyCase(name, suffix)) reach.Add(r);
  }
  return reach;
}

DotenvUse DotenvRules::UseOf(std::string_view name) const { return ReachOf(name).use; }

bool DotenvRules::AnnouncedWhenSet(std::string_view name) const {
  return ReachOf(name).announced_when_set;
}

bool DotenvRules::PassedOn(std::string_view name) const {
  const Reach reach = ReachOf(name);
  return reach.passed_on && reach.use != DotenvUse::kRefused;
}

bool DotenvRules::Reaches(std::string_view name) const { return ReachOf(name).any; }

const std::vector<DotenvSetting>& EnvironmentDotenvSettings() {
  using U = DotenvUse;
  // A ".env" never reaches the process environment, so the programs zel runs
  // get none of the refused names below whatever this list holds; refusing
  // them still keeps them from zel's own readers and names them to the user.
  static const std::vector<DotenvSetting> settings = {
      // Where credentials and usage data are sent, and what is trusted.
      {"where usage events go", U::kRefused, Exact({"ZEL_ANALYTICS_ENDPOINT"})},
      {"which certificates are trusted", U::kRefused,
       Exact({"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE",
              "AWS_CA_BUNDLE"})},
      // libcurl and Go read a few spellings; Python (the AWS CLI) takes every
      // "<scheme>_proxy" and "no_proxy" in any case.
      {"the proxies every request goes through",
       U::kRefused,
       {{"_proxy", EnvName::kAnyCaseSuffix}}},
      {"the Docker daemon and its TLS", U::kRefused,
       Exact({"DOCKER_HOST", "DOCKER_CONTEXT", "DOCKER_CERT_PATH", "DOCKER_TLS_VERIFY"})},
      // A hostile platform or repository must not get the bounds lifted.
      {"how long an answer may take and how large it and an input file may grow", U::kRefused,
       Exact({"ZEL_HTTP_TIMEOUT", "ZEL_HTTP_MAX_ANSWER_BYTES", "ZEL_MAX_VALUES_FILE_BYTES",
              "ZEL_MAX_INPUT_FILE_BYTES"})},
      // SSLKEYLOGFILE: the TLS secrets that decrypt every request.
      {"where credentials are written and read", U::kRefused,
       Exact({"HOME", "SSLKEYLOGFILE", "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE",
              "DOCKER_CONFIG", "KUBECONFIG", "XDG_CONFIG_HOME"})},
      {"where the AWS programs fetch credentials and the role they take",
       U::kRefused,
       {{"AWS_EC2_METADATA_SERVICE_ENDPOINT"},
        {"AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE"},
        {"AWS_WEB_IDENTITY_TOKEN_FILE"},
        {"AWS_ROLE_ARN"},
        // The container credential endpoint and its token.
        {"AWS_CONTAINER_", EnvName::kPrefix},
        {"AWS_ENDPOINT_URL", EnvName::kPrefix}}},
      {"which programs run and the code they load",
       U::kRefused,
       {{"PATH"},
        {"LD_", EnvName::kPrefix},
        {"DYLD_", EnvName::kPrefix},
        {"OPENSSL_CONF"},
        {"OPENSSL_MODULES"},
        {"OPENSSL_ENGINES"},
        {"GCONV_PATH"},
        {"GETCONF_DIR"},
        {"GLIBC_TUNABLES"},
        {"HOSTALIASES"},
        {"LOCALDOMAIN"},
        {"LOCPATH"},
        {"MALLOC_TRACE"},
        {"NIS_PATH"},
        {"NLSPATH"},
        {"RESOLV_HOST_CONF"},
        {"RES_OPTIONS"},
        {"TMPDIR"},
        {"TZDIR"}}},
      {"what the shells, interpreters, git, pagers and editors run",
       U::kRefused,
       {{"BASH_ENV"},
        {"ENV"},
        {"SHELLOPTS"},
        {"BASHOPTS"},
        {"PS4"},
        {"IFS"},
        {"PERL5LIB"},
        {"PERL5OPT"},
        {"PERLLIB"},
        {"RUBYLIB"},
        {"RUBYOPT"},
        {"NODE_OPTIONS"},
        {"NODE_PATH"},
        {"JAVA_TOOL_OPTIONS"},
        {"_JAVA_OPTIONS"},
        {"JDK_JAVA_OPTIONS"},
        {"AWS_DATA_PATH"},
        {"AWS_PAGER"},
        {"PAGER"},
        {"LESSOPEN"},
        {"LESSCLOSE"},
        {"EDITOR"},
        {"VISUAL"},
        {"SSH_ASKPASS"},
        {"SUDO_ASKPASS"},
        {"PYTHON", EnvName::kPrefix},
        {"GIT_", EnvName::kPrefix}}},
      // Read by the usage event.
      {"whether the run is in CI", U::kTaken, Exact({"CI"})},
      // The one set of names the programs zel runs get from a ".env", each
      // for the reason beside it. A user's own untracked ".env" is a usual
      // place for the AWS identity a project works under, and the AWS CLI
      // (run by zel, and by kubectl for a cluster's token) signs with it.
      // Add a name only with its reason: every other name stays with zel.
      ForPrograms("AWS_PROFILE", "the profile the AWS CLI signs with"),
      ForPrograms("AWS_DEFAULT_PROFILE",
                  "the same profile in the older spelling the AWS CLI reads"),
      ForPrograms("AWS_ACCESS_KEY_ID", "the key the AWS CLI signs with when no profile is named"),
      ForPrograms("AWS_SECRET_ACCESS_KEY", "the secret of that key"),
      ForPrograms("AWS_SESSION_TOKEN", "the session token of a temporary key"),
  };
  return settings;
}

}  // namespace config
