#include "pkg/yamlio/json_yaml.h"

namespace yamlio {

YamlValue FromJson(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      YamlValue map = YamlValue::Map();
      for (const auto& [key, item] : value.items()) map.Add(key, FromJson(item));
      return map;
    }
    case nlohmann::json::value_t::array: {
      YamlValue list = YamlValue::List();
      for (const auto& item : value) list.list.push_back(FromJson(item));
      return list;
    }
    case nlohmann::json::value_t::string:
      return YamlValue::Text(value.get<std::string>());
    default:  // numbers as JSON writes them, true, false, null
      return YamlValue::Plain(value.dump());
  }
}

errors::Result<std::string> JSONToYAML(std::string_view json) {
  nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded()) return errors::Error("error converting JSON to YAML: invalid JSON");
  return EmitYAML(FromJson(parsed));
}

}  // namespace yamlio
