#include "pkg/sdk/model/json_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "pkg/sdk/model/json_number.h"
#include "pkg/strutil/go_float.h"

namespace sdk {
namespace {

// 1 for bytes that the fast path of AppendEscaped cannot copy as they are.
constexpr std::array<uint8_t, 256> MakeSpecialTable() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 1;
  return t;
}
constexpr std::array<uint8_t, 256> kSpecial = MakeSpecialTable();

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  char buf[6] = {'\\',
                 'u',
                 kHex[(code >> 12) & 0xf],
                 kHex[(code >> 8) & 0xf],
                 kHex[(code >> 4) & 0xf],
                 kHex[code & 0xf]};
  out.append(buf, 6);
}

// Length of the valid UTF-8 sequence starting at s[i] (2 to 4), or 0 when the
// byte there does not start one. Surrogates and overlong forms are invalid.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) -> unsigned {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u;
  };
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xbf) {
    unsigned b = byte(k);
    return k < s.size() && b >= lo && b <= hi;
  };
  unsigned b0 = byte(i);
  if (b0 >= 0xc2 && b0 <= 0xdf) return cont(i + 1) ? 2 : 0;
  if (b0 == 0xe0) return cont(i + 1, 0xa0) && cont(i + 2) ? 3 : 0;
  if ((b0 >= 0xe1 && b0 <= 0xec) || b0 == 0xee || b0 == 0xef) {
    return cont(i + 1) && cont(i + 2) ? 3 : 0;
  }
  if (b0 == 0xed) return cont(i + 1, 0x80, 0x9f) && cont(i + 2) ? 3 : 0;
  if (b0 == 0xf0) return cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (b0 >= 0xf1 && b0 <= 0xf3) return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (b0 == 0xf4) return cont(i + 1, 0x80, 0x8f) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  return 0;
}

// Whether s[i] starts U+2028 or U+2029, which end lines in JavaScript.
bool IsLineOrParagraphSeparator(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xe2 &&
         static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) == 0xa8 ||
          static_cast<unsigned char>(s[i + 2]) == 0xa9);
}

// Appends the escape of U+2028 or U+2029 starting at s[i].
void AppendSeparatorEscape(std::string& out, std::string_view s, std::size_t i) {
  AppendUnicodeEscape(out, static_cast<unsigned char>(s[i + 2]) == 0xa8 ? 0x2028 : 0x2029);
}

// True when one of the 8 bytes of `w` needs the slow path: a control byte,
// '"', '\\', '<', '>', '&' or a byte of a multi-byte sequence.
inline bool WordNeedsAttention(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return ((w & kHigh) | below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) |
          has_zero(w ^ (kOnes * '<')) | has_zero(w ^ (kOnes * '>')) |
          has_zero(w ^ (kOnes * '&'))) != 0;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s) {
  std::size_t i = 0;
  std::size_t run = 0;  // start of the bytes not yet copied
  const std::size_t n = s.size();
  while (i < n) {
    // Skip eight plain bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (WordNeedsAttention(w)) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!kSpecial[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t len = Utf8SequenceLength(s, i);
      if (len == 3 && IsLineOrParagraphSeparator(s, i)) {
        out.append(s.data() + run, i - run);
        AppendSeparatorEscape(out, s, i);
        i += 3;
        run = i;
      } else if (len == 0) {
        out.append(s.data() + run, i - run);
        out.append("\\ufffd", 6);
        i += 1;
        run = i;
      } else {
        i += len;
      }
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"':
        out.append("\\\"", 2);
        break;
      case '\\':
        out.append("\\\\", 2);
        break;
      case '\n':
        out.append("\\n", 2);
        break;
      case '\r':
        out.append("\\r", 2);
        break;
      case '\t':
        out.append("\\t", 2);
        break;
      default:
        AppendUnicodeEscape(out, c);
        break;
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, n - run);
}

std::string QuoteJson(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  AppendEscaped(out, s);
  out.push_back('"');
  return out;
}

