// Request bodies, form parts and the encoding of a body for the wire.
//
// A body is described, not typed: its kind decides the content type that is
// guessed for it and how it is written (see `setBody`). Records, maps and
// lists hand over a producer of their JSON text (a record's MarshalJSON), so
// this core needs no knowledge of the generated records.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"

namespace sdk {

struct RequestBody {
  enum class Kind {
    kRecord,  ///< a model record (an unset optional record writes "null")
    kMap,     ///< a free-form JSON object
    kList,    ///< a list of values
    kText,    ///< text, sent as it is
    kBytes,   ///< raw bytes, sent as they are; their type is sniffed
  };
  Kind kind = Kind::kText;
  /// The text or bytes of kText and kBytes.
  std::string data;
  /// The JSON text of kRecord, kMap and kList (compact or not; keys in the
  /// order they are to be sent).
  std::function<errors::Result<std::string>()> json;
  /// The XML text, for bodies sent under an XML content type; when absent
  /// such a body cannot be sent.
  std::function<errors::Result<std::string>()> xml;

  static RequestBody Text(std::string text);
  static RequestBody Bytes(std::string bytes);
  /// A record, map or list given by its JSON producer.
  static RequestBody Json(Kind kind, std::function<errors::Result<std::string>()> producer);
  /// A record by value (copied); its MarshalJSON gives the JSON text.
  template <class T>
  static RequestBody Record(T record);
  /// An optional record: an unset one is written as the JSON text null.
  template <class T>
  static RequestBody Record(std::optional<T> record);
};

/// One file part of a multipart form.
struct FormFile {
  std::string file_bytes;
  std::string file_name;       ///< only its base name is sent
  std::string form_file_name;  ///< the form field name
};

/// The body bytes of `body` under `content_type`, the first matching rule
/// applying: bytes and text as they are; under a JSON content type the JSON
/// text, compacted, with "<", ">", "&", U+2028 and U+2029 escaped as
/// \u003c, \u003e, \u0026, \u2028, \u2029 inside strings, and a newline
/// appended; under an XML content type the XML text. An empty result fails
/// with "invalid body type %s\n" (the content type; the text ends in a newline).
errors::Result<std::string> setBody(const RequestBody& body, std::string_view content_type);

/// The content type guessed for a body without one: records, maps and lists
/// "application/json; charset=utf-8"; text "text/plain; charset=utf-8"; bytes
/// by content sniffing.
std::string detectContentType(const RequestBody& body);

/// JSON text as a JSON body is written: compacted, HTML-sensitive characters
/// escaped inside strings, newline appended.
std::string EncodeJsonBody(std::string_view json);

/// Writes a multipart/form-data body with a random boundary.
class MultipartWriter {
 public:
  MultipartWriter();
  /// "multipart/form-data; boundary=<boundary>".
  std::string FormDataContentType() const;
  /// Adds a plain field.
  void WriteField(std::string_view name, std::string_view value);
  /// Adds a file part ("application/octet-stream") holding `content`.
  void WriteFile(std::string_view field_name, std::string_view file_name, std::string_view content);
  /// Writes the closing boundary and returns the whole body.
  std::string Close();

 private:
  void StartPart(const std::vector<std::pair<std::string, std::string>>& headers);
  std::string boundary_;
  std::string out_;
  bool any_part_ = false;
};

/// Adds the file at `path` (cleaned) as a file part named `field_name` whose
/// file name is the path's base name. Fails when the file cannot be read.
errors::Status addFile(MultipartWriter& writer, std::string_view field_name, std::string_view path);

namespace request_detail {
template <class T>
errors::Result<std::string> Marshal(const T& record) {
  using R = decltype(record.MarshalJSON());
  if constexpr (std::is_convertible_v<R, std::string>) {
    return std::string(record.MarshalJSON());
  } else {
    auto r = record.MarshalJSON();
    if (!r) return r.error();
    return std::string(*r);
  }
}
}  // namespace request_detail

template <class T>
RequestBody RequestBody::Record(T record) {
  return Json(Kind::kRecord, [r = std::move(record)]() { return request_detail::Marshal(r); });
}

template <class T>
RequestBody RequestBody::Record(std::optional<T> record) {
  return Json(Kind::kRecord, [r = std::move(record)]() -> errors::Result<std::string> {
    if (!r) return std::string("null");
    return request_detail::Marshal(*r);
  });
}

}  // namespace sdk
