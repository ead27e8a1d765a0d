#include "pkg/config/dotenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>

#include "pkg/strutil/quote.h"

namespace config {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// Blanks within a line; a line ends at LF, and an unquoted value also at CR.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool IsSpace(char c) { return IsBlank(c) || c == '\n'; }
bool IsLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool IsNameChar(char c) { return IsLetterOrDigit(c) || c == '_' || c == '.' || c == '-'; }
// The names a value may refer to: upper case, digits and "_".
bool IsReferenceChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The latest value of each name defined so far in the file.
using Defined = std::unordered_map<std::string, std::string>;

std::string Lookup(const std::string& name, const Defined& earlier, const Environment& env) {
  if (auto it = earlier.find(name); it != earlier.end()) return it->second;
  return env.Get(name).value_or("");
}

// Expands "$NAME", "${NAME}" and the forms with one brace only; a "$" without
// a name after it stays as written, and "\$..." is that text without the
// backslash. Appends to `out`; false, with `out` cut short, once it would pass
// `room` bytes (values that each expand the one before twice would otherwise
// grow without end).
bool Expand(std::string_view v, const Defined& earlier, const Environment& env, std::size_t room,
            std::string& out) {
  auto append = [&](std::string_view part) {
    if (out.size() + part.size() > room) return false;
    out += part;
    return true;
  };
  for (size_t i = 0; i < v.size();) {
    const bool escaped = v[i] == '\\' && i + 1 < v.size() && v[i + 1] == '$';
    if (v[i] != '$' && !escaped) {
      if (!append(v.substr(i, 1))) return false;
      ++i;
      continue;
    }
    // The reference: "$", an optional "{", a name, an optional "}".
    size_t dollar = escaped ? i + 1 : i;
    size_t j = dollar + 1;
    if (j < v.size() && v[j] == '{') ++j;
    size_t name_start = j;
    while (j < v.size() && IsReferenceChar(v[j])) ++j;
    size_t name_end = j;
    if (j < v.size() && v[j] == '}') ++j;
    std::string_view written = v.substr(dollar, j - dollar);
    if (escaped || name_end == name_start) {
      if (!append(written)) return false;
    } else if (!append(Lookup(std::string(v.substr(name_start, name_end - name_start)), earlier,
                              env))) {
      return false;
    }
    i = j;
  }
  return true;
}

// The escapes of a double-quoted value: "\n" and "\r" are LF and CR, "\$" is
// kept for the expansion to read, and a backslash before anything else gives
// that character alone.
std::string Unescape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    char e = v[++i];
    if (e == 'n') {
      out += '\n';
    } else if (e == 'r') {
      out += '\r';
    } else {
      if (e == '$') out += '\\';
      out += e;
    }
  }
  return out;
}

}  // namespace

