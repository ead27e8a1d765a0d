// Floating-point text in the forms the platform's own programs print, so that
// every client of the API writes the same bytes:
// - the default form ("%v"): the shortest digits that read back as the same
//   value, exponent form below 1e-4 and from 1e+06 on ("1e+06", "1.5e-07"),
//   "NaN", "+Inf", "-Inf", and "-0" for negative zero;
// - the plain form: the same digits never in exponent form ("2.5", "3",
//   "0.0000001", "100000000000000000000");
// - the JSON form: the same digits, plain for zero and magnitudes in
//   [1e-6, 1e21), exponent form otherwise with no leading zero in a negative
//   exponent ("1e-7", "1e+21").
// Single-precision values use their own shortest digits (0.1f is "0.1").
#pragma once

#include <string>

namespace strutil {

/// The default text form of a double.
std::string GoFloatText(double value);
/// The default text form of a single-precision value.
std::string GoFloat32Text(float value);
/// The plain text form of a double ("NaN", "+Inf", "-Inf" as the default form).
std::string GoFloatPlainText(double value);

/// Appends the JSON text of a finite double; the caller rejects NaN and infinities.
void AppendGoJsonFloat(std::string& out, double value);
/// Appends the JSON text of a finite single-precision value.
void AppendGoJsonFloat32(std::string& out, float value);

}  // namespace strutil
