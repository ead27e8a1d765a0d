// WebSocket frames written by hand, for feeding a connection bytes of one's
// choosing (tests and fuzz targets; header only).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testfixtures {

/// One frame: `opcode` (1 text, 2 binary, 0 continuation, 8 close, 9 ping),
/// FIN when `fin`, the length in its shortest form; masked with `mask` as a
/// client sends it, or unmasked as a server does when `mask` is null.
inline std::string WsFrame(bool fin, int opcode, std::string_view payload,
                           const uint8_t* mask = nullptr) {
  std::string out(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  const char masked = mask != nullptr ? static_cast<char>(0x80) : 0;
  const std::size_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(masked | static_cast<char>(n));
  } else if (n < 65536) {
    out += static_cast<char>(masked | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  } else {
    out += static_cast<char>(masked | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  }
  if (mask == nullptr) return out.append(payload);
  out.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
  return out;
}

}  // namespace testfixtures
