/*
 * Turns a template record into a JSON object section by section, then into text. ToJson does the
 * building and JSON wraps its dump, while the small helpers at the end build the function objects
 * that callers place inside values.
 */
#include "pkg/cloudformation/template.h"

namespace cloudformation {
namespace {

// Writes one map as an object under `name`, passing each value through `to_json`. An empty map
// returns before `out[name]` is touched, because that access alone would create the key.
template <class V, class F>
void Section(Json& out, const char* name, const std::map<std::string, V>& items, F to_json) {
  if (items.empty()) return;
  Json& section = out[name] = Json::object();
  for (const auto& [key, value] : items) section[key] = to_json(value);
}

}  // namespace

Json Template::ToJson() const {
  Json out = Json::object();
  if (!AWSTemplateFormatVersion.empty()) out["AWSTemplateFormatVersion"] = AWSTemplateFormatVersion;
  // Free-form values are tested for null rather than emptiness, so an empty object or list set by
  // the caller is still written.
  if (!Transform.is_null()) out["Transform"] = Transform;
  if (!Description.empty()) out["Description"] = Description;
  auto same = [](const Json& v) { return v; };
  Section(out, "Metadata", Metadata, same);
  Section(out, "Parameters", Parameters, [](const Parameter& p) {
    Json j = {{"Type", p.Type}};
    if (!p.Description.empty()) j["Description"] = p.Description;
    if (!p.Default.is_null()) j["Default"] = p.Default;
    return j;
  });
  Section(out, "Mappings", Mappings, same);
  Section(out, "Conditions", Conditions, same);
  Section(out, "Globals", Globals, same);
  Section(out, "Resources", Resources, [](const Resource& r) {
    // Type and Properties are written for each resource, so one without properties shows
    // "Properties":{}.
    Json j = {{"Type", r.Type}, {"Properties", r.Properties}};
    if (!r.Metadata.is_null()) j["Metadata"] = r.Metadata;
    return j;
  });
  Section(out, "Outputs", Outputs, [](const Output& o) {
    Json j = {{"Value", o.Value}};
    if (!o.Description.empty()) j["Description"] = o.Description;
    return j;
  });
  return out;
}

errors::Result<std::string> Template::JSON() const {
  // nlohmann's dump throws on invalid UTF-8; the exception is turned into an error result here so
  // that it does not reach the caller.
  try {
    return ToJson().dump();
  } catch (const Json::exception& e) {
    return errors::Error(e.what());
  }
}

Json Ref(const std::string& name) { return {{"Ref", name}}; }
Json Sub(const std::string& text) { return {{"Fn::Sub", text}}; }
Json GetAtt(const std::string& resource, const std::string& attribute) {
  // The outer braces form one key and value pair, which the library reads as an object;
  // Json::array fixes the argument list as an array.
  return {{"Fn::GetAtt", Json::array({resource, attribute})}};
}
Json Join(const std::string& delimiter, Json values) {
  return {{"Fn::Join", Json::array({delimiter, std::move(values)})}};
}

}  // namespace cloudformation
