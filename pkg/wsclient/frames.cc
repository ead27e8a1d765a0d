/*
 * Turns one stream frame into messages or a log entry with simdjson's DOM. Both decoders parse
 * first, answer null with an empty result, check the root's kind and then walk the fields in
 * document order. Elements point into the parser's memory, so each decoder keeps its parser alive
 * for the whole call and copies texts out before returning.
 */
#include "pkg/wsclient/frames.h"

#include <simdjson.h>

#include <cctype>

#include "pkg/sdk/model/json_error_text.h"
#include "pkg/sdk/model/json_reader.h"
#include "pkg/strutil/quote.h"

namespace wsclient {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

errors::Error WrongKind(element e, const std::string& want) {
  return errors::Error(std::string("cannot read ") + sdk::KindName(e) + " as " + want);
}

// A generic value; numbers become double-precision values.
nlohmann::json ToGeneric(element e) {
  // value_unsafe does no check of its own: each case may use it because the switch has just
  // established the type.
  switch (e.type()) {
    case element_type::ARRAY: {
      nlohmann::json out = nlohmann::json::array();
      simdjson::dom::array items = e.get_array().value_unsafe();
      for (element item : items) out.push_back(ToGeneric(item));
      return out;
    }
    case element_type::OBJECT: {
      nlohmann::json out = nlohmann::json::object();
      simdjson::dom::object fields = e.get_object().value_unsafe();
      for (auto field : fields) {
        // Assignment makes the last of several equal keys win.
        out[std::string(field.key)] = ToGeneric(field.value);
      }
      return out;
    }
    case element_type::STRING:
      return std::string(e.get_string().value_unsafe());
    case element_type::BOOL:
      return e.get_bool().value_unsafe();
    case element_type::NULL_VALUE:
      return nullptr;
    case element_type::INT64:
      // Whole numbers beyond 2^53 lose their last digits here: 9007199254740993 becomes
      // 9007199254740992.
      return static_cast<double>(e.get_int64().value_unsafe());
    case element_type::UINT64:
      return static_cast<double>(e.get_uint64().value_unsafe());
    default:
      return e.get_double().value_unsafe();
  }
}

// Text or null (which leaves `out` as it is).
errors::Status ReadText(element e, std::string* out) {
  if (e.is_null()) return errors::Ok();
  if (!e.is_string()) return WrongKind(e, "text");
  *out = std::string(e.get_string().value_unsafe());
  return errors::Ok();
}

// The element returned points into `parser`, which must therefore outlive it and not parse
// anything else meanwhile.
errors::Result<element> Parse(simdjson::dom::parser& parser, std::string_view frame) {
  element root;
  auto err = parser.parse(frame.data(), frame.size()).get(root);
  if (err) return errors::Error(sdk::JsonErrorText(err));
  return root;
}

}  // namespace

errors::Result<std::vector<XMessage>> DecodeMessages(std::string_view frame) {
  simdjson::dom::parser parser;
  auto root = Parse(parser, frame);
  if (!root) return root.error();
  std::vector<XMessage> messages;
  if (root->is_null()) return messages;
  if (!root->is_array()) return WrongKind(*root, "a list of messages");
  simdjson::dom::array items = root->get_array().value_unsafe();
  for (element item : items) {
    XMessage msg;
    // A null item skips the decoding but is still appended below, so [null] gives one message with
    // an empty ID and null Values.
    if (!item.is_null()) {
      if (!item.is_object()) return WrongKind(item, "a message");
      simdjson::dom::object fields = item.get_object().value_unsafe();
      for (auto field : fields) {
        // Keys match in any case and fields come in order: "Id":"3" then "ID":"4" leaves 4, and a
        // null ID after them would still leave 4.
        if (strutil::EqualFold(field.key, "ID")) {
          if (auto st = ReadText(field.value, &msg.ID); !st) return st.error();
        } else if (strutil::EqualFold(field.key, "Values")) {
          if (field.value.is_null()) {
            msg.Values = nullptr;
          } else if (field.value.is_object()) {
            msg.Values = ToGeneric(field.value);
          } else {
            return WrongKind(field.value, "a map of values");
          }
        }
      }
    }
    messages.push_back(std::move(msg));
  }
  return messages;
}

errors::Result<LogEntry> DecodeLogEntry(std::string_view frame) {
  simdjson::dom::parser parser;
  auto root = Parse(parser, frame);
  if (!root) return root.error();
  LogEntry entry;
  if (root->is_null()) return entry;
  if (!root->is_object()) return WrongKind(*root, "a log entry");
  simdjson::dom::object fields = root->get_object().value_unsafe();
  for (auto field : fields) {
    // Fresh for each field, so an unknown key leaves it at success and is passed over.
    errors::Status st;
    if (strutil::EqualFold(field.key, "content")) {
      st = ReadText(field.value, &entry.Content);
    } else if (strutil::EqualFold(field.key, "podName")) {
      st = ReadText(field.value, &entry.PodName);
    }
    if (!st) return st.error();
  }
  return entry;
}

}  // namespace wsclient
