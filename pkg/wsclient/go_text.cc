/*
 * Renders a decoded JSON value by recursion: scalars directly, lists and maps by rendering each
 * member and joining them with single spaces. Texts are neither quoted nor escaped, so the form
 * cannot be read back: the text "1" and the number 1 both give 1.
 */
#include "pkg/wsclient/go_text.h"

#include "pkg/strutil/go_float.h"

namespace wsclient {

std::string GoText(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "<nil>";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::string:
      return value.get_ref<const std::string&>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // Decoded JSON numbers are double-precision values.
      return strutil::GoFloatText(value.get<double>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ' ';
        first = false;
        out += GoText(item);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [key, item] : value.items()) {  // std::map: sorted keys
        if (!first) out += ' ';
        first = false;
        out += key + ":" + GoText(item);
      }
      return out + "]";
    }
    // Left for the library's binary and discarded kinds, which the frame decoder does not produce.
    default:
      return value.dump();
  }
}

}  // namespace wsclient
