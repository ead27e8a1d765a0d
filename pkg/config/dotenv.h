// The `.env` reader.
//
// Dialect, one variable per line:
//   # comment                 whole-line comments and blank lines are skipped
//   export NAME=value         "export " is optional; ":" may stand for "="
//   NAME=plain value # note   unquoted: trimmed, " #" starts a comment
//   NAME='raw $text'          single quotes: taken literally, may span lines
//   NAME="a\nb ${OTHER}"      double quotes: \n \r \t \" \\ \$ escapes, may span lines
// Unquoted and double-quoted values expand $NAME and ${NAME}, first from the
// names defined earlier in the same file, then from the environment.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/config/environment.h"
#include "pkg/errors/error.h"

namespace config {

/// The variables of a dotenv text, in file order. Any malformed line fails the
/// whole text, so a broken file sets nothing.
errors::Result<std::vector<std::pair<std::string, std::string>>> ParseDotenv(
    std::string_view text, const Environment& env);

/// Reads `path` and sets each of its variables that `env` does not hold yet,
/// except the names in `refused`: those are left alone and returned, sorted.
/// A missing, unreadable or malformed file changes nothing and is not reported.
std::vector<std::string> LoadDotenv(const std::string& path, Environment& env,
                                    const std::set<std::string>& refused = {});

/// The names a ".env" file may not set: they choose where credentials are
/// sent (the platform and identity-provider hosts, the mode that points the
/// API at plain-text localhost, proxies) or which certificates are trusted. A
/// cloned repository's ".env" must not decide those; the real environment
/// still may.
const std::set<std::string>& DotenvRefusedNames();

}  // namespace config
