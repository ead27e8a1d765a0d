/*
 * Turns simdjson error codes into short fixed phrases through a single switch. The phrases are
 * string literals, so the returned pointer stays valid for the whole run and must not be freed.
 * ParseError in json_reader.cc puts its own prefix before them, but words DEPTH_ERROR and EMPTY
 * itself before calling here.
 */
#include "pkg/sdk/model/json_error_text.h"

namespace sdk {

const char* JsonErrorText(simdjson::error_code code) {
  switch (code) {
    case simdjson::SUCCESS:
      return "no error";
    case simdjson::CAPACITY:
      return "document too large";
    case simdjson::MEMALLOC:
      return "out of memory";
    case simdjson::TAPE_ERROR:
      return "unexpected structure (a missing or extra comma, brace, bracket, colon or key)";
    case simdjson::DEPTH_ERROR:
      return "nested too deeply";
    case simdjson::STRING_ERROR:
      return "invalid string";
    case simdjson::T_ATOM_ERROR:
      return "invalid value starting with 't'";
    case simdjson::F_ATOM_ERROR:
      return "invalid value starting with 'f'";
    case simdjson::N_ATOM_ERROR:
      return "invalid value starting with 'n'";
    case simdjson::NUMBER_ERROR:
      return "invalid number";
    case simdjson::UTF8_ERROR:
      return "invalid UTF-8";
    case simdjson::EMPTY:
      return "no JSON value";
    case simdjson::UNESCAPED_CHARS:
      return "control character in a string";
    case simdjson::UNCLOSED_STRING:
      return "unclosed string";
    case simdjson::UNSUPPORTED_ARCHITECTURE:
      return "processor not supported by the JSON parser";
    case simdjson::INCORRECT_TYPE:
      return "value of another type";
    case simdjson::NUMBER_OUT_OF_RANGE:
      return "number out of range";
    case simdjson::TRAILING_CONTENT:
      return "content after the JSON value";
    // Codes without a case above end here, so the result is never null and can be appended to a
    // std::string directly.
    default:
      return "JSON parser error";
  }
}

}  // namespace sdk