errors::Result<Vars> ParseDotenv(std::string_view input, const Environment& env) {
  // CR LF is LF before anything else is read.
  std::string text(input);
  strutil::ReplaceAll(text, "\r\n", "\n");
  const size_t size = text.size();
  Vars vars;
  Defined defined;
  size_t pos = 0;
  auto fail = [&](const std::string& why) {
    long line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(pos), '\n');
    return errors::Error("line " + std::to_string(line) + ": " + why);
  };
  // What the values may still take together.
  std::size_t room = kMaxDotenvBytes;
  const std::string too_long =
      "the values expand past " + std::to_string(kMaxDotenvBytes) + " bytes";
  auto skip_blanks = [&] {
    while (pos < size && IsBlank(text[pos])) ++pos;
  };
  for (;;) {
    // The next statement: past blank lines and comment lines (a comment runs
    // to LF only).
    while (pos < size && IsSpace(text[pos])) ++pos;
    if (pos < size && text[pos] == '#') {
      size_t nl = text.find('\n', pos);
      pos = nl == std::string::npos ? size : nl;
      continue;
    }
    if (pos >= size) break;
    if (text.compare(pos, 6, "export") == 0 && pos + 6 < size && IsBlank(text[pos + 6])) {
      pos += 6;
      skip_blanks();
      if (pos >= size) return fail("no name after export");
    }
    // The name runs to "=" or ":"; blanks inside it are kept, those after it
    // are not. A text that ends before either is a value without a name.
    const size_t name_start = pos;
    size_t name_end = pos;
    bool has_name = false;
    for (; pos < size; ++pos) {
      char c = text[pos];
      if (c == '=' || c == ':') {
        has_name = true;
        break;
      }
      if (IsBlank(c)) continue;
      if (!IsNameChar(c)) {
        return fail("unexpected character " + strutil::Quote(std::string_view(&c, 1)) +
                    " in a name");
      }
      name_end = pos + 1;
    }
    std::string name;
    if (has_name) {
      name = text.substr(name_start, name_end - name_start);
      ++pos;
      skip_blanks();
    } else {
      pos = name_start;
    }
    std::string value;
    const char quote = pos < size ? text[pos] : '\0';
    if (quote == '\'' || quote == '"') {
      // The value ends at the first quote after an even number of
      // backslashes; it may span lines.
      size_t end = pos + 1;
      size_t backslashes = 0;
      for (; end < size; ++end) {
        if (text[end] == quote && backslashes % 2 == 0) break;
        backslashes = text[end] == '\\' ? backslashes + 1 : 0;
      }
      if (end >= size) return fail("unterminated quoted value");
      std::string_view raw = std::string_view(text).substr(pos + 1, end - pos - 1);
      if (quote == '"') {
        if (!Expand(Unescape(raw), defined, env, room, value)) return fail(too_long);
      } else {
        if (raw.size() > room) return fail(too_long);
        value = raw;
      }
      // What follows on the line is read as the next statement.
      pos = end + 1;
    } else {
      size_t end = text.find_first_of("\r\n", pos);
      if (end == std::string::npos) end = size;
      std::string_view raw = std::string_view(text).substr(pos, end - pos);
      // A comment starts at the last "#" that follows a blank.
      for (size_t k = raw.size(); k-- > 1;) {
        if (raw[k] == '#' && IsBlank(raw[k - 1])) {
          raw = raw.substr(0, k);
          break;
        }
      }
      while (!raw.empty() && IsBlank(raw.back())) raw.remove_suffix(1);
      while (!raw.empty() && IsBlank(raw.front())) raw.remove_prefix(1);
      if (!Expand(raw, defined, env, room, value)) return fail(too_long);
      pos = end;
    }
    room -= value.size();
    defined[name] = value;
    vars.emplace_back(std::move(name), std::move(value));
  }
  return vars;
}

bool IsPlainVariableName(std::string_view name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || !letter(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

std::string QuoteDotenvValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
      case '!':
      case '$':
      case '`':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// The whole file when it is a regular file of at most `kMaxDotenvBytes`.
std::optional<std::string> ReadSmallRegularFile(const std::string& path) {
  // Not blocking on open: a FIFO would otherwise hold the start until a
  // writer comes.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    text.emplace();
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) break;
      if (n < 0 || text->size() + static_cast<std::size_t>(n) > kMaxDotenvBytes) {
        text.reset();
        break;
      }
      text->append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

std::vector<std::string> LoadDotenv(const std::string& path, Environment& env,
                                    const DotenvRules& rules) {
  auto text = ReadSmallRegularFile(path);
  if (!text) return {};
  auto vars = ParseDotenv(*text, env);
  if (!vars) return {};
  // A name given twice keeps its last value, as the file reads.
  std::unordered_map<std::string_view, std::size_t> last;
  last.reserve(vars->size());
  for (std::size_t i = 0; i < vars->size(); ++i) last[(*vars)[i].first] = i;
  std::vector<std::string> ignored;
  Environment::Vars taken;
  for (std::size_t i = 0; i < vars->size(); ++i) {
    auto& [name, value] = (*vars)[i];
    if (last[name] != i) continue;
    if (rules.UseOf(name) == DotenvUse::kRefused) {
      ignored.push_back(name);
      continue;
    }
    // The environment holds no empty name and no NUL in a value: such an
    // entry sets nothing, and the others still load.
    if (name.empty() || value.find('\0') != std::string::npos) continue;
    taken.emplace_back(name, std::move(value));
  }
  env.AddFromDotenv(taken);
  std::sort(ignored.begin(), ignored.end());
  return ignored;
}

}  // namespace config
