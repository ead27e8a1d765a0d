#include "pkg/sdk/model/json_reader.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace sdk {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// A number beyond double range becomes this string, followed by its text.
constexpr std::string_view kMarker{"\0zel-out-of-range:", 18};

// Documents up to this size keep the parser's buffers for the next parse.
constexpr std::size_t kKeptCapacity = 32u << 20;

std::unique_ptr<simdjson::dom::parser>& ThreadParserSlot() {
  thread_local std::unique_ptr<simdjson::dom::parser> parser;
  return parser;
}

simdjson::dom::parser& ThreadParser() {
  auto& parser = ThreadParserSlot();
  if (!parser) {
    parser = std::make_unique<simdjson::dom::parser>();
    // Later documents grow the capacity; the depth limit stays. A failure here
    // shows again as the error of the first parse.
    simdjson::error_code ignored = parser->allocate(4096, kMaxJsonDepth);
    static_cast<void>(ignored);
  }
  return *parser;
}

// The padded copy of the text being parsed; it also backs DecodeContext::source.
std::string& ThreadBuffer() {
  thread_local std::string buffer;
  return buffer;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned HexValue(std::string_view s) {
  unsigned v = 0;
  for (char c : s) {
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<unsigned>(c - 'a' + 10);
    else
      v |= static_cast<unsigned>(c - 'A' + 10);
  }
  return v;
}

bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Length of a valid UTF-8 sequence at s[i], 0 when invalid (as the writer judges).
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xbf) {
    return k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  unsigned c = b(i);
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) return cont(i + 1) ? 2 : 0;
  if (c == 0xe0) return cont(i + 1, 0xa0) && cont(i + 2) ? 3 : 0;
  if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) return cont(i + 1) && cont(i + 2) ? 3 : 0;
  if (c == 0xed) return cont(i + 1, 0x80, 0x9f) && cont(i + 2) ? 3 : 0;
  if (c == 0xf0) return cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (c >= 0xf1 && c <= 0xf3) return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (c == 0xf4) return cont(i + 1, 0x80, 0x8f) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  return 0;
}

// True when an integer token (no fraction or exponent) fits a 64-bit integer.
bool IntegerFits64(std::string_view token) {
  const char* b = token.data();
  const char* e = b + token.size();
  if (token.starts_with('-')) {
    int64_t v;
    auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e;
  }
  uint64_t v;
  auto r = std::from_chars(b, e, v);
  return r.ec == std::errc() && r.ptr == e;
}

