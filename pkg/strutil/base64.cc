#include "pkg/strutil/base64.h"

#include <cstdint>

namespace strutil {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kWebSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Escape(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(rest == 2 ? 1 : 2, '=');
  }
  return out;
}

int Sextet(char c, const char* alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == alphabet[62]) return 62;
  if (c == alphabet[63]) return 63;
  return -1;
}

// The bytes of a last quantum of `have` sextets (2 or 3) in `acc`.
void Tail(uint32_t acc, int have, std::string* out) {
  if (have == 2) {
    *out += static_cast<char>((acc >> 4) & 0xff);
  } else if (have == 3) {
    *out += static_cast<char>((acc >> 10) & 0xff);
    *out += static_cast<char>((acc >> 2) & 0xff);
  }
}

// `padded`: the standard form ("=" padding required, line ends skipped);
// else the bare form. A refusal's offset is the one Go's decoder names.
bool Unescape(std::string_view text, const char* alphabet, bool padded, std::string* out,
              size_t* bad_at) {
  out->clear();
  uint32_t acc = 0;
  int have = 0;     // sextets in the current quantum
  int padding = 0;  // "=" seen in the current quantum
  auto fail = [&](size_t at) {
    if (bad_at) *bad_at = at;
    return false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (padded && (c == '\r' || c == '\n')) continue;
    if (padded && c == '=') {
      if (have < 2 || have + padding >= 4) return fail(i);
      if (have + ++padding < 4) continue;
      Tail(acc, have, out);
      for (size_t j = i + 1; j < text.size(); ++j) {
        if (text[j] != '\r' && text[j] != '\n') return fail(j);
      }
      return true;
    }
    // After a first "=", any other byte: the one before it is named (the
    // "=", or a line end after it).
    if (padding > 0) return fail(i - 1);
    int v = Sextet(c, alphabet);
    if (v < 0) return fail(i);
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      *out += static_cast<char>((acc >> 16) & 0xff);
      *out += static_cast<char>((acc >> 8) & 0xff);
      *out += static_cast<char>(acc & 0xff);
      have = 0;
      acc = 0;
    }
  }
  // One "=" of two: the end is named. A short last quantum: the length less
  // its sextets, where it starts but for line ends inside it.
  if (padding != 0) return fail(text.size());
  if (padded ? have != 0 : have == 1) return fail(text.size() - static_cast<size_t>(have));
  Tail(acc, have, out);
  return true;
}

}  // namespace

std::string Base64Escape(std::string_view bytes) { return Escape(bytes, kStandard, true); }

bool Base64Unescape(std::string_view text, std::string* out, size_t* bad_at) {
  return Unescape(text, kStandard, true, out, bad_at);
}

std::string WebSafeBase64Escape(std::string_view bytes) { return Escape(bytes, kWebSafe, false); }

bool WebSafeBase64Unescape(std::string_view text, std::string* out) {
  return Unescape(text, kWebSafe, false, out, nullptr);
}

}  // namespace strutil