void AppendCompactJson(std::string& out, std::string_view json) {
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (!in_string) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (c == '"') in_string = true;
      out.push_back(c);
      continue;
    }
    switch (c) {
      case '\\':  // an escape stays as it is
        out.push_back(c);
        if (i + 1 < json.size()) out.push_back(json[++i]);
        break;
      case '"':
        in_string = false;
        out.push_back(c);
        break;
      case '<':
      case '>':
      case '&':
        AppendUnicodeEscape(out, static_cast<unsigned char>(c));
        break;
      default:
        if (IsLineOrParagraphSeparator(json, i)) {
          AppendSeparatorEscape(out, json, i);
          i += 2;
        } else {
          out.push_back(c);
        }
    }
  }
}

namespace writer_internal {

std::string& ScratchBuffer() {
  thread_local std::string buffer;
  return buffer;
}

std::string TakeScratch() {
  std::string& buffer = ScratchBuffer();
  // Growing a string by doubling copies it again and again, and fresh memory
  // costs a page fault per page; the scratch buffer keeps its capacity, so a
  // body is written once and copied out once. Past 64 MB the buffer itself is
  // handed out rather than copied and held for the life of the thread.
  if (buffer.capacity() > (64u << 20)) {
    std::string out = std::move(buffer);
    buffer = std::string();
    return out;
  }
  std::string out;
  out.reserve(buffer.size());
  out.append(buffer);
  buffer.clear();
  return out;
}

}  // namespace writer_internal

void JsonWriter::Int32(int32_t v) { AppendInt32(out_, v); }

void JsonWriter::Double(double v) {
  if (!std::isfinite(v)) {
    Fail("json: unsupported value: " + NonFiniteName(v));
    out_.push_back('0');  // keeps the text well formed; a failed writer's text is dropped
    return;
  }
  strutil::AppendGoJsonFloat(out_, v);
}

void JsonWriter::Float32(float v) {
  if (!std::isfinite(v)) {
    Fail("json: unsupported value: " + NonFiniteName(v));
    out_.push_back('0');
    return;
  }
  strutil::AppendGoJsonFloat32(out_, v);
}

void JsonWriter::String(std::string_view s) {
  out_.push_back('"');
  AppendEscaped(out_, s);
  out_.push_back('"');
}

bool JsonWriter::Enter() {
  if (++depth_ > kMaxWriteDepth) {
    Fail("json: nesting depth exceeds " + std::to_string(kMaxWriteDepth));
    return false;
  }
  return true;
}

void JsonWriter::Fail(std::string message) {
  if (!failed_) {
    failed_ = true;
    error_ = std::move(message);
  }
}

void JsonWriter::Generic(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      Null();
      return;
    case nlohmann::json::value_t::boolean:
      Bool(value.get<bool>());
      return;
    case nlohmann::json::value_t::number_integer:
      Double(static_cast<double>(value.get<int64_t>()));
      return;
    case nlohmann::json::value_t::number_unsigned:
      Double(static_cast<double>(value.get<uint64_t>()));
      return;
    case nlohmann::json::value_t::number_float:
      Double(value.get<double>());
      return;
    case nlohmann::json::value_t::string:
      String(value.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::binary:
      Null();
      return;
    case nlohmann::json::value_t::array: {
      if (!Enter()) return;
      out_.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out_.push_back(',');
        first = false;
        Generic(item);
        if (failed_) break;
      }
      out_.push_back(']');
      Leave();
      return;
    }
    case nlohmann::json::value_t::object: {
      if (!Enter()) return;
      out_.push_back('{');
      bool first = true;
      // nlohmann's object is a std::map: keys come in ascending byte order.
      for (const auto& [k, v] : value.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out_.push_back(',');
        first = false;
        Key(k);
        Generic(v);
        if (failed_) break;
      }
      out_.push_back('}');
      Leave();
      return;
    }
  }
}

}  // namespace sdk
