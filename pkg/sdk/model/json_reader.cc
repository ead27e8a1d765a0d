#include "pkg/sdk/model/json_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pkg/sdk/model/json_error_text.h"
#include "pkg/sdk/model/kept_heap.h"
#include "pkg/strutil/hex.h"
#include "pkg/strutil/quote.h"

namespace sdk {
struct TapeAccessTag {};
}  // namespace sdk

// simdjson keeps an element's place in its document private; it befriends this
// template, whose specialisation for our own tag reads that place and nothing
// else.
template <>
class simdjson::internal::string_builder<sdk::TapeAccessTag> {
 public:
  static const simdjson::dom::document* Document(const simdjson::dom::element& e) {
    return e.tape.doc;
  }
  static std::size_t Index(const simdjson::dom::element& e) { return e.tape.json_index; }
  static std::size_t End(const simdjson::dom::element& e) { return e.tape.after_element(); }
};

namespace sdk {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using TapeAccess = simdjson::internal::string_builder<TapeAccessTag>;

// What a number beyond double range is parsed as; its place is noted apart.
constexpr std::string_view kOutOfRangeStandIn = "1e308";

// Calls `f(index)` for the tape index of every number of `doc`, in text order.
template <class F>
void ForEachNumber(const simdjson::dom::document& doc, F f) {
  const uint64_t* tape = doc.tape.get();
  const std::size_t end = tape[0] & simdjson::internal::JSON_VALUE_MASK;
  for (std::size_t i = 1; i < end;) {
    char type = static_cast<char>(tape[i] >> 56);
    if (type == 'l' || type == 'u' || type == 'd') {
      f(i);
      i += 2;  // the value takes a second word
    } else {
      ++i;
    }
  }
}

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

// The value of hexadecimal digits the caller has checked.
unsigned HexValue(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = (v << 4) | static_cast<unsigned>(strutil::HexDigitValue(c));
  return v;
}

bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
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

// A number beyond double range found by Rewrite: its ordinal among the
// numbers of the text, and its text.
struct OutOfRangeToken {
  std::size_t ordinal;
  std::string text;
};

// Rewrites what simdjson rejects but the platform's decoder reads (see the
// header); numbers beyond double range go to `*out_of_range`.
std::string Rewrite(std::string_view in, std::vector<OutOfRangeToken>* out_of_range) {
  std::size_t numbers = 0;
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
          if (i + 5 < n && in[i + 1] == 'u' && strutil::IsHexDigit(in[i + 2]) &&
              strutil::IsHexDigit(in[i + 3]) && strutil::IsHexDigit(in[i + 4]) &&
              strutil::IsHexDigit(in[i + 5])) {
            unsigned cp = HexValue(in.substr(i + 2, 4));
            if (cp >= 0xd800 && cp <= 0xdbff) {
              bool paired = i + 11 < n && in[i + 6] == '\\' && in[i + 7] == 'u' &&
                            strutil::IsHexDigit(in[i + 8]) && strutil::IsHexDigit(in[i + 9]) &&
                            strutil::IsHexDigit(in[i + 10]) && strutil::IsHexDigit(in[i + 11]);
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
          std::size_t len = strutil::Utf8CharLength(in, i);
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
        out_of_range->push_back({numbers, token});
        out.append(kOutOfRangeStandIn);
      } else {
        out.append(token);
        if (whole && token.find_first_of(".eE") == std::string::npos && !IntegerFits64(token)) {
          out.append("e0");  // read as a double, as generic values hold it
        }
      }
      ++numbers;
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
  return std::string("json: invalid JSON: ") + JsonErrorText(code);
}

// Texts from this size on are large: the parser is sized for them before the
// parse, and their structural index is handed back after it.
constexpr std::size_t kLargeText = std::size_t{4} << 20;

// Sizes the parser for a large text before the parse, in an order of our own:
// the parsed document (tape and strings) first and the structural index last,
// at the heap's free top, so that once the index is handed back
// (ReleaseStructuralIndex) its room joins the top again: the records fill it,
// and the next large text's index finds it whole, however the records' small
// blocks were freed. The parser left to itself allocates the index first,
// below the document, where what a decode leaves behind splits its room. A
// failure here shows again as the parse's own.
void GrowParser(simdjson::dom::parser& parser, std::size_t len) {
  if (len < kLargeText || len > parser.max_capacity()) return;
  if (len > parser.doc.capacity() && parser.doc.allocate(len) != simdjson::SUCCESS) return;
  if (len > parser.capacity()) {
    simdjson::error_code ignored = parser.allocate(len, parser.max_depth());
    static_cast<void>(ignored);
  }
}

// Where the program keeps freed memory, the structural index of a large text
// (four bytes per byte of text, a fifth of them written) is handed back once
// the text is parsed: the records decoded next fill its pages, faulted in
// already, instead of fresh ones, and the peak drops by what it held. The next
// large text sizes it again (GrowParser).
void ReleaseStructuralIndex(simdjson::dom::parser& parser, std::size_t len) {
  if (len < kLargeText || !FreedMemoryKept()) return;
  // Room for no text: its replacement takes a few bytes. A failure leaves no
  // index at all, and the next parse allocates one.
  simdjson::error_code ignored = parser.allocate(0, parser.max_depth());
  static_cast<void>(ignored);
}

errors::Result<ParsedJson> ParseBuffer(const char* data, std::size_t len) {
  simdjson::dom::parser& parser = ThreadParser();
  GrowParser(parser, len);
  auto result = parser.parse(data, len, false);
  ReleaseStructuralIndex(parser, len);
  if (result.error()) return errors::Error(ParseError(result.error()));
  ParsedJson parsed;
  parsed.root = result.value_unsafe();
  parsed.context.source = std::string_view(data, len);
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
errors::Result<ParsedJson> ParseCopy(std::string_view text) {
  std::string& buffer = ThreadBuffer();
  if (buffer.capacity() < text.size() + simdjson::SIMDJSON_PADDING) {
    buffer.clear();  // nothing of the last text is copied into the new room
    buffer.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  }
  buffer.assign(text);
  return ParseBuffer(buffer.data(), buffer.size());
}

// Calls `f(token)` for every number token of the valid JSON text `source`, in order.
template <class F>
void ForEachNumberToken(std::string_view source, F f) {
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
      f(source.substr(start, i - start));
      continue;
    }
    ++i;
  }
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

}  // namespace

std::string_view DecodeContext::NumberText(element e) const {
  if (!numbers_listed_) {
    numbers_listed_ = true;
    const simdjson::dom::document* doc = TapeAccess::Document(e);
    std::vector<std::size_t> indexes;
    ForEachNumber(*doc, [&](std::size_t index) { indexes.push_back(index); });
    numbers_.reserve(indexes.size());
    std::size_t k = 0;
    ForEachNumberToken(source, [&](std::string_view token) {
      if (k < indexes.size()) numbers_.push_back({indexes[k++], token});
    });
  }
  std::size_t index = TapeAccess::Index(e);
  auto it = std::lower_bound(numbers_.begin(), numbers_.end(), index,
                             [](const NumberToken& t, std::size_t i) { return t.index < i; });
  if (it == numbers_.end() || it->index != index) return {};
  return it->text;
}

errors::Result<ParsedJson> ParseJson(std::string_view text) {
  auto parsed = PaddingReadable(text) ? ParseBuffer(text.data(), text.size()) : ParseCopy(text);
  if (parsed.ok()) return parsed;
  // Retry the forms simdjson rejects but the platform's decoder reads.
  std::vector<OutOfRangeToken> out_of_range;
  std::string rewritten = Rewrite(text, &out_of_range);
  if (rewritten == text) return parsed;
  auto again = ParseCopy(rewritten);
  if (!again.ok()) return parsed;  // the first error speaks of the caller's text
  if (!out_of_range.empty()) {
    // Note where each stand-in number sits in the document.
    std::vector<OutOfRangeNumber>& notes = again->context.out_of_range;
    std::size_t ordinal = 0;
    std::size_t next = 0;
    ForEachNumber(*TapeAccess::Document(again->root), [&](std::size_t index) {
      if (next < out_of_range.size() && out_of_range[next].ordinal == ordinal) {
        notes.push_back({index, std::move(out_of_range[next].text)});
        ++next;
      }
      ++ordinal;
    });
  }
  return again;
}

void TrimParser() {
  // Where the program keeps freed memory, freeing the buffers would give nothing
  // back: they stay for the next large text, already faulted in, and the
  // records that text brings fill the same memory again.
  if (FreedMemoryKept()) return;
  auto& parser = ThreadParserSlot();
  if (parser && parser->capacity() > kKeptCapacity) parser.reset();
  std::string& buffer = ThreadBuffer();
  if (buffer.capacity() > kKeptCapacity) std::string().swap(buffer);
}

std::size_t ThreadParserCapacity() {
  auto& parser = ThreadParserSlot();
  return parser ? parser->capacity() : 0;
}

std::size_t ElementIndex(element e) { return TapeAccess::Index(e); }
std::size_t ElementEnd(element e) { return TapeAccess::End(e); }

bool IsOutOfRange(const DecodeContext& ctx, element e) {
  if (ctx.out_of_range.empty() || e.type() != element_type::DOUBLE) return false;
  std::size_t index = ElementIndex(e);
  auto it = std::lower_bound(ctx.out_of_range.begin(), ctx.out_of_range.end(), index,
                             [](const OutOfRangeNumber& n, std::size_t i) { return n.index < i; });
  return it != ctx.out_of_range.end() && it->index == index;
}

std::string OutOfRangeError(const DecodeContext& ctx, element e) {
  if (ctx.out_of_range.empty()) return {};
  std::size_t begin = ElementIndex(e);
  auto it = std::lower_bound(ctx.out_of_range.begin(), ctx.out_of_range.end(), begin,
                             [](const OutOfRangeNumber& n, std::size_t i) { return n.index < i; });
  if (it == ctx.out_of_range.end() || it->index >= ElementEnd(e)) return {};
  return "json: number " + it->text + " is beyond the range of a 64-bit float";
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
    case element_type::INT64: {
      int64_t v = e.get_int64().value_unsafe();
      // -0 is a negative zero to a decoder that reads every number as a double.
      out = v == 0 && ctx.NumberText(e).starts_with('-') ? -0.0 : static_cast<double>(v);
      return true;
    }
    case element_type::UINT64:
      out = static_cast<double>(e.get_uint64().value_unsafe());
      return true;
    case element_type::DOUBLE:
      if (IsOutOfRange(ctx, e)) return false;
      out = e.get_double().value_unsafe();
      return true;
    case element_type::STRING:
      out = std::string(e.get_string().value_unsafe());
      return true;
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
    case element_type::INT64: {
      // Integer to float conversion rounds once, to nearest, ties to even.
      int64_t v = e.get_int64().value_unsafe();
      out = v == 0 && ctx.NumberText(e).starts_with('-') ? -0.0f : static_cast<float>(v);
      return std::isfinite(out);
    }
    case element_type::UINT64:
      out = static_cast<float>(e.get_uint64().value_unsafe());
      return std::isfinite(out);
    case element_type::DOUBLE: {
      if (IsOutOfRange(ctx, e)) return false;
      double d = e.get_double().value_unsafe();
      float f = static_cast<float>(d);
      // Exactly halfway between two single-precision values, rounding the
      // double again could differ from rounding the decimal text: round the text.
      if (IsFloat32Midpoint(d)) {
        std::string text(ctx.NumberText(e));
        if (!text.empty()) f = std::strtof(text.c_str(), nullptr);
      }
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
