#include "pkg/types/sam.h"

namespace types {

const utils::Defaults<SamConfigForLambdaInput>& SamConfigForLambdaInputDefaults() {
  static const auto* d = new utils::Defaults<SamConfigForLambdaInput>{
      utils::Default(&SamConfigForLambdaInput::Timeout, 60u),
      utils::Default(&SamConfigForLambdaInput::Visibility, std::string("public")),
      utils::Default(&SamConfigForLambdaInput::MemorySize, 256u)};
  return *d;
}

nlohmann::json ToJson(const SamConfigForLambdaInput& in) {
  nlohmann::json j = {{"appName", in.AppName}, {"imageURI", in.ImageURI}};
  if (!in.EnvironmentVariables.empty()) {
    auto& vars = j["environmentVariables"] = nlohmann::json::array();
    for (const auto& v : in.EnvironmentVariables)
      vars.push_back({{"key", v.Key}, {"value", v.Value}});
  }
  if (in.Timeout != 0) j["timeout"] = in.Timeout;
  if (!in.VelkoranEnv.empty()) j["velkoranEnv"] = in.VelkoranEnv;
  if (!in.Region.empty()) j["region"] = in.Region;
  if (in.Visibility) j["visibility"] = *in.Visibility;
  if (in.MemorySize != 0) j["memorySize"] = in.MemorySize;
  if (in.CustomDomainOptions) {
    auto& o = j["customDomainOptions"] = nlohmann::json::object();
    if (!in.CustomDomainOptions->DomainName.empty()) {
      o["domainName"] = in.CustomDomainOptions->DomainName;
    }
    if (!in.CustomDomainOptions->HostedZoneId.empty()) {
      o["hostedZoneId"] = in.CustomDomainOptions->HostedZoneId;
    }
  }
  return j;
}

namespace {

template <class T>
void Read(const nlohmann::json& j, const char* key, T& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<T>();
}

}  // namespace

errors::Result<SamConfigForLambdaInput> SamConfigForLambdaInputFromJson(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return errors::Error("the input is not a JSON object");
  SamConfigForLambdaInput in;
  try {
    Read(j, "appName", in.AppName);
    if (auto it = j.find("environmentVariables"); it != j.end() && !it->is_null()) {
      for (const auto& v : *it) {
        LambdaEnvVar var;
        Read(v, "key", var.Key);
        Read(v, "value", var.Value);
        in.EnvironmentVariables.push_back(std::move(var));
      }
    }
    Read(j, "imageURI", in.ImageURI);
    Read(j, "timeout", in.Timeout);
    Read(j, "velkoranEnv", in.VelkoranEnv);
    Read(j, "region", in.Region);
    if (auto it = j.find("visibility"); it != j.end() && !it->is_null()) {
      in.Visibility = it->get<std::string>();
    }
    Read(j, "memorySize", in.MemorySize);
    if (auto it = j.find("customDomainOptions"); it != j.end() && !it->is_null()) {
      SamCustomDomainOpts o;
      Read(*it, "domainName", o.DomainName);
      Read(*it, "hostedZoneId", o.HostedZoneId);
      in.CustomDomainOptions = std::move(o);
    }
  } catch (const nlohmann::json::exception& e) {
    return errors::Error(std::string("cannot read the input: ") + e.what());
  }
  return in;
}

nlohmann::json ToJson(const SamConfigOutput& out) {
  nlohmann::json j = nlohmann::json::object();
  nlohmann::json t = out.Template.ToJson();
  if (!t.empty()) j["template"] = std::move(t);
  if (!out.Yaml.empty()) j["yaml"] = out.Yaml;
  if (!out.Json.empty()) j["json"] = out.Json;
  return j;
}

}  // namespace types
