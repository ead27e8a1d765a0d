// The `.env` reader.
//
// Dialect, one variable per statement:
//   # comment                 comment lines (to LF) and blank lines are skipped
//   export NAME=value         "export" and blanks are dropped; ":" may stand for
//                             "="; a name holds letters, digits, "_", "." and "-"
//   NAME=plain value # note   unquoted: to LF or CR, cut at the last "#" after a
//                             blank, trimmed
//   NAME='raw $text'          single quotes: taken as written, may span lines
//   NAME="a\nb ${OTHER}"      double quotes: \n and \r, a backslash before any
//                             other character but "$" gives that character
// A quoted value ends at the first quote after an even number of backslashes,
// and what follows it is read as the next statement. CR LF reads as LF.
// Unquoted and double-quoted values expand $NAME and ${NAME} (NAME in upper
// case, digits and "_"), first from the names defined earlier in the same
// file, then from the environment, else to nothing; "\$" is a plain "$".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/config/dotenv_reach.h"
#include "pkg/config/environment.h"
#include "pkg/errors/error.h"

namespace config {

/// The most a ".env" file may hold, and the most its values may expand to
/// together: a few settings take a few hundred bytes.
inline constexpr std::size_t kMaxDotenvBytes = 1 << 20;

/// The variables of a dotenv text, in file order. Any malformed statement (a
/// character a name cannot hold, an unterminated quote) fails the whole text,
/// so a broken file sets nothing; so do values that expand past
/// `kMaxDotenvBytes` together. A statement without a name ("=x", or text
/// without "=" at the very end) gives the name "".
errors::Result<std::vector<std::pair<std::string, std::string>>> ParseDotenv(
    std::string_view text, const Environment& env);

/// `value` escaped for a double-quoted dotenv value: a backslash, line feed
/// and carriage return as \\, \n and \r, and `"`, `!`, `$` and "`" behind a
/// backslash. `ParseDotenv` reads `NAME="<escaped>"` back as `value`.
std::string QuoteDotenvValue(std::string_view value);

/// Whether `name` is a plain variable name: a letter or "_", then letters,
/// digits and "_". The dotenv writer writes only those: a shell that
/// sources its text would run any other name as code.
bool IsPlainVariableName(std::string_view name);

/// Reads `path` and gives `env` each of its variables that `env` does not
/// hold yet (a name given twice with its last value), all at once, marked as
/// given by a ".env" (`Environment::FromDotenv`), except the names that reach
/// a setting `rules` refuses: those are left alone and returned, sorted. An
/// entry an environment cannot hold (the name "", a value with a NUL) is not
/// given. Only a regular file of at most `kMaxDotenvBytes` is read (a FIFO
/// or a device is not even waited on); a missing, unreadable, other or
/// malformed file changes nothing and is not reported. The cost is linear in
/// the file's size.
std::vector<std::string> LoadDotenv(const std::string& path, Environment& env,
                                    const DotenvRules& rules);

}  // namespace config
