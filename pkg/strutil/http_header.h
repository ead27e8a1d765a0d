// Header lines of HTTP answers as libcurl hands them over, one call per line.
// pkg/curlhttp keeps the whole answer's headers with their names in lower
// case (TakeHeaderLine); the platform client (pkg/sdk) reads its status lines
// itself and its field lines here, names as sent (ParseHeaderLine).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace strutil {

/// One header field: the name, the value without the blanks around it.
struct HeaderField {
  std::string name;
  std::string value;
};

/// How ParseHeaderLine gives the name of a field.
enum class HeaderNameCase { kLower, kAsSent };

/// The field of one raw header line ("Name: value\r\n"); nothing for a line
/// without ":" (the blank line that ends the headers). Status lines
/// ("HTTP/1.1 200 OK") are the caller's to recognise first.
std::optional<HeaderField> ParseHeaderLine(std::string_view line,
                                           HeaderNameCase name_case = HeaderNameCase::kLower);

/// Takes one raw header line into `headers`: a status line ("HTTP/…") starts
/// a new answer (after 100 Continue or a redirect) and empties the list, a
/// field line is appended, anything else is ignored.
void TakeHeaderLine(std::string_view line,
                    std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace strutil
