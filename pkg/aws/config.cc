/*
 * Builds a client's configuration from the caller's arguments, the environment and the shared
 * config file, and turns a service key plus that configuration into a base URL. A region is
 * checked on loading and again on resolving, because a Config can also be filled in by hand. An
 * empty region loads without an error; it is refused only when a URL has to be made from it and no
 * override names the host.
 */
#include "pkg/aws/config.h"

#include <sstream>
#include <string_view>

#include "pkg/aws/model.h"
#include "pkg/basic/aws_regions.h"

namespace aws {
namespace {

std::string Upper(std::string s) {
  // The cast to unsigned char is needed: toupper is undefined for a negative char.
  for (auto& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  auto e = s.find_last_not_of(" \t\r");
  // For " region " b is 1 and e is 6, so six characters are kept; a text of blanks alone has no b
  // and gives "".
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The value of `key` in section `section` of an INI-style AWS config text.
std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
  std::istringstream in(text);
  std::string line, current;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      current = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    auto eq = line.find('=');
    if (current == section && eq != std::string::npos && Trim(line.substr(0, eq)) == key) {
      // The first match wins, and only the first "=" splits the line, so a value may hold more of
      // them. A key with an empty value looks the same to the caller as a missing one.
      return Trim(line.substr(eq + 1));
    }
  }
  return "";
}

}  // namespace

errors::Status CheckRegion(const std::string& region) {
  if (basic::IsAWSRegionName(region)) return errors::Ok();
  return errors::Error("InvalidRegion: \"" + region + "\" is not an AWS region name");
}

errors::Result<Config> LoadConfig(const std::string& region, Credentials creds,
                                  const SharedSources& sources) {
  const config::Environment& env = *sources.env;
  auto get = [&](const char* name) { return env.Get(name).value_or(""); };
  Config cfg;
  cfg.credentials = std::move(creds);
  cfg.region = region;
  if (cfg.region.empty()) cfg.region = get("AWS_REGION");
  if (cfg.region.empty()) cfg.region = get("AWS_DEFAULT_REGION");
  if (cfg.region.empty()) {
    std::string file = get("AWS_CONFIG_FILE");
    if (file.empty() && !get("HOME").empty()) file = get("HOME") + "/.aws/config";
    if (!file.empty()) {
      files::RealDisk real;
      files::Disk& disk = sources.disk ? *sources.disk : real;
      auto exists = disk.Exists(file);
      if (exists && *exists) {
        auto text = disk.ReadFile(file);
        if (!text) return text.error();
        std::string profile = get("AWS_PROFILE");
        if (profile.empty()) profile = get("AWS_DEFAULT_PROFILE");
        if (profile.empty()) profile = "default";
        cfg.region =
            IniValue(*text, profile == "default" ? "default" : "profile " + profile, "region");
      }
    }
  }
  if (!cfg.region.empty()) {
    if (auto st = CheckRegion(cfg.region); !st.ok()) return st.error();
  }
  cfg.endpoint_override = get("AWS_ENDPOINT_URL");
  for (const auto& [name, svc] : Model()["services"].items()) {
    (void)svc;
    std::string v = get(("AWS_ENDPOINT_URL_" + Upper(name)).c_str());
    // An empty variable counts as unset. Stored, it would hide endpoint_override from
    // ResolveEndpoint, which does not fall back from an entry it finds.
    if (!v.empty()) cfg.service_endpoints[name] = v;
  }
  return cfg;
}

errors::Result<std::string> ResolveEndpoint(const std::string& service, const Config& config) {
  // Checked even when an override names the host: the region is still
  // signed for and sent.
  if (!config.region.empty()) {
    if (auto st = CheckRegion(config.region); !st.ok()) return st.error();
  }
  auto it = config.service_endpoints.find(service);
  std::string override =
      it != config.service_endpoints.end() ? it->second : config.endpoint_override;
  while (!override.empty() && override.back() == '/') override.pop_back();
  // An override is returned before the service lookup and the missing-region check, so with one
  // set neither an unknown service nor an empty region is an error here.
  if (!override.empty()) return override;
  const auto* meta = FindService(service);
  if (!meta) return errors::Error("InvalidService: unknown service " + service);
  if (config.region.empty())
    return errors::Error("MissingRegion: could not find region configuration");
  std::string prefix = (*meta)["endpointPrefix"];
  std::string suffix = "amazonaws.com";
  // rfind with position 0 tests for a prefix. The hyphen in "eusc-" below keeps "eu-west-1" on
  // amazonaws.com.
  if (config.region.rfind("cn-", 0) == 0) suffix = "amazonaws.com.cn";
  if (config.region.rfind("eusc-", 0) == 0) suffix = "amazonaws.eu";
  return "https://" + prefix + "." + config.region + "." + suffix;
}

}  // namespace aws
