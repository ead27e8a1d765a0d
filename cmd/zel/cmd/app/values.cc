/*
 * Turns values file text into JSON and lays the `set` overrides over it. The steps run in one
 * direction: parse the YAML, convert it, merge the overrides, then optionally cut out `spec`.
 */
#include "cmd/zel/cmd/app/values.h"

#include "pkg/strvals/strvals.h"
#include "pkg/yamlio/yaml_value.h"

namespace cmd::app {

// Values are merged in order and the first failure stops the loop, leaving the earlier ones
// already in `mapping`.
errors::Status PopulateSetOptions(nlohmann::json& mapping, const std::vector<std::string>& set) {
  // One budget for all the values: repeating the flag builds no more.
  strvals::Budget budget;
  for (const std::string& value : set) {
    if (errors::Status st = strvals::ParseInto(value, mapping, budget); !st) {
      logger::Log().Error("Could not merge values. Error {}", st.error().Message());
      return st;
    }
  }
  return errors::Ok();
}

errors::Result<nlohmann::json> YamlMapping(const std::string& text, const std::string& path) {
  auto node = yamlio::ParseYAML(text, path);
  if (!node) return node.error();
  // An empty file counts as an empty mapping, so overrides alone can fill it.
  if (node->IsNull()) return nlohmann::json::object();
  if (!node->IsMap()) return errors::Error("yaml: the document is not a mapping");
  return yamlio::ToJson(*node);
}

errors::Result<nlohmann::json> OverriddenYaml(const std::string& text, const std::string& path,
                                              const std::vector<std::string>& set, bool spec_only) {
  auto mapping = YamlMapping(text, path);
  if (!mapping) {
    logger::Log().Error("Could not convert file to valid structure.");
    return mapping.error();
  }
  if (errors::Status st = PopulateSetOptions(*mapping, set); !st) {
    logger::Log().Error("Could not override fields.");
    return st.error();
  }
  if (!spec_only) return mapping;
  // Looked up after the merge, so an override can supply or change `spec`. A `spec` that is null,
  // a list or a scalar is refused like a missing one.
  auto spec = mapping->find("spec");
  if (spec == mapping->end() || !spec->is_object()) {
    return errors::Error("no 'spec' mapping found in " + path);
  }
  return std::move(*spec);
}

}  // namespace cmd::app
