// Number text of the JSON writer.
//
// Generic JSON numbers are doubles and are written the way the platform's own
// JSON encoder writes them: the shortest text that reads back as the same value,
// plain for zero and magnitudes in [1e-6, 1e21), exponent form otherwise with
// no leading zero in a negative exponent ("1e-7", "1e+21"). 32-bit floats
// follow the same rules in single precision.
#pragma once

#include <cstdint>
#include <string>

namespace sdk {

/// Appends the text of a finite double. The caller rejects NaN and infinities.
void AppendDouble(std::string& out, double value);

/// Appends the text of a finite single-precision value.
void AppendFloat32(std::string& out, float value);

/// The double that the shortest text of `value` reads as (0.1f gives 0.1);
/// non-finite values stay as they are.
double Float32AsDouble(float value);

/// Appends a 32-bit integer in plain decimal.
void AppendInt32(std::string& out, int32_t value);

/// The name of a non-finite value as encoding errors give it: "NaN", "+Inf", "-Inf".
std::string NonFiniteName(double value);

}  // namespace sdk
