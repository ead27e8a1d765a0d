// JSON to YAML: a JSON value written by our YAML writer.
//
// Objects become maps with their keys in the JSON value's order (ascending
// byte order for `nlohmann::json`, as a JSON reader keeps them), arrays lists,
// texts texts (quoted when they would read back as another kind), numbers,
// booleans and null plain scalars.
//
//   auto yaml = yamlio::JSONToYAML(R"({"b":[1,"2"],"a":true})");
//   // "a: true\nb:\n    - 1\n    - \"2\"\n"
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"
#include "pkg/yamlio/yaml_value.h"

namespace yamlio {

/// The YAML value of a JSON value.
YamlValue FromJson(const nlohmann::json& value);

/// The YAML document of a JSON text; fails when the text is not JSON or
/// nests deeper than the reader takes back (`kMaxDepth` levels).
errors::Result<std::string> JSONToYAML(std::string_view json);

}  // namespace yamlio
