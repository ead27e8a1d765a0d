// Names of the types of context values, for failure texts.
//
// The failure texts of the context readers name the type of the value found
// the way a Go program would print it with %T, because callers match on the
// same texts in every client of this API: "string", "int", "int64",
// "float64", "bool", "map[string]int", "[]string", "sdk.APIKey" and so on.
// Types without a Go spelling are shown by their C++ name.
#pragma once

#include <any>
#include <string>

namespace sdk {

/// The name of the type held by `value` ("<nil>" when it holds nothing).
std::string TypeNameOf(const std::any& value);

}  // namespace sdk
