/*
 * Turns raw header lines into name and value pairs; TakeHeaderLine filters out status lines, then
 * leaves the splitting to ParseHeaderLine.
 */
#include "pkg/strutil/http_header.h"

#include "pkg/strutil/quote.h"

namespace strutil {

std::optional<HeaderField> ParseHeaderLine(std::string_view line, HeaderNameCase name_case) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(colon + 1);
  // One set for both ends, so a value of blanks alone is empty, not its line end.
  auto b = value.find_first_not_of(" \t\r\n");
  auto e = value.find_last_not_of(" \t\r\n");
  value = b == std::string_view::npos ? std::string_view() : value.substr(b, e - b + 1);
  std::string_view name = line.substr(0, colon);
  return HeaderField{name_case == HeaderNameCase::kLower ? AsciiLower(name) : std::string(name),
                     std::string(value)};
}

void TakeHeaderLine(std::string_view line,
                    std::vector<std::pair<std::string, std::string>>& headers) {
  // Tested before parsing, since a status line holding a colon would otherwise be appended as a
  // field.
  if (line.substr(0, 5) == "HTTP/") {
    headers.clear();
    return;
  }
  if (auto field = ParseHeaderLine(line)) {
    headers.emplace_back(std::move(field->name), std::move(field->value));
  }
}

}  // namespace strutil
