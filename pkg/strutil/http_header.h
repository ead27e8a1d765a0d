// Header lines of HTTP answers as libcurl hands them over, one call per line,
// kept with their names in lower case (pkg/curlhttp's answers).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace strutil {

/// One header field: the name in lower case, the value without the blanks
/// around it.
struct HeaderField {
  std::string name;
  std::string value;
};

/// The field of one raw header line ("Name: value\r\n"); nothing for a line
/// without ":" (the blank line that ends the headers). Status lines
/// ("HTTP/1.1 200 OK") are the caller's to recognise first.
std::optional<HeaderField> ParseHeaderLine(std::string_view line);

/// Takes one raw header line into `headers`: a status line ("HTTP/…") starts
/// a new answer (after 100 Continue or a redirect) and empties the list, a
/// field line is appended, anything else is ignored.
void TakeHeaderLine(std::string_view line,
                    std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace strutil
