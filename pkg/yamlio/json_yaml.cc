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
  // The writer goes a level down for each level of the value, and what it
  // writes must read back: nesting past the reader's bound is refused as the
  // text is read, before anything that deep is built.
  bool too_deep = false;
  auto within = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    using Event = nlohmann::json::parse_event_t;
    // `depth` counts the objects and arrays that hold what was read.
    if (event != Event::object_end && event != Event::array_end &&
        static_cast<std::size_t>(depth) >= kMaxDepth) {
      too_deep = true;
    }
    return !too_deep;
  };
  nlohmann::json parsed = nlohmann::json::parse(json, within, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return errors::Error("error converting JSON to YAML: invalid JSON");
  if (too_deep) {
    return errors::Error("error converting JSON to YAML: nested deeper than " +
                         std::to_string(kMaxDepth) + " levels");
  }
  return EmitYAML(FromJson(parsed));
}

}  // namespace yamlio
