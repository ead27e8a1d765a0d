// The default text form of decoded JSON values, as the platform's own tools
// print them in log lines: texts bare, numbers in shortest form with an
// exponent from 1e+06 ("1e+06", "123456", "1e-05"), maps as "map[a:1 b:2]"
// with sorted keys, lists as "[a b]", null as "<nil>".
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace wsclient {

/// The text form of `value`.
std::string GoText(const nlohmann::json& value);

}  // namespace wsclient
