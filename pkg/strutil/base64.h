// Base64 in its two alphabets: the standard one ("+/", "=" padding) and the
// URL-safe one ("-_", unpadded, as JWT segments and EKS tokens are written).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace strutil {

/// Standard base64 with "=" padding.
std::string Base64Escape(std::string_view bytes);

/// Decodes standard base64 with "=" padding; "\r" and "\n" are skipped.
/// False on bad input, with `*out` what was decoded before and `*bad_at` the
/// offset Go's decoder gives (its CorruptInputError): the bad byte's own; for
/// a byte after a lone "=" of two, the byte before it; for a short last
/// quantum, the text's length less that quantum's sextets; after a lone "="
/// at the end, the length.
bool Base64Unescape(std::string_view text, std::string* out, size_t* bad_at);

/// URL-safe base64 without padding.
std::string WebSafeBase64Escape(std::string_view bytes);

/// Decodes URL-safe base64 without padding; false on any other byte
/// (padding and line ends included) or a length that cannot be whole.
bool WebSafeBase64Unescape(std::string_view text, std::string* out);

}  // namespace strutil
