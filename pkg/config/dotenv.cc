#include "pkg/config/dotenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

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

// The statements read so far, and for each name the latest of them: one
// open-addressed table of indexes into the statements, each beside its
// name's hash, so that a file of many names costs no allocation per name and
// few looks at other names.
class Statements {
 public:
  // Room for `expected` statements.
  explicit Statements(std::size_t expected) {
    vars.reserve(expected);
    superseded.reserve(expected);
  }

  Vars vars;
  // Whether a later statement of the same name replaces the statement.
  std::vector<bool> superseded;

  // The latest value of `name`, if the file defined it.
  const std::string* Latest(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[SlotOf(name, Hash(name))];
    return slot.index == kEmpty ? nullptr : &vars[slot.index].second;
  }
  void Add(std::string name, std::string value) {
    if (2 * (names_ + 1) > slots_.size()) Grow();
    const std::size_t hash = Hash(name);
    Slot& slot = slots_[SlotOf(name, hash)];
    if (slot.index == kEmpty) {
      ++names_;
    } else {
      superseded[slot.index] = true;
    }
    slot = {vars.size(), hash};
    vars.emplace_back(std::move(name), std::move(value));
    superseded.push_back(false);
  }

 private:
  static constexpr std::size_t kEmpty = ~std::size_t{0};
  struct Slot {
    std::size_t index = kEmpty;
    std::size_t hash = 0;
  };

  static std::size_t Hash(std::string_view name) { return std::hash<std::string_view>()(name); }
  // The slot holding `name`, or the empty slot where it goes.
  std::size_t SlotOf(std::string_view name, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].index != kEmpty &&
           (slots_[i].hash != hash || vars[slots_[i].index].first != name)) {
      i = (i + 1) & mask;
    }
    return i;
  }
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 64 : 2 * slots_.size());
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.index == kEmpty) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].index != kEmpty) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;  // a power of two in size, at most half full
  std::size_t names_ = 0;
};

// Expands "$NAME", "${NAME}" and the forms with one brace only; a "$" without
// a name after it stays as written, and "\$..." is that text without the
// backslash. Appends to `out`; false, with `out` cut short, once it would pass
// `room` bytes (values that each expand the one before twice would otherwise
// grow without end).
bool Expand(std::string_view v, const Statements& earlier, const Environment& env, std::size_t room,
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
    } else {
      // The file's earlier value, else the environment's, else nothing.
      std::string_view name = v.substr(name_start, name_end - name_start);
      if (const std::string* value = earlier.Latest(name)) {
        if (!append(*value)) return false;
      } else if (auto from_env = env.Get(std::string(name)); from_env && !append(*from_env)) {
        return false;
      }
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

namespace {

// The statements of a dotenv text, in file order (see `ParseDotenv`).
errors::Result<Statements> Parse(std::string_view input, const Environment& env) {
  // CR LF is LF before anything else is read.
  std::string text(input);
  strutil::ReplaceAll(text, "\r\n", "\n");
  const size_t size = text.size();
  // Every statement but a last one without a name has its "=" or ":".
  Statements defined(1 +
                     static_cast<std::size_t>(std::count_if(
                         text.begin(), text.end(), [](char c) { return c == '=' || c == ':'; })));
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
    defined.Add(std::move(name), std::move(value));
  }
  return defined;
}

}  // namespace

errors::Result<Vars> ParseDotenv(std::string_view input, const Environment& env) {
  auto statements = Parse(input, env);
  if (!statements) return statements.error();
  return std::move(statements->vars);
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
  auto statements = Parse(*text, env);
  if (!statements) return {};
  std::vector<std::string> ignored;
  Environment::Vars taken;
  taken.reserve(statements->vars.size());
  Vars& vars = statements->vars;
  for (std::size_t i = 0; i < vars.size(); ++i) {
    // A name given twice keeps its last value, as the file reads.
    if (statements->superseded[i]) continue;
    auto& [name, value] = vars[i];
    if (rules.UseOf(name) == DotenvUse::kRefused) {
      ignored.push_back(std::move(name));
      continue;
    }
    // The environment holds no empty name and no NUL in a value: such an
    // entry sets nothing, and the others still load.
    if (name.empty() || value.find('\0') != std::string::npos) continue;
    taken.emplace_back(std::move(name), std::move(value));
  }
  env.AddFromDotenv(taken);
  std::sort(ignored.begin(), ignored.end());
  return ignored;
}

}  // namespace config
