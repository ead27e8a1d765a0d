// Words for the JSON parser's failure codes.
#pragma once

#include <simdjson.h>

namespace sdk {

/// What a simdjson failure code means, in a few words ("unclosed string"), for
/// error messages. Our own table: simdjson's is a data object of its shared
/// library, which zel only opens at its first parse.
const char* JsonErrorText(simdjson::error_code code);

}  // namespace sdk