// Rewrites what simdjson rejects but the platform's decoder reads (see the
// header). `*markers` tells whether a number became an out-of-range marker.
std::string Rewrite(std::string_view in, bool* markers) {
  *markers = false;
  std::string out;
  out.reserve(in.size() + 64);
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    char c = in[i];
    if (c == '"') {
      out.push_back('"');
      ++i;
      while (i < n) {
        c = in[i];
        if (c == '"') {
          out.push_back('"');
          ++i;
          break;
        }
        if (c == '\\') {
          if (i + 5 < n && in[i + 1] == 'u' && IsHex(in[i + 2]) && IsHex(in[i + 3]) &&
              IsHex(in[i + 4]) && IsHex(in[i + 5])) {
            unsigned cp = HexValue(in.substr(i + 2, 4));
            if (cp >= 0xd800 && cp <= 0xdbff) {
              bool paired = i + 11 < n && in[i + 6] == '\\' && in[i + 7] == 'u' &&
                            IsHex(in[i + 8]) && IsHex(in[i + 9]) && IsHex(in[i + 10]) &&
                            IsHex(in[i + 11]);
              unsigned low = paired ? HexValue(in.substr(i + 8, 4)) : 0;
              if (paired && low >= 0xdc00 && low <= 0xdfff) {
                out.append(in.substr(i, 12));
                i += 12;
              } else {
                out.append("\\ufffd");
                i += 6;
              }
            } else if (cp >= 0xdc00 && cp <= 0xdfff) {
              out.append("\\ufffd");
              i += 6;
            } else {
              out.append(in.substr(i, 6));
              i += 6;
            }
          } else {
            out.append(in.substr(i, std::min<std::size_t>(2, n - i)));
            i += 2;
          }
          continue;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
          std::size_t len = Utf8Length(in, i);
          if (len == 0) {
            out.append("\xef\xbf\xbd");
            ++i;
          } else {
            out.append(in.substr(i, len));
            i += len;
          }
          continue;
        }
        out.push_back(c);
        ++i;
      }
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t start = i;
      while (i < n && IsNumberChar(in[i])) ++i;
      std::string token(in.substr(start, i - start));
      errno = 0;
      char* end = nullptr;
      double d = std::strtod(token.c_str(), &end);
      bool whole = end == token.c_str() + token.size();
      if (whole && std::isinf(d)) {
        *markers = true;
        out.append("\"\\u0000zel-out-of-range:");
        out.append(token);
        out.push_back('"');
      } else {
        out.append(token);
        if (whole && token.find_first_of(".eE") == std::string::npos && !IntegerFits64(token)) {
          out.append("e0");  // read as a double, as generic values hold it
        }
      }
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

std::string ParseError(simdjson::error_code code) {
  if (code == simdjson::DEPTH_ERROR) {
    return "json: nesting depth exceeds " + std::to_string(kMaxJsonDepth);
  }
  if (code == simdjson::EMPTY) return "json: unexpected end of JSON input";
  return std::string("json: invalid JSON: ") + simdjson::error_message(code);
}

errors::Result<ParsedJson> ParseBuffer(const char* data, std::size_t len, bool rewritten) {
  auto result = ThreadParser().parse(data, len, false);
  if (result.error()) return errors::Error(ParseError(result.error()));
  ParsedJson parsed;
  parsed.root = result.value_unsafe();
  parsed.context.source = std::string_view(data, len);
  parsed.context.rewritten = rewritten;
  return parsed;
}

// simdjson reads up to SIMDJSON_PADDING bytes past the text. When those bytes
// lie on the same memory page as the text's last byte the read cannot fault,
// and the text is parsed where it is, saving a copy of a large body. Sanitizer
// builds always copy: they would report the harmless read.
bool PaddingReadable(std::string_view text) {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
  return false;
#endif
#endif
  if (text.empty()) return false;
  constexpr uintptr_t kPage = 4096;
  uintptr_t last = reinterpret_cast<uintptr_t>(text.data()) + text.size() - 1;
  return last / kPage == (last + simdjson::SIMDJSON_PADDING) / kPage;
}

// Parses `text` from the per-thread padded buffer.
errors::Result<ParsedJson> ParseCopy(std::string_view text, bool rewritten) {
  std::string& buffer = ThreadBuffer();
  if (buffer.capacity() < text.size() + simdjson::SIMDJSON_PADDING) {
    buffer.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  }
  buffer.assign(text);
  return ParseBuffer(buffer.data(), buffer.size(), rewritten);
}

// The value nearest `d` among the number tokens of `source` that read as `d`,
// rounded directly to single precision. Used only when `d` lies exactly
// halfway between two single-precision values, where rounding the double
// again could differ from rounding the decimal text.
bool Float32FromSource(std::string_view source, double d, float& out) {
  std::size_t i = 0;
  const std::size_t n = source.size();
  while (i < n) {
    char c = source[i];
    if (c == '"') {
      ++i;
      while (i < n && source[i] != '"') i += source[i] == '\\' ? 2 : 1;
      ++i;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t start = i;
      while (i < n && IsNumberChar(source[i])) ++i;
      std::string token(source.substr(start, i - start));
      if (std::strtod(token.c_str(), nullptr) == d) {
        out = std::strtof(token.c_str(), nullptr);
        return true;
      }
      continue;
    }
    ++i;
  }
  return false;
}

// True when |d| needs rounding to single precision and lies exactly halfway.
bool IsFloat32Midpoint(double d) {
  double a = std::fabs(d);
  constexpr double kTop = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  if (a == kTop) return true;
  if (a > kTop) return false;
  float f = static_cast<float>(a);
  double fd = f;
  if (fd == a) return false;
  float lo = fd < a ? f : std::nextafter(f, 0.0f);
  float hi = std::nextafter(lo, std::numeric_limits<float>::infinity());
  return std::isfinite(hi) && (static_cast<double>(lo) + static_cast<double>(hi)) / 2 == a;
}

bool ScanForMarker(element e, const DecodeContext& ctx, std::string* token) {
  switch (e.type()) {
    case element_type::STRING: {
      std::string_view s = e.get_string().value_unsafe();
      if (IsOutOfRangeMarker(ctx, s)) {
        *token = std::string(s.substr(kMarker.size()));
        return true;
      }
      return false;
    }
    case element_type::ARRAY:
      for (element child : AsArray(e)) {
        if (ScanForMarker(child, ctx, token)) return true;
      }
      return false;
    case element_type::OBJECT:
      for (auto field : AsObject(e)) {
        if (ScanForMarker(field.value, ctx, token)) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

errors::Result<ParsedJson> ParseJson(std::string_view text) {
  auto parsed =
      PaddingReadable(text) ? ParseBuffer(text.data(), text.size(), false) : ParseCopy(text, false);
  if (parsed.ok()) return parsed;
  // Retry the forms simdjson rejects but the platform's decoder reads.
  bool markers = false;
  std::string rewritten = Rewrite(text, &markers);
  if (rewritten == text) return parsed;
  // Only markers need the decoders' attention; the other rewrites are plain text.
  auto again = ParseCopy(rewritten, markers);
  if (!again.ok()) return parsed;  // the first error speaks of the caller's text
  return again;
}

void TrimParser() {
  auto& parser = ThreadParserSlot();
  if (parser && parser->capacity() > kKeptCapacity) parser.reset();
  std::string& buffer = ThreadBuffer();
  if (buffer.capacity() > kKeptCapacity) std::string().swap(buffer);
}

bool IsOutOfRangeMarker(const DecodeContext& ctx, std::string_view s) {
  return ctx.rewritten && s.size() > kMarker.size() && s.substr(0, kMarker.size()) == kMarker;
}

std::string OutOfRangeError(const DecodeContext& ctx, element e) {
  if (!ctx.rewritten) return {};
  std::string token;
  if (!ScanForMarker(e, ctx, &token)) return {};
  return "json: number " + token + " is beyond the range of a 64-bit float";
}

bool ToGeneric(element e, const DecodeContext& ctx, nlohmann::json& out) {
  switch (e.type()) {
    case element_type::ARRAY: {
      out = nlohmann::json::array();
      auto& arr = out.get_ref<nlohmann::json::array_t&>();
      for (element child : AsArray(e)) {
        arr.emplace_back();
        if (!ToGeneric(child, ctx, arr.back())) return false;
      }
      return true;
    }
    case element_type::OBJECT: {
      out = nlohmann::json::object();
      auto& obj = out.get_ref<nlohmann::json::object_t&>();
      for (auto field : AsObject(e)) {
        // Assigning replaces an earlier duplicate: the later member wins.
        if (!ToGeneric(field.value, ctx, obj[std::string(field.key)])) return false;
      }
      return true;
    }
    case element_type::INT64:
      out = static_cast<double>(e.get_int64().value_unsafe());
      return true;
    case element_type::UINT64:
      out = static_cast<double>(e.get_uint64().value_unsafe());
      return true;
    case element_type::DOUBLE:
      out = e.get_double().value_unsafe();
      return true;
    case element_type::STRING: {
      std::string_view s = e.get_string().value_unsafe();
      if (IsOutOfRangeMarker(ctx, s)) return false;
      out = std::string(s);
      return true;
    }
    case element_type::BOOL:
      out = e.get_bool().value_unsafe();
      return true;
    case element_type::NULL_VALUE:
      out = nullptr;
      return true;
  }
  return false;
}

bool ReadInt32(element e, int32_t& out) {
  if (e.type() != element_type::INT64) return false;
  int64_t v = e.get_int64().value_unsafe();
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool ReadFloat32(element e, const DecodeContext& ctx, float& out) {
  switch (e.type()) {
    case element_type::INT64:
      // Integer to float conversion rounds once, to nearest, ties to even.
      out = static_cast<float>(e.get_int64().value_unsafe());
      return std::isfinite(out);
    case element_type::UINT64:
      out = static_cast<float>(e.get_uint64().value_unsafe());
      return std::isfinite(out);
    case element_type::DOUBLE: {
      double d = e.get_double().value_unsafe();
      float f = static_cast<float>(d);
      if (IsFloat32Midpoint(d)) Float32FromSource(ctx.source, d, f);
      if (!std::isfinite(f)) return false;
      out = f;
      return true;
    }
    default:
      return false;
  }
}

const char* KindName(element e) {
  switch (e.type()) {
    case element_type::ARRAY:
      return "array";
    case element_type::OBJECT:
      return "object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      return "number";
    case element_type::STRING:
      return "string";
    case element_type::BOOL:
      return "bool";
    case element_type::NULL_VALUE:
      return "null";
  }
  return "value";
}

}  // namespace sdk
