/*
 * Parses a text as JSON and lays it out again, with one member or item to a line and a terminal
 * colour around each key and scalar. ColorizeJson starts the walk, and Write calls itself for
 * nested values, appending to one shared string.
 */
#include "pkg/cli/color_json.h"

#include <simdjson.h>

#include <string>

#include "pkg/cli/json_fields.h"
#include "pkg/strutil/go_float.h"

namespace cli {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Written after each coloured piece, so that brackets, commas and colons keep the terminal's own
// colour.
constexpr char kReset[] = "\x1b[0m";
constexpr char kKey[] = "\x1b[34;1m";
constexpr char kText[] = "\x1b[32m";
constexpr char kNumber[] = "\x1b[36m";
constexpr char kBool[] = "\x1b[33m";
constexpr char kNull[] = "\x1b[35m";

// The caller has already indented the line on which the value starts, so only inner lines and the
// closing bracket are padded here. For {"a":[1]}, "a" gets two spaces, 1 gets four and the inner ]
// gets two.
void Write(element v, int depth, std::string& out) {
  auto pad = [&](int d) { out += std::string(static_cast<std::size_t>(d) * 2, ' '); };
  switch (v.type()) {
    case element_type::OBJECT: {
      // The type is known from the switch, so the unchecked access cannot meet another kind.
      simdjson::dom::object members = v.get_object().value_unsafe();
      if (members.size() == 0) {
        out += "{}";
        return;
      }
      out += "{\n";
      std::size_t i = 0, n = members.size();
      for (auto member : members) {
        pad(depth + 1);
        out += kKey + json::Quote(member.key) + kReset + ": ";
        Write(member.value, depth + 1, out);
        out += ++i < n ? ",\n" : "\n";
      }
      pad(depth);
      out += "}";
      return;
    }
    case element_type::ARRAY: {
      simdjson::dom::array items = v.get_array().value_unsafe();
      if (items.size() == 0) {
        out += "[]";
        return;
      }
      out += "[\n";
      std::size_t i = 0, n = items.size();
      for (element item : items) {
        pad(depth + 1);
        Write(item, depth + 1, out);
        out += ++i < n ? ",\n" : "\n";
      }
      pad(depth);
      out += "]";
      return;
    }
    case element_type::STRING:
      out += kText + json::Quote(v.get_string().value_unsafe()) + kReset;
      return;
    case element_type::BOOL:
      // One operand must be a std::string, as two character arrays cannot be joined with +.
      out += kBool + std::string(v.get_bool().value_unsafe() ? "true" : "false") + kReset;
      return;
    case element_type::NULL_VALUE:
      out += kNull + std::string("null") + kReset;
      return;
    case element_type::INT64:
      out += kNumber + std::to_string(v.get_int64().value_unsafe()) + kReset;
      return;
    case element_type::UINT64:
      out += kNumber + std::to_string(v.get_uint64().value_unsafe()) + kReset;
      return;
    default: {
      out += kNumber;
      strutil::AppendGoJsonFloat(out, v.get_double().value_unsafe());
      out += kReset;
      return;
    }
  }
}

}  // namespace

std::string ColorizeJson(std::string_view text) {
  // The parsed elements point into the parser's memory, so it must outlive Write.
  simdjson::dom::parser parser;
  auto root = json::Parse(parser, text);
  if (!root) return std::string(text);
  std::string out;
  Write(*root, 0, out);
  return out;
}

}  // namespace cli
