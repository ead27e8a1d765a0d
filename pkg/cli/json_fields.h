// Reading the platform's small JSON answers into hand-written records.
//
// Keys match without regard to case, keys a record does not declare are
// ignored, null leaves a member as it is, and a value of the wrong kind is an
// error (a number with a fraction where an integer stands, say).
//
//   simdjson::dom::parser parser;
//   auto root = json::Parse(parser, body);
//   auto st = json::ReadObject(*root, "FetchOrgResponse", {
//       {"name", [&](json::Element e) { return json::ReadText(e, &org.Name); }},
//   });
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"

namespace cli::json {

using Element = simdjson::dom::element;
using FieldReader = std::function<errors::Status(Element)>;

/// Parses `text` (the parser keeps the document).
errors::Result<Element> Parse(simdjson::dom::parser& parser, std::string_view text);

/// Calls the reader of each member whose key matches a declared key; null
/// reads as an empty object. `what` names the record in error texts.
errors::Status ReadObject(Element e, std::string_view what,
                          const std::vector<std::pair<std::string_view, FieldReader>>& fields);

/// Scalars; null leaves `out` unchanged.
errors::Status ReadText(Element e, std::string* out);
errors::Status ReadInt64(Element e, std::int64_t* out);
errors::Status ReadUint64(Element e, std::uint64_t* out);
errors::Status ReadBool(Element e, bool* out);

/// Each element of a list (null: none) in order.
errors::Status ReadList(Element e, std::string_view what, const FieldReader& item);

/// JSON text of `s` as a string, escaped as the platform's encoders do
/// ("<", ">", "&" as \u003c, \u003e, \u0026; invalid UTF-8 as \ufffd): the
/// record writer's escaping (sdk::QuoteJson).
std::string Quote(std::string_view s);

}  // namespace cli::json
