/*
 * Converts the serverless template request between JSON and its record, writes the answer as JSON,
 * and declares the request's field defaults. Reading goes through two helpers: Read fills a text
 * or count, and Member finds a nested list or object. Defaults are not applied while reading; a
 * caller does that afterwards with utils::SetDefaults.
 */
#include "pkg/types/sam.h"

#include <type_traits>

namespace types {

const utils::Defaults<SamConfigForLambdaInput>& SamConfigForLambdaInputDefaults() {
  // Built on the first call and never freed, so the reference stays valid even during static
  // destruction. A default replaces a zero, so an explicit timeout of 0 also ends up as 60.
  static const auto* d = new utils::Defaults<SamConfigForLambdaInput>{
      utils::Default(&SamConfigForLambdaInput::Timeout, 60u),
      utils::Default(&SamConfigForLambdaInput::Visibility, std::string("public")),
      utils::Default(&SamConfigForLambdaInput::MemorySize, 256u)};
  return *d;
}

nlohmann::json ToJson(const SamConfigForLambdaInput& in) {
  nlohmann::json j = {{"appName", in.AppName}, {"imageURI", in.ImageURI}};
  if (!in.EnvironmentVariables.empty()) {
    // `vars` refers to the array inside `j`, so the pushes fill the result directly.
    auto& vars = j["environmentVariables"] = nlohmann::json::array();
    for (const auto& v : in.EnvironmentVariables)
      vars.push_back({{"key", v.Key}, {"value", v.Value}});
  }
  if (in.Timeout != 0) j["timeout"] = in.Timeout;
  if (!in.VelkoranEnv.empty()) j["velkoranEnv"] = in.VelkoranEnv;
  if (!in.Region.empty()) j["region"] = in.Region;
  // Tests whether the option is set, not whether it is empty: a visibility of "" is written out,
  // unlike an empty region.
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

errors::Error Unreadable(const std::string& why) {
  return errors::Error("cannot read the input: " + why);
}

// Reads member `key` of `j` into `out` (a text or a count); absent or null
// leaves it. Another kind is an error, and so is a count below zero or with
// a fraction (it would wrap or be cut).
template <class T>
errors::Status Read(const nlohmann::json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if constexpr (std::is_unsigned_v<T>) {
    // The parser marks whole numbers from 0 to 18446744073709551615 as unsigned. One more than
    // that is stored as a floating-point number and so is refused as well.
    if (!it->is_number_unsigned()) return Unreadable(std::string(key) + " is not a count");
  } else {
    if (!it->is_string()) return Unreadable(std::string(key) + " is not a text");
  }
  out = it->get<T>();
  return {};
}

// Member `key` of `j` when it is a record (`list`: a list of them); null
// when absent or null.
errors::Result<const nlohmann::json*> Member(const nlohmann::json& j, const char* key, bool list) {
  auto it = j.find(key);
  // A null pointer is a success meaning "nothing there", so callers test the result first and then
  // the pointer.
  if (it == j.end() || it->is_null()) return static_cast<const nlohmann::json*>(nullptr);
  if (list ? !it->is_array() : !it->is_object()) {
    return Unreadable(std::string(key) + (list ? " is not a list" : " is not an object"));
  }
  // Points into `j`, which must outlive the pointer and stay unmodified while it is used.
  return &*it;
}

}  // namespace

errors::Result<SamConfigForLambdaInput> SamConfigForLambdaInputFromJson(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return errors::Error("the input is not a JSON object");
  SamConfigForLambdaInput in;
  errors::Status st;
  // Keeps the first error: once `st` has failed, later reads do nothing and the fields stay as
  // they are. A failed Member or a bad list item returns at once, so it is reported ahead of an
  // error already held in `st`.
  auto read = [&st](const nlohmann::json& from, const char* key, auto& out) {
    if (st.ok()) st = Read(from, key, out);
  };
  read(j, "appName", in.AppName);
  auto vars = Member(j, "environmentVariables", true);
  if (!vars) return vars.error();
  if (*vars) {
    for (const auto& v : **vars) {
      LambdaEnvVar var;
      // A null item still adds a variable with empty key and value, so the list keeps its length.
      if (!v.is_null() && !v.is_object())
        return Unreadable("an environment variable is not an object");
      if (v.is_object()) {
        read(v, "key", var.Key);
        read(v, "value", var.Value);
      }
      in.EnvironmentVariables.push_back(std::move(var));
    }
  }
  read(j, "imageURI", in.ImageURI);
  read(j, "timeout", in.Timeout);
  read(j, "velkoranEnv", in.VelkoranEnv);
  read(j, "region", in.Region);
  // Read handles plain texts, so the optional is filled through a local, and only when the key is
  // present. A wrong kind is recorded in `st`, which discards the whole record at the end.
  if (auto it = j.find("visibility"); it != j.end() && !it->is_null()) {
    std::string visibility;
    read(j, "visibility", visibility);
    in.Visibility = std::move(visibility);
  }
  read(j, "memorySize", in.MemorySize);
  auto domain = Member(j, "customDomainOptions", false);
  if (!domain) return domain.error();
  // An empty object still sets the option, so {} is kept apart from an absent key.
  if (*domain) {
    SamCustomDomainOpts o;
    read(**domain, "domainName", o.DomainName);
    read(**domain, "hostedZoneId", o.HostedZoneId);
    in.CustomDomainOptions = std::move(o);
  }
  if (!st.ok()) return st.error();
  return in;
}

nlohmann::json ToJson(const SamConfigOutput& out) {
  // Starts as an object because a default json value is null and would print "null" rather than
  // "{}" when nothing is added.
  nlohmann::json j = nlohmann::json::object();
  nlohmann::json t = out.Template.ToJson();
  if (!t.empty()) j["template"] = std::move(t);
  if (!out.Yaml.empty()) j["yaml"] = out.Yaml;
  if (!out.Json.empty()) j["json"] = out.Json;
  return j;
}

}  // namespace types
