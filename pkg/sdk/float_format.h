// Number texts of query, header and path parameters.
#pragma once

#include <string>

namespace sdk {

/// The shortest text that reads back as the same 32-bit float, in the
/// general style: fixed notation, or exponent notation ("1e+06", "1.5e-07")
/// when the decimal exponent is below -4 or at least 6 ("NaN", "+Inf", "-Inf").
std::string FormatFloat32(float v);
/// The same rule at 64-bit precision.
std::string FormatFloat64(double v);

}  // namespace sdk
