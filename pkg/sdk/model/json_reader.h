// Reading JSON text: one parse per document with a reusable per-thread
// simdjson parser, and the shared pieces of decoding (the decode context,
// conversion to generic values, strict number kinds).
//
// simdjson rejects some texts that the platform's encoder accepts: numbers
// beyond the 64-bit integer range, numbers beyond double range, lone UTF-16
// surrogate escapes and invalid UTF-8 inside strings. Such a text is read a
// second time after a rewrite: big integers become doubles, lone surrogates and
// invalid bytes become U+FFFD, and every number beyond double range becomes the
// double 1e308, its place and text noted in the decode context (never in the
// data, so no string can pass for one). Decoders treat a noted number as a
// value of the wrong kind, and a record whose text holds one fails its generic
// pass with an error.
//
// Where the parsed value alone cannot tell (the sign of an integer zero, the
// decimal text of a single-precision value), a decoder reads the number's own
// text: the context maps numbers to their texts on first need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"

namespace sdk {

/// Deepest nesting of arrays and objects a decoded text may have.
inline constexpr std::size_t kMaxJsonDepth = 512;

/// A number of the text beyond double range: its place in the parsed document
/// (the tape index of its element) and its text as written.
struct OutOfRangeNumber {
  std::size_t index;
  std::string text;
};

/// A number token of the parsed text: the tape index of its element and its text.
struct NumberToken {
  std::size_t index;
  std::string_view text;
};

/// State shared by the decoders of one document.
class DecodeContext {
 public:
  /// The text the DOM was parsed from (after any rewrite).
  std::string_view source;
  /// Numbers beyond double range, ascending by index; empty for most texts.
  std::vector<OutOfRangeNumber> out_of_range;

  /// The text of the number `element` as the parsed text writes it.
  std::string_view NumberText(simdjson::dom::element element) const;

 private:
  mutable std::vector<NumberToken> numbers_;  // filled on the first NumberText
  mutable bool numbers_listed_ = false;
};

/// A parsed document: the root element and its context. Valid until the next
/// ParseJson on the same thread, and while the parsed text lives.
struct ParsedJson {
  simdjson::dom::element root;
  DecodeContext context;
};

/// The object or array of an element known to be one, as a value (iterating a
/// temporary simdjson result directly would dangle).
inline simdjson::dom::object AsObject(simdjson::dom::element e) {
  simdjson::dom::object o = e.get_object().value_unsafe();
  return o;
}
inline simdjson::dom::array AsArray(simdjson::dom::element e) {
  simdjson::dom::array a = e.get_array().value_unsafe();
  return a;
}

/// Parses `text` with this thread's parser.
errors::Result<ParsedJson> ParseJson(std::string_view text);

/// Frees this thread's parser memory when a large document left it large,
/// unless the program keeps freed memory (KeepFreedMemory): there the
/// parser keeps it for the next large document. Call once a parsed document is
/// no longer used.
void TrimParser();

/// The input size this thread's parser has room for (0 when it has none).
std::size_t ThreadParserCapacity();

/// True when the number `element` stands for a number beyond double range.
bool IsOutOfRange(const DecodeContext& ctx, simdjson::dom::element element);

/// The position of `element` in its document (the tape index), and the
/// position just after it and everything it holds.
std::size_t ElementIndex(simdjson::dom::element element);
std::size_t ElementEnd(simdjson::dom::element element);

/// The error of a text holding a number beyond double range, when `element`
/// holds one anywhere; an empty message otherwise.
std::string OutOfRangeError(const DecodeContext& ctx, simdjson::dom::element element);

/// Converts `element` into a generic value (numbers as doubles, later
/// duplicate keys win). False when it holds a number beyond double range.
bool ToGeneric(simdjson::dom::element element, const DecodeContext& ctx, nlohmann::json& out);

/// Strict kinds: a whole number written without fraction or exponent within the
/// signed 32-bit range.
bool ReadInt32(simdjson::dom::element element, int32_t& out);

/// A number rounded from its own text directly to the nearest single-precision
/// value (-0 stays negative); false when its magnitude does not fit single
/// precision.
bool ReadFloat32(simdjson::dom::element element, const DecodeContext& ctx, float& out);

/// A JSON name of the element's kind for messages: "string", "number", ...
const char* KindName(simdjson::dom::element element);

}  // namespace sdk
