/*
 * Classifies content either by the text of a media type or by the leading bytes of a body. The
 * text checks lower-case their input and test what follows each type prefix. The byte check tries
 * HTML tags, then the signature table, then a scan for control bytes, and the first hit decides.
 * The table is the only shared state, built on first use and only read afterwards.
 */
#include "pkg/sdk/media.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "pkg/strutil/quote.h"

namespace sdk {
namespace {

// Calls `after` with the text that follows each "application/" or "text/".
template <class F>
bool AnyAfterTypePrefix(const std::string& lower, F after) {
  for (const char* prefix : {"application/", "text/"}) {
    size_t len = std::string_view(prefix).size();
    // A rejected hit does not end the search: in "text/plain, text/json" the "text/" at 0 fails,
    // the search resumes at 1 and finds the one at 12.
    for (size_t pos = lower.find(prefix); pos != std::string::npos;
         pos = lower.find(prefix, pos + 1)) {
      if (after(std::string_view(lower).substr(pos + len))) return true;
    }
  }
  return false;
}

bool IsWhitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// A mask that is not empty must be as long as its pattern, and the pattern must hold 0 wherever
// the mask does, because only the data byte is masked before the comparison.
struct Sig {
  std::string_view pattern;
  std::string_view mask;  // empty: exact prefix
  bool skip_ws;
  std::string_view type;
};

bool Matches(std::string_view data, const Sig& sig) {
  size_t start = 0;
  if (sig.skip_ws) {
    while (start < data.size() && IsWhitespace(static_cast<unsigned char>(data[start]))) ++start;
  }
  data = data.substr(start);
  // Masked-out bytes count towards the length too, so data that ends inside the pattern never
  // matches.
  if (data.size() < sig.pattern.size()) return false;
  for (size_t i = 0; i < sig.pattern.size(); ++i) {
    unsigned char d = static_cast<unsigned char>(data[i]);
    unsigned char m = sig.mask.empty() ? 0xFF : static_cast<unsigned char>(sig.mask[i]);
    if ((d & m) != static_cast<unsigned char>(sig.pattern[i])) return false;
  }
  return true;
}

// An HTML tag signature: the tag, case-insensitive, then a space or ">".
bool MatchesHtml(std::string_view data, std::string_view tag) {
  size_t start = 0;
  while (start < data.size() && IsWhitespace(static_cast<unsigned char>(data[start]))) ++start;
  data = data.substr(start);
  // The extra byte is the terminator: "<html" at the very end of the data is no match.
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char d = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). This is done only where the tag has a
    // capital letter, so tags must be written in upper case and their other characters must match
    // exactly.
    if (tag[i] >= 'A' && tag[i] <= 'Z') d &= 0xDF;
    if (d != static_cast<unsigned char>(tag[i])) return false;
  }
  char end = data[tag.size()];
  // The terminator keeps "<B" from matching "<BODY>", so the order of the tags does not matter.
  return end == ' ' || end == '>';
}

using namespace std::literals;

