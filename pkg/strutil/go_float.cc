#include "pkg/strutil/go_float.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace strutil {
namespace {

// The shortest round-trip digits of a finite value and its decimal exponent:
// value = ±d.ddd × 10^exponent.
struct Shortest {
  bool negative = false;
  char digits[32];  // without the point; at most 17 significant digits
  std::size_t count = 0;
  int exponent = 0;
};

template <class F>
Shortest Digits(F value) {
  // The shortest digits always come from the exponent form; to_chars in fixed
  // form would print every digit of the exact binary value (1e20f as
  // 100000002004087734272) where the platform pads the shortest digits with zeros.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  Shortest s;
  if (sci.front() == '-') {
    s.negative = true;
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c != '.') s.digits[s.count++] = c;
  }
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), s.exponent);
  return s;
}

// "d.ddde±XX": at least two exponent digits, except that the JSON form drops
// the leading zero of a negative one ("1e-7").
void AppendExponentForm(std::string& out, const Shortest& s, bool json) {
  if (s.negative) out.push_back('-');
  out.push_back(s.digits[0]);
  if (s.count > 1) {
    out.push_back('.');
    out.append(s.digits + 1, s.count - 1);
  }
  out.push_back('e');
  out.push_back(s.exponent < 0 ? '-' : '+');
  int magnitude = s.exponent < 0 ? -s.exponent : s.exponent;
  if (magnitude < 10 && !(json && s.exponent < 0)) out.push_back('0');
  char buf[8];
  auto res = std::to_chars(buf, buf + sizeof(buf), magnitude);
  out.append(buf, res.ptr);
}

void AppendPlainForm(std::string& out, const Shortest& s) {
  if (s.negative) out.push_back('-');
  if (s.exponent < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-s.exponent - 1), '0');
    out.append(s.digits, s.count);
    return;
  }
  std::size_t int_digits = static_cast<std::size_t>(s.exponent) + 1;
  if (s.count <= int_digits) {
    out.append(s.digits, s.count);
    out.append(int_digits - s.count, '0');
  } else {
    out.append(s.digits, int_digits);
    out.push_back('.');
    out.append(s.digits + int_digits, s.count - int_digits);
  }
}

template <class F>
std::string DefaultText(F value, bool plain = false) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  Shortest s = Digits(value);
  std::string out;
  if (!plain && (s.exponent < -4 || s.exponent >= 6)) {
    AppendExponentForm(out, s, false);
  } else {
    AppendPlainForm(out, s);
  }
  return out;
}

template <class F>
void AppendJson(std::string& out, F value) {
  F magnitude = std::fabs(value);
  Shortest s = Digits(value);
  if (magnitude != 0 && (magnitude < F(1e-6) || magnitude >= F(1e21))) {
    AppendExponentForm(out, s, true);
  } else {
    AppendPlainForm(out, s);
  }
}

}  // namespace

std::string GoFloatText(double value) { return DefaultText(value); }
std::string GoFloat32Text(float value) { return DefaultText(value); }
std::string GoFloatPlainText(double value) { return DefaultText(value, true); }

void AppendGoJsonFloat(std::string& out, double value) { AppendJson(out, value); }
void AppendGoJsonFloat32(std::string& out, float value) { AppendJson(out, value); }

}  // namespace strutil
