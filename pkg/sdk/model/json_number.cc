/*
 * Converts numbers to and from text in stack buffers with std::to_chars and std::from_chars, which
 * ignore the locale.
 */
#include "pkg/sdk/model/json_number.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace sdk {

double Float32AsDouble(float value) {
  if (!std::isfinite(value)) return value;
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof(buf), value);
  double d = value;
  // For 0.1f the buffer holds "0.1", which reads back as 0.1; plain widening gives
  // 0.10000000149011612.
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