const std::vector<Sig>& Signatures() {
  // The sv suffix keeps the zero bytes inside the patterns, where a plain C string would stop at
  // the first. Some literals are split before an 'A' because a \x escape takes in every hex digit
  // that follows it. The vector is never freed, so the returned reference stays valid through
  // program exit.
  static const auto* sigs = new std::vector<Sig>{
      {"<?xml"sv, "\xFF\xFF\xFF\xFF\xFF"sv, true, "text/xml; charset=utf-8"sv},
      {"%PDF-"sv, {}, false, "application/pdf"sv},
      {"%!PS-Adobe-"sv, {}, false, "application/postscript"sv},
      {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"sv},
      {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"sv},
      {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"sv},
      {"\x00\x00\x01\x00"sv, {}, false, "image/x-icon"sv},
      {"\x00\x00\x02\x00"sv, {}, false, "image/x-icon"sv},
      {"BM"sv, {}, false, "image/bmp"sv},
      {"GIF87a"sv, {}, false, "image/gif"sv},
      {"GIF89a"sv, {}, false, "image/gif"sv},
      {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
       false, "image/webp"sv},
      {"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, false, "image/png"sv},
      {"\xFF\xD8\xFF"sv, {}, false, "image/jpeg"sv},
      {"FORM\x00\x00\x00\x00"
       "AIFF"sv,
       "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/aiff"sv},
      {"ID3"sv, {}, false, "audio/mpeg"sv},
      {"OggS\x00"sv, {}, false, "application/ogg"sv},
      {"MThd\x00\x00\x00\x06"sv, {}, false, "audio/midi"sv},
      {"RIFF\x00\x00\x00\x00"
       "AVI "sv,
       "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "video/avi"sv},
      {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
       "audio/wave"sv},
      {"\x1A\x45\xDF\xA3"sv, {}, false, "video/webm"sv},
      {"\x00\x01\x00\x00"sv, {}, false, "font/ttf"sv},
      {"OTTO"sv, {}, false, "font/otf"sv},
      {"ttcf"sv, {}, false, "font/collection"sv},
      {"wOFF"sv, {}, false, "font/woff"sv},
      {"wOF2"sv, {}, false, "font/woff2"sv},
      {"\x1F\x8B\x08"sv, {}, false, "application/x-gzip"sv},
      {"PK\x03\x04"sv, {}, false, "application/zip"sv},
      {"Rar!\x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"sv},
      {"Rar!\x1A\x07\x01\x00"sv, {}, false, "application/x-rar-compressed"sv},
      {"\x00\x61\x73\x6D"sv, {}, false, "application/wasm"sv},
  };
  return *sigs;
}

}  // namespace

bool IsJsonMediaType(std::string_view content_type) {
  return AnyAfterTypePrefix(strutil::AsciiLower(content_type), [](std::string_view rest) {
    // Only the start is compared, so longer names such as "application/jsonlines" count as well.
    if (rest.substr(0, 4) == "json") return true;
    if (rest.substr(0, 4) != "vnd.") return false;
    // "vnd." then at least one byte other than ";" before "+json".
    std::string_view after = rest.substr(4);
    // Searching from index 1 demands the byte before "+json": "x+json" is found at 1, while a bare
    // "+json" is not. Cutting at ";" first keeps parameters from supplying the suffix.
    return after.substr(0, after.find(';')).find("+json", 1) != std::string_view::npos;
  });
}

bool IsXmlMediaType(std::string_view content_type) {
  return AnyAfterTypePrefix(strutil::AsciiLower(content_type),
                            [](std::string_view rest) { return rest.substr(0, 3) == "xml"; });
}

std::string DetectContentTypeOfBytes(std::string_view data) {
  data = data.substr(0, 512);
  static constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML",
                                                   "<HTML",
                                                   "<HEAD",
                                                   "<SCRIPT",
                                                   "<IFRAME",
                                                   "<H1",
                                                   "<DIV",
                                                   "<FONT",
                                                   "<TABLE",
                                                   "<A",
                                                   "<STYLE",
                                                   "<TITLE",
                                                   "<B",
                                                   "<BODY",
                                                   "<BR",
                                                   "<P",
                                                   "<!--"};
  for (auto tag : kHtmlTags) {
    if (MatchesHtml(data, tag)) return "text/html; charset=utf-8";
  }
  // The table has to come before the control byte scan, since many signatures contain bytes that
  // the scan would report as binary.
  for (const Sig& sig : Signatures()) {
    if (Matches(data, sig)) return std::string(sig.type);
  }
  // Tab, line feed, form feed, carriage return and escape (0x1B) pass as text, and so do bytes
  // from 0x80 up, with no check that they form valid UTF-8. A single zero byte is enough for the
  // binary type. Empty data skips the loop and is reported as plain text.
  for (unsigned char c : data) {
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace sdk
