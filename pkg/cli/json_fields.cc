/*
 * Moves JSON values into variables the caller owns. Parse yields the root element, ReadObject and
 * ReadList walk it and hand members or items to callbacks, and the scalar readers do the final
 * store. The first failing status ends the walk and travels up unchanged, so values stored before
 * it stay stored. Elements refer to the parser's document, so the parser must outlive them and
 * must not parse again while they are in use.
 */
#include "pkg/cli/json_fields.h"

#include "pkg/sdk/model/json_error_text.h"
#include "pkg/sdk/model/json_reader.h"
#include "pkg/sdk/model/json_writer.h"
#include "pkg/strutil/quote.h"

namespace cli::json {
namespace {

using simdjson::dom::element_type;

errors::Error Mismatch(Element e, std::string_view want) {
  return errors::Error(std::string("json: cannot unmarshal ") + sdk::KindName(e) +
                       " into value of type " + std::string(want));
}

}  // namespace

errors::Result<Element> Parse(simdjson::dom::parser& parser, std::string_view text) {
  Element root;
  // By default this overload copies the text into a padded buffer, so `text` needs no padding and
  // may go away afterwards.
  auto err = parser.parse(text.data(), text.size()).get(root);
  if (err) return errors::Error(std::string("json: ") + sdk::JsonErrorText(err));
  return root;
}

errors::Status ReadObject(Element e, std::string_view what,
                          const std::vector<std::pair<std::string_view, FieldReader>>& fields) {
  if (e.is_null()) return errors::Ok();
  if (!e.is_object()) return Mismatch(e, what);
  simdjson::dom::object members = e.get_object().value_unsafe();
  for (auto member : members) {
    for (const auto& [key, reader] : fields) {
      // The first declared key that matches wins. A member that repeats runs its reader again, so
      // {"name":"a","Name":"b"} leaves "b".
      if (strutil::EqualFold(member.key, key)) {
        if (auto st = reader(member.value); !st) return st;
        break;
      }
    }
  }
  return errors::Ok();
}

errors::Status ReadText(Element e, std::string* out) {
  if (e.is_null()) return errors::Ok();
  if (!e.is_string()) return Mismatch(e, "string");
  *out = std::string(e.get_string().value_unsafe());
  return errors::Ok();
}

errors::Status ReadInt64(Element e, std::int64_t* out) {
  if (e.is_null()) return errors::Ok();
  // simdjson tags an integer UINT64 only when it is too large for int64, so 9223372036854775808 is
  // refused here, as is 2.0, a double.
  if (e.type() == element_type::INT64) {
    *out = e.get_int64().value_unsafe();
    return errors::Ok();
  }
  return Mismatch(e, "int64");
}

errors::Status ReadUint64(Element e, std::uint64_t* out) {
  if (e.is_null()) return errors::Ok();
  if (e.type() == element_type::UINT64) {
    *out = e.get_uint64().value_unsafe();
    return errors::Ok();
  }
  // A plain 5 arrives tagged INT64; without this branch only numbers from 9223372036854775808 up
  // would be read. -1 falls through to the mismatch.
  if (e.type() == element_type::INT64 && e.get_int64().value_unsafe() >= 0) {
    *out = static_cast<std::uint64_t>(e.get_int64().value_unsafe());
    return errors::Ok();
  }
  return Mismatch(e, "uint64");
}

errors::Status ReadBool(Element e, bool* out) {
  if (e.is_null()) return errors::Ok();
  if (!e.is_bool()) return Mismatch(e, "bool");
  *out = e.get_bool().value_unsafe();
  return errors::Ok();
}

errors::Status ReadList(Element e, std::string_view what, const FieldReader& item) {
  if (e.is_null()) return errors::Ok();
  if (!e.is_array()) return Mismatch(e, what);
  simdjson::dom::array items = e.get_array().value_unsafe();
  for (Element x : items) {
    if (auto st = item(x); !st) return st;
  }
  return errors::Ok();
}

std::string Quote(std::string_view s) { return sdk::QuoteJson(s); }

}  // namespace cli::json
