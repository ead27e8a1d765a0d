// The compact JSON writer that every record, list, map and generic value is
// encoded with: no white space, object keys in the order the caller writes
// them (generic values: ascending byte order), and the string escapes the
// platform's encoder uses (HTML-safe <, >, &, the line and paragraph
// separators, control characters, invalid UTF-8 as U+FFFD).
//
// Values without a JSON form (NaN, infinities) and nesting deeper than
// kMaxWriteDepth mark the writer failed; the caller then discards the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"

namespace sdk {

class JsonWriter {
 public:
  /// Deepest nesting of arrays and objects the writer accepts.
  static constexpr int kMaxWriteDepth = 1000;

  /// Writes into `out`, appending to what it holds.
  explicit JsonWriter(std::string& out) : out_(out) {}

  void Null() { out_.append("null", 4); }
  void Bool(bool v) { v ? out_.append("true", 4) : out_.append("false", 5); }
  void Int32(int32_t v);
  /// Writes a double as a generic JSON number; NaN and infinities fail the writer.
  void Double(double v);
  /// Writes a single-precision value in its shortest single-precision form.
  void Float32(float v);
  /// Writes a quoted, escaped string.
  void String(std::string_view s);
  /// Writes `"key":`.
  void Key(std::string_view key) {
    String(key);
    out_.push_back(':');
  }
  void Raw(char c) { out_.push_back(c); }
  void Raw(std::string_view s) { out_.append(s); }

  /// Enters an array or object; false (and the writer failed) when too deep.
  bool Enter();
  void Leave() { --depth_; }

  /// Writes a generic value: objects with sorted keys at every depth, numbers as doubles.
  void Generic(const nlohmann::json& value);

  /// Marks the writer failed with `message` unless it failed already.
  void Fail(std::string message);
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  std::string& out_;
  int depth_ = 0;
  bool failed_ = false;
  std::string error_;
};

/// Runs `write` with a writer over a per-thread buffer, which keeps its
/// capacity between calls, and returns the text, or the writer's error.
template <class F>
errors::Result<std::string> WriteJsonText(F&& write);

/// Appends `s` escaped (without quotes) as the writer does: quote, backslash
/// and control bytes, "<", ">", "&", U+2028 and U+2029 as escapes, and each
/// byte of invalid UTF-8 as \ufffd.
void AppendEscaped(std::string& out, std::string_view s);

/// `s` as a JSON string, quotes included, escaped as the writer does.
std::string QuoteJson(std::string_view s);

/// Appends the JSON text `json` compacted (white space outside strings dropped)
/// with "<", ">", "&", U+2028 and U+2029 inside strings escaped as \u003c,
/// \u003e, \u0026, \u2028, \u2029; other bytes and escapes stay as they are.
void AppendCompactJson(std::string& out, std::string_view json);

namespace writer_internal {
std::string& ScratchBuffer();
/// The finished text of the scratch buffer.
std::string TakeScratch();
}  // namespace writer_internal

template <class F>
errors::Result<std::string> WriteJsonText(F&& write) {
  std::string& buffer = writer_internal::ScratchBuffer();
  buffer.clear();
  JsonWriter w(buffer);
  write(w);
  if (w.failed()) {
    buffer.clear();
    return errors::Error(w.error());
  }
  return writer_internal::TakeScratch();
}

}  // namespace sdk
