#include "pkg/sdk/json_number.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace sdk {
namespace {

// Appends the shortest round-trip digits of `value` in plain notation when
// `plain`, else in exponent notation with the encoder's exponent form.
template <class F>
void AppendShortest(std::string& out, F value, bool plain) {
  // The shortest digits always come from the exponent form; to_chars in fixed
  // form would print every digit of the exact binary value (1e20f as
  // 100000002004087734272) where the encoder pads the shortest digits with zeros.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (!plain) {
    out.append(mantissa);
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    char digits[8];
    auto r = std::to_chars(digits, digits + sizeof(digits), exponent < 0 ? -exponent : exponent);
    // Two-digit exponents at least, but "e-07" loses its zero: "1e-7", "1e+21".
    if (r.ptr - digits == 1 && exponent >= 0) out.push_back('0');
    out.append(digits, r.ptr);
    return;
  }
  bool negative = mantissa.front() == '-';
  if (negative) {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string d;  // the significant digits without the point
  for (char c : mantissa) {
    if (c != '.') d.push_back(c);
  }
  if (exponent < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(d);
    return;
  }
  std::size_t int_digits = static_cast<std::size_t>(exponent) + 1;
  if (d.size() <= int_digits) {
    out.append(d);
    out.append(int_digits - d.size(), '0');
  } else {
    out.append(d, 0, int_digits);
    out.push_back('.');
    out.append(d, int_digits, std::string::npos);
  }
}

}  // namespace

void AppendDouble(std::string& out, double value) {
  double abs = std::fabs(value);
  bool exponent = abs != 0 && (abs < 1e-6 || abs >= 1e21);
  AppendShortest(out, value, !exponent);
}

void AppendFloat32(std::string& out, float value) {
  float abs = std::fabs(value);
  bool exponent = abs != 0 && (abs < 1e-6f || abs >= 1e21f);
  AppendShortest(out, value, !exponent);
}

double Float32AsDouble(float value) {
  if (!std::isfinite(value)) return value;
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof(buf), value);
  double d = value;
  std::from_chars(buf, res.ptr, d);
  return d;
}

void AppendInt32(std::string& out, int32_t value) {
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof(buf), value);
  out.append(buf, res.ptr);
}

std::string NonFiniteName(double value) {
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "+Inf" : "-Inf";
}

}  // namespace sdk
