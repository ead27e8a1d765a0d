// Integers and booleans read from text by the rules of Go's strconv package, which the
// platform's programs use for settings, YAML scalars and parsed values: the
// same texts are accepted and refused here, with the same error texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace strutil {

/// Go's strconv.ParseBool: "1 t T true TRUE True" and "0 f F false FALSE False".
bool ParseGoBool(std::string_view s, bool* out);

/// Go's strconv.ParseInt(s, base, 64): an optional sign, then digits of `base`
/// (2 to 36, letters of either case above 9). Base 0 takes the base from a
/// prefix, "0x" 16, "0o" 8, "0b" 2, a bare leading "0" 8, else 10, and allows
/// "_" between digits and after the prefix. False, with `out` untouched, for
/// any other text, an invalid base, or a value outside int64.
bool ParseGoInt(std::string_view s, int base, int64_t* out);

/// Go's strconv.ParseUint(s, base, 64): as ParseGoInt without a sign, up to
/// the largest uint64.
bool ParseGoUint(std::string_view s, int base, uint64_t* out);

/// ParseGoInt that, on failure and when `error` is given, puts there Go's text
/// for the function `fn` ("ParseInt", "Atoi"): `strconv.<fn>: parsing "x":
/// invalid syntax` or `... value out of range` (the text quoted as
/// strutil::Quote does).
bool ParseGoInt(std::string_view s, int base, int64_t* out, std::string_view fn,
                std::string* error);

/// Go's strconv.Atoi: ParseGoInt(s, 10). On failure, when `error` is given, it
/// gets Go's text, `strconv.Atoi: parsing "x": invalid syntax` or
/// `... value out of range` (the text quoted as strutil::Quote does).
bool GoAtoi(std::string_view s, int64_t* out, std::string* error = nullptr);

}  // namespace strutil
