// Number helpers of the JSON reader and writer. Floating-point texts come from
// pkg/strutil/go_float.h, which writes them the way the platform's own JSON
// encoder does.
#pragma once

#include <cstdint>
#include <string>

namespace sdk {

/// The double that the shortest text of `value` reads as (0.1f gives 0.1);
/// non-finite values stay as they are.
double Float32AsDouble(float value);

/// Appends a 32-bit integer in plain decimal.
void AppendInt32(std::string& out, int32_t value);

/// The name of a non-finite value as encoding errors give it: "NaN", "+Inf", "-Inf".
std::string NonFiniteName(double value);

}  // namespace sdk
