#include "pkg/sdk/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace sdk {
namespace {

// Formats the shortest round-trip digits `digits` (no leading zeros, at
// least one digit) with decimal exponent `exp` (value = 0.d1d2... * 10^dp
// where dp = exp + 1) in the general style.
std::string General(bool neg, std::string digits, int exp) {
  // Trailing zeros carry no information in the shortest form.
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = neg ? "-" : "";
  int nd = static_cast<int>(digits.size());
  if (digits == "0") return out + "0";
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int e = std::abs(exp);
    if (e < 10) out += '0';
    out += std::to_string(e);
    return out;
  }
  int dp = exp + 1;  // digits before the point
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dp), '0');
    out += digits;
  } else if (dp >= nd) {
    out += digits;
    out.append(static_cast<size_t>(dp - nd), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(dp));
    out += '.';
    out.append(digits, static_cast<size_t>(dp));
  }
  return out;
}

template <class F>
std::string Format(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Shortest round-trip digits in scientific form: "-1.2345e+06".
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.remove_prefix(1);
  size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  return General(neg, digits, exp);
}

}  // namespace

std::string FormatFloat32(float v) { return Format(v); }
std::string FormatFloat64(double v) { return Format(v); }

}  // namespace sdk
