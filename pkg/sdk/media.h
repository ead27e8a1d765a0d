// Media types: telling JSON and XML types apart, and sniffing the type of
// raw bytes.
#pragma once

#include <string>
#include <string_view>

namespace sdk {

/// True for JSON media types, matched anywhere in the text without regard to
/// case: "application/json", "text/json", "application/json; charset=utf-8",
/// vendor types "application/vnd.x+json" (but not "application/problem+json").
/// The rule is the pattern (?i:(?:application|text)/(?:vnd\.[^;]+\+)?json).
bool IsJsonMediaType(std::string_view content_type);
/// True for XML media types: the pattern (?i:(?:application|text)/xml),
/// matched anywhere in the text.
bool IsXmlMediaType(std::string_view content_type);

/// The media type of `data` found by content sniffing with the common part
/// of the web's sniffing table (HTML, XML, PDF, PostScript, text with byte
/// order marks, images, audio and video signatures, archives, fonts, WebAssembly):
/// "text/plain; charset=utf-8" for text, "application/octet-stream" when
/// nothing matches. Only the first 512 bytes are looked at.
std::string DetectContentTypeOfBytes(std::string_view data);

}  // namespace sdk
