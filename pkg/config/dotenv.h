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

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/config/environment.h"
#include "pkg/errors/error.h"

namespace config {

/// The most a ".env" file may hold, and the most its values may expand to
/// together: a few settings take a few hundred bytes.
inline constexpr std::size_t kMaxDotenvBytes = 1 << 20;

/// The variables of a dotenv text, in file order. Any malformed line fails the
/// whole text, so a broken file sets nothing; so do values that expand past
/// `kMaxDotenvBytes` together.
errors::Result<std::vector<std::pair<std::string, std::string>>> ParseDotenv(
    std::string_view text, const Environment& env);

/// `value` escaped for a double-quoted dotenv value: a backslash, line feed
/// and carriage return as \\, \n and \r, and `"`, `!`, `$` and "`" behind a
/// backslash. `ParseDotenv` reads `NAME="<escaped>"` back as `value`.
std::string QuoteDotenvValue(std::string_view value);

/// Reads `path` and sets each of its variables that `env` does not hold yet,
/// except the names `refused` answers true for: those are left alone and
/// returned, sorted. Only a regular file of at most `kMaxDotenvBytes` is read
/// (a FIFO or a device is not even waited on); a missing, unreadable, other or
/// malformed file changes nothing and is not reported.
std::vector<std::string> LoadDotenv(const std::string& path, Environment& env,
                                    const std::function<bool(const std::string&)>& refused = {});

/// Whether a ".env" file may not set `name`: it chooses where credentials
/// are sent or kept (the platform and identity-provider hosts, the mode that
/// points the API at plain-text localhost, proxies, the analytics and AWS
/// endpoints, the AWS, Docker and kubectl credential files, HOME, where the
/// AWS programs fetch credentials and which role they take), the bounds on
/// the platform's answers, which certificates are trusted, or what code runs
/// in zel and the programs it starts (the dynamic loader's variables, PATH,
/// the TLS library's modules, shell start-up files, the interpreters' and
/// git's variables, pagers and editors). A cloned repository's ".env" must
/// not decide those; the real environment still may.
bool DotenvRefuses(const std::string& name);

}  // namespace config
