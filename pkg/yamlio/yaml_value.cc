#include "pkg/yamlio/yaml_value.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include <yaml-cpp/eventhandler.h>

#include "pkg/strutil/go_float.h"
#include "pkg/strutil/go_int.h"
#include "pkg/strutil/quote.h"

namespace yamlio {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool IsYamlFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  bool int_digits = i > int_start;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t frac_start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (!int_digits && i == frac_start) return false;
  } else if (!int_digits) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == exp_start) return false;
  }
  return i == s.size();
}

// Reads 1 to `max` digits at `i`.
bool Digits(std::string_view s, size_t& i, size_t min, size_t max) {
  size_t start = i;
  while (i < s.size() && IsDigit(s[i]) && i - start < max) ++i;
  return i - start >= min;
}

// The time stamp forms the YAML reader accepts: 2006-1-2, then optionally
// [Tt ]15:4:5, fraction, and a zone (Z or +07:00).
bool IsTimestamp(std::string_view s) {
  size_t i = 0;
  if (!Digits(s, i, 4, 4) || i >= s.size() || s[i++] != '-') return false;
  if (!Digits(s, i, 1, 2) || i >= s.size() || s[i++] != '-') return false;
  if (!Digits(s, i, 1, 2)) return false;
  if (i == s.size()) return true;
  if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return false;
  ++i;
  for (int part = 0; part < 3; ++part) {
    if (part > 0 && (i >= s.size() || s[i++] != ':')) return false;
    if (!Digits(s, i, 1, 2)) return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    // Any number of digits: the reader keeps the first nine.
    if (!Digits(s, i, 1, s.size())) return false;
  }
  if (i == s.size()) return true;
  if (s[i] == 'Z') return i + 1 == s.size();
  if (s[i] == '+' || s[i] == '-') {
    ++i;
    if (!Digits(s, i, 2, 2) || i >= s.size() || s[i++] != ':') return false;
    return Digits(s, i, 2, 2) && i == s.size();
  }
  return false;
}

// The YAML 1.1 types, as the 1.1 readers (PyYAML, Go's yaml.v2) resolve a
// plain scalar. Each function follows one type's pattern of the 1.1 type
// repository, anchored at both ends; the names in brackets are its branches.

bool All(std::string_view s, bool (*in)(char)) { return std::all_of(s.begin(), s.end(), in); }
bool IsDigitOr_(char c) { return IsDigit(c) || c == '_'; }

// `word` in one of its three case forms: "yes", "Yes", "YES".
bool InCaseForms(std::string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  bool lower = true, capital = true, upper = true;
  for (size_t i = 0; i < s.size(); ++i) {
    const char up = static_cast<char>(word[i] - 'a' + 'A');
    lower = lower && s[i] == word[i];
    upper = upper && s[i] == up;
    capital = capital && s[i] == (i == 0 ? up : word[i]);
  }
  return lower || capital || upper;
}

// `(:[0-5]?[0-9])+`, then for a float `\.[0-9_]*`: the base-60 places of
// "1:20" (80) and "10:30:00.5" (37800.5). A place is one digit or two of at
// most "59"; what follows it is ":", "." or the end, never a digit.
bool Base60Places(std::string_view t, bool fraction) {
  size_t i = 0;
  int places = 0;
  while (i < t.size() && t[i] == ':') {
    const size_t start = ++i;
    while (i < t.size() && IsDigit(t[i])) ++i;
    const size_t n = i - start;
    if (n == 0 || n > 2 || (n == 2 && t[start] > '5')) return false;
    ++places;
  }
  if (places == 0) return false;
  if (!fraction) return i == t.size();
  return i < t.size() && t[i] == '.' && All(t.substr(i + 1), IsDigitOr_);
}

std::string_view WithoutSign(std::string_view s) {
  return !s.empty() && (s[0] == '+' || s[0] == '-') ? s.substr(1) : s;
}

// int: [-+]?0b[0-1_]+ | [-+]?0[0-7_]+ | [-+]?(0|[1-9][0-9_]*) |
// [-+]?0x[0-9a-fA-F_]+ | [-+]?[1-9][0-9_]*(:[0-5]?[0-9])+. A reader takes
// "0x_" for an integer too, and then fails to convert it.
bool IsInt11(std::string_view s) {
  const std::string_view r = WithoutSign(s);
  if (r == "0") return true;
  if (r.size() >= 2 && r[0] == '0') {
    const std::string_view digits = r.substr(2);
    if (r[1] == 'b')
      return !digits.empty() &&
             All(digits, [](char c) { return c == '0' || c == '1' || c == '_'; });
    if (r[1] == 'x')
      return !digits.empty() && All(digits, [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '_';
      });
    return All(r.substr(1), [](char c) { return (c >= '0' && c <= '7') || c == '_'; });
  }
  if (r.empty() || r[0] < '1' || r[0] > '9') return false;
  size_t i = 1;
  while (i < r.size() && IsDigitOr_(r[i])) ++i;
  return i == r.size() || Base60Places(r.substr(i), /*fraction=*/false);
}

// `([eE][-+][0-9]+)?` as the whole of `t`: 1.1 exponents carry a sign.
bool Exponent11(std::string_view t) {
  return t.empty() || (t.size() >= 3 && (t[0] == 'e' || t[0] == 'E') &&
                       (t[1] == '+' || t[1] == '-') && All(t.substr(2), IsDigit));
}

// float: [-+]?[0-9][0-9_]*\.[0-9_]*([eE][-+][0-9]+)? |
// \.[0-9][0-9_]*([eE][-+][0-9]+)? | [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]* |
// [-+]?\.(inf|Inf|INF) | \.(nan|NaN|NAN)
bool IsFloat11(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  const std::string_view r = WithoutSign(s);
  if (r.size() == 4 && r[0] == '.' && InCaseForms(r.substr(1), "inf")) return true;
  if (!r.empty() && r[0] == '.') {
    if (r.size() != s.size() || r.size() < 2 || !IsDigit(r[1])) return false;
    size_t i = 2;
    while (i < r.size() && IsDigitOr_(r[i])) ++i;
    return Exponent11(r.substr(i));
  }
  if (r.empty() || !IsDigit(r[0])) return false;
  size_t i = 1;
  while (i < r.size() && IsDigitOr_(r[i])) ++i;
  if (i < r.size() && r[i] == ':') return Base60Places(r.substr(i), /*fraction=*/true);
  if (i == r.size() || r[i] != '.') return false;
  ++i;
  while (i < r.size() && IsDigitOr_(r[i])) ++i;
  return Exponent11(r.substr(i));
}

// timestamp: [0-9]{4}-[0-9]{2}-[0-9]{2} | [0-9]{4}-[0-9]{1,2}-[0-9]{1,2}
// ([Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\.[0-9]*)?
// ([ \t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?
bool IsTimestamp11(std::string_view s) {
  size_t i = 0;
  auto digits = [&](size_t min, size_t max) {
    const size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - start >= min && i - start <= max;
  };
  auto take = [&](char c) { return i < s.size() && s[i] == c && ++i; };
  auto blanks = [&] {
    const size_t start = i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i - start;
  };
  if (!digits(4, 4) || !take('-')) return false;
  const size_t month = i;
  if (!digits(1, 2) || !take('-')) return false;
  const size_t day = i;
  if (!digits(1, 2)) return false;
  if (i == s.size()) return day - month == 3 && i - day == 2;
  if (!take('T') && !take('t') && blanks() == 0) return false;
  if (!digits(1, 2) || !take(':') || !digits(2, 2) || !take(':') || !digits(2, 2)) return false;
  if (take('.')) digits(0, s.size());
  if (i == s.size()) return true;
  blanks();
  if (take('Z')) return i == s.size();
  if (!take('+') && !take('-')) return false;
  if (!digits(1, 2)) return false;
  if (take(':') && !digits(2, 2)) return false;
  return i == s.size();
}

// The key "<<", which YAML 1.1 and 1.2 readers alike (PyYAML, Go's yaml.v3)
// resolve as a merge of the map under it into the map that holds it.
bool IsMergeKey(std::string_view s) { return s == "<<"; }

// Whether a YAML 1.1 reader resolves the plain scalar `s` as a text: not a
// null, boolean (the 1.1 words: y, yes, n, no, true, false, on, off), integer,
// float or time stamp, nor the merge key "<<" or the value key "=".
bool IsText11(std::string_view s) {
  if (s.empty() || s == "~" || InCaseForms(s, "null")) return false;
  for (std::string_view word : {"y", "yes", "n", "no", "true", "false", "on", "off"}) {
    if (InCaseForms(s, word)) return false;
  }
  if (IsMergeKey(s) || s == "=") return false;
  return !IsInt11(s) && !IsFloat11(s) && !IsTimestamp11(s);
}

std::string WithoutUnderscores(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '_') out += c;
  }
  return out;
}

std::string FormatPlainScalar(const std::string& s) {
  switch (ResolvePlain(s)) {
    case ScalarKind::kNull:
      return "<nil>";
    case ScalarKind::kBool:
      return (s[0] == 't' || s[0] == 'T') ? "true" : "false";
    case ScalarKind::kInt: {
      std::string plain = WithoutUnderscores(s);
      int64_t i;
      if (strutil::ParseGoInt(plain, 0, &i)) return std::to_string(i);
      uint64_t u;
      if (strutil::ParseGoUint(plain, 0, &u)) return std::to_string(u);
      return s;
    }
    case ScalarKind::kFloat: {
      std::string plain = WithoutUnderscores(s);
      std::string lower = strutil::AsciiLower(plain);
      if (lower.find("inf") != std::string::npos) return lower[0] == '-' ? "-Inf" : "+Inf";
      if (lower.find("nan") != std::string::npos) return "NaN";
      return strutil::GoFloatText(std::strtod(plain.c_str(), nullptr));
    }
    case ScalarKind::kTimestamp:
    case ScalarKind::kString:
      return s;
  }
  return s;
}

// Characters a YAML 1.1 reader takes as line breaks wherever they stand
// (U+0085, U+2028, U+2029), or refuses unescaped even between quotes (other
// C1 controls, U+FFFE, U+FFFF), and the byte order mark, which may not stand
// inside a document.
bool MustBeEscaped(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff ||
         cp == 0xfffe || cp == 0xffff;
}

// Whether `s` holds a character only an escape can write.
bool HasEscapedCharacters(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    strutil::Utf8Char c = strutil::DecodeUtf8(s, i);
    if (c.valid && MustBeEscaped(c.code)) return true;
    i += c.size;
  }
  return false;
}

// Characters that may not start a plain scalar.
bool IsIndicator(char c) {
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@` \t";
  return kIndicators.find(c) != std::string_view::npos;
}

// Whether `s` can stand unquoted in a block as the same characters, whatever
// kind a reader then resolves it as.
bool PlainSyntax(std::string_view s) {
  if (s.empty()) return false;
  if (IsIndicator(s[0]) && !(s.size() > 1 && (s[0] == '-' || s[0] == '?' || s[0] == ':') &&
                             s[1] != ' ' && s[1] != '\t')) {
    return false;
  }
  if (s.back() == ' ' || s.back() == '\t' || s.back() == ':') return false;
  // "---" and "..." mark a document's start and end at the start of a line.
  if ((s.starts_with("---") || s.starts_with("...")) && (s.size() == 3 || s[3] == ' ')) {
    return false;
  }
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) {
    return false;
  }
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return !HasEscapedCharacters(s);
}

// Whether `s` can stand unquoted and read back as the text `s`.
bool PlainSafe(std::string_view s) { return !NeedsQuotes(s) && PlainSyntax(s); }

// A map key as written: a key read unquoted keeps the kind a reader gives it
// (a merge key, a number); any other is a text, quoted when `NeedsQuotes`.
std::string KeyText(const std::string& key, bool plain) {
  if (plain && PlainSyntax(key) && (IsMergeKey(key) || ResolvePlain(key) != ScalarKind::kString)) {
    return key;
  }
  return PlainSafe(key) ? key : Quote(key);
}

// The longest key readers take without "? " before it: 1,024 characters
// up to its ":" (bytes, for yaml-cpp).
constexpr size_t kMaxImplicitKey = 1024;

std::string Spaces(int n) { return std::string(static_cast<size_t>(n), ' '); }

// A text with line breaks as a literal block ("|-" when it does not end in a
// line feed), its lines indented by four more than the node that holds it,
// `indent`. A reader takes the block's indentation from its first line that
// holds more than blanks (and PyYAML refuses a tab there), so when that line
// starts with a blank or a tab, or a line of them comes before it, the header
// says the indentation ("|4-").
// A text of line feeds alone, or ending in more than one, would lose them to
// the block's end: it is quoted instead.
bool LiteralBlock(std::string_view s, int indent, std::string* out) {
  if (HasEscapedCharacters(s)) return false;
  // A block holds printable characters only: the other controls (CR, NUL,
  // ...) need a quoted text's escapes to read back.
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return false;
  }
  bool trailing = !s.empty() && s.back() == '\n';
  if (trailing) s.remove_suffix(1);
  if (!s.empty() && s.back() == '\n') return false;  // several trailing line feeds
  const size_t first = s.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return false;  // no line with more than blanks
  const bool say_indent = s.substr(0, first).find_first_of(" \t") != std::string_view::npos;
  *out = std::string("|") + (say_indent ? "4" : "") + (trailing ? "" : "-") + "\n";
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    std::string_view line = s.substr(start, nl == std::string_view::npos ? s.npos : nl - start);
    if (!line.empty()) *out += Spaces(indent + 4);
    *out += std::string(line) + "\n";
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return true;
}

// A scalar after "key: " or "- "; ends with "\n".
std::string Scalar(const YamlValue& v, int indent) {
  // A plain text that cannot stand unquoted (the reader took one with a
  // control character in it) is quoted: it reads back as the same text.
  if (v.kind == YamlValue::Kind::kPlain &&
      (ResolvePlain(v.text) != ScalarKind::kString || PlainSafe(v.text))) {
    return v.text + "\n";
  }
  if (v.text.find('\n') != std::string::npos) {
    std::string block;
    if (LiteralBlock(v.text, indent, &block)) return block;
    return Quote(v.text) + "\n";
  }
  return (PlainSafe(v.text) ? v.text : Quote(v.text)) + "\n";
}

bool IsCollection(const YamlValue& v) {
  return v.kind == YamlValue::Kind::kMap || v.kind == YamlValue::Kind::kList;
}

bool IsEmptyCollection(const YamlValue& v) {
  return (v.kind == YamlValue::Kind::kMap && v.items.empty()) ||
         (v.kind == YamlValue::Kind::kList && v.list.empty());
}

std::string Block(const YamlValue& v, int indent);

// What follows "key:" or "-": a scalar or empty collection on the same line,
// or a nested block on the next lines.
std::string Child(const YamlValue& v, int indent) {
  if (IsEmptyCollection(v)) return v.kind == YamlValue::Kind::kMap ? " {}\n" : " []\n";
  if (!IsCollection(v)) return " " + Scalar(v, indent);
  return "\n" + Block(v, indent + 4);
}

std::string Block(const YamlValue& v, int indent) {
  std::string out;
  if (v.kind == YamlValue::Kind::kMap) {
    for (const auto& [key, value] : v.items) {
      std::string written = KeyText(key, value.plain_key);
      if (written.size() > kMaxImplicitKey) {
        out += Spaces(indent) + "? " + written + "\n" + Spaces(indent) + ":" + Child(value, indent);
      } else {
        out += Spaces(indent) + written + ":" + Child(value, indent);
      }
    }
    return out;
  }
  for (const auto& item : v.list) {
    if (IsCollection(item) && !IsEmptyCollection(item)) {
      // The item's block starts on the dash's line.
      std::string inner = Block(item, indent + 2);
      out += Spaces(indent) + "- " + inner.substr(static_cast<size_t>(indent + 2));
    } else {
      out += Spaces(indent) + "-" + Child(item, indent);
    }
  }
  return out;
}

}  // namespace

ScalarKind ResolvePlain(std::string_view s) {
  if (s.empty() || s == "~" || InCaseForms(s, "null")) return ScalarKind::kNull;
  if (InCaseForms(s, "true") || InCaseForms(s, "false")) return ScalarKind::kBool;
  const std::string_view unsigned_part = WithoutSign(s);
  if (s == ".nan" || s == ".NaN" || s == ".NAN" ||
      (unsigned_part.size() == 4 && unsigned_part[0] == '.' &&
       InCaseForms(unsigned_part.substr(1), "inf"))) {
    return ScalarKind::kFloat;
  }
  char c = s[0];
  if (!(IsDigit(c) || c == '+' || c == '-' || c == '.')) return ScalarKind::kString;
  std::string plain = WithoutUnderscores(s);
  int64_t i;
  uint64_t u;
  if (strutil::ParseGoInt(plain, 0, &i) || strutil::ParseGoUint(plain, 0, &u))
    return ScalarKind::kInt;
  if (IsYamlFloat(plain)) return ScalarKind::kFloat;
  if (IsTimestamp(s)) return ScalarKind::kTimestamp;
  return ScalarKind::kString;
}

bool NeedsQuotes(std::string_view s) {
  // Both readings count: files the tool writes are read by 1.2 readers
  // (yaml-cpp, Go's yaml.v3) and 1.1 ones (PyYAML, Go's yaml.v2) alike.
  return ResolvePlain(s) != ScalarKind::kString || !IsText11(s);
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t written = 0;
  // The text up to `end` as messages quote it: the same escapes YAML reads.
  auto write_up_to = [&](size_t end) {
    if (end == written) return;
    std::string quoted = strutil::Quote(s.substr(written, end - written));
    out.append(quoted, 1, quoted.size() - 2);
  };
  for (size_t i = 0; i < s.size();) {
    strutil::Utf8Char c = strutil::DecodeUtf8(s, i);
    if (c.valid && MustBeEscaped(c.code)) {
      write_up_to(i);
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c.code >> shift) & 15];
      written = i + c.size;
    }
    i += c.size;
  }
  write_up_to(s.size());
  return out + "\"";
}

bool IsPlainScalar(const YAML::Node& node) {
  // A quoted scalar has the tag "!"; "!!str 1.10" names its kind itself.
  return node.IsScalar() && node.Tag() != "!" && node.Tag() != "tag:yaml.org,2002:str";
}

std::string FormatGoValue(const YAML::Node& node) {
  if (!node.IsDefined() || node.IsNull()) return "<nil>";
  if (node.IsScalar()) {
    return IsPlainScalar(node) ? FormatPlainScalar(node.Scalar()) : node.Scalar();
  }
  if (node.IsSequence()) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : node) {
      if (!first) out += ' ';
      first = false;
      out += FormatGoValue(item);
    }
    return out + "]";
  }
  std::map<std::string, std::string> sorted;
  for (const auto& kv : node) sorted[FormatGoValue(kv.first)] = FormatGoValue(kv.second);
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : sorted) {
    if (!first) out += ' ';
    first = false;
    out += k + ":" + v;
  }
  return out + "]";
}

YamlValue FromNode(const YAML::Node& node) {
  if (!node.IsDefined() || node.IsNull()) return YamlValue::Plain("null");
  if (node.IsScalar()) {
    return IsPlainScalar(node) ? YamlValue::Plain(node.Scalar()) : YamlValue::Text(node.Scalar());
  }
  if (node.IsSequence()) {
    YamlValue list = YamlValue::List();
    for (const auto& item : node) list.list.push_back(FromNode(item));
    return list;
  }
  YamlValue map = YamlValue::Map();
  for (const auto& kv : node) {
    YamlValue value = FromNode(kv.second);
    value.plain_key = IsPlainScalar(kv.first);
    map.Add(kv.first.Scalar(), std::move(value));
  }
  return map;
}

nlohmann::json ToJson(const YAML::Node& node,
                      const std::function<bool(const std::string&)>& skip_key) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& kv : node) {
        std::string key = kv.first.Scalar();
        if (skip_key && skip_key(key)) continue;
        out[key] = ToJson(kv.second, skip_key);
      }
      return out;
    }
    case YAML::NodeType::Sequence: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : node) out.push_back(ToJson(item, skip_key));
      return out;
    }
    case YAML::NodeType::Scalar: {
      const std::string& text = node.Scalar();
      if (!IsPlainScalar(node)) return text;
      switch (ResolvePlain(text)) {
        case ScalarKind::kNull:
          return nullptr;
        case ScalarKind::kBool:
          return node.as<bool>();
        case ScalarKind::kInt:
          try {
            return node.as<long long>();
          } catch (const YAML::Exception&) {
            return text;
          }
        case ScalarKind::kFloat:
          try {
            return node.as<double>();
          } catch (const YAML::Exception&) {
            return text;
          }
        default:
          return text;
      }
    }
    default:
      return nullptr;
  }
}

std::string EmitYAML(const YamlValue& value) {
  if (IsEmptyCollection(value)) return value.kind == YamlValue::Kind::kMap ? "{}\n" : "[]\n";
  if (!IsCollection(value)) return Scalar(value, 0);
  return Block(value, 0);
}

namespace {

// Counts the nodes of the first document as a walk over the loaded tree
// would meet them: an alias counts as the whole node it names.
class ExpansionCounter : public YAML::EventHandler {
 public:
  std::size_t total() const { return total_; }
  bool self_reference() const { return self_reference_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { Leaf(anchor); }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                const std::string&) override {
    Leaf(anchor);
  }
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    auto it = sizes_.find(anchor);
    if (it == sizes_.end()) {
      // The anchor is still open: the node would contain itself.
      self_reference_ = true;
      return;
    }
    Add(it->second);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open_.push_back({anchor, 1});
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open_.push_back({anchor, 1});
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Open {
    YAML::anchor_t anchor;
    std::size_t size;
  };
  void Add(std::size_t n) {
    if (open_.empty()) {
      total_ = Saturate(total_, n);
    } else {
      open_.back().size = Saturate(open_.back().size, n);
    }
  }
  void Leaf(YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) sizes_[anchor] = 1;
    Add(1);
  }
  void Close() {
    Open done = open_.back();
    open_.pop_back();
    if (done.anchor != YAML::NullAnchor) sizes_[done.anchor] = done.size;
    Add(done.size);
  }
  static std::size_t Saturate(std::size_t a, std::size_t b) {
    return a > kMaxExpandedNodes || b > kMaxExpandedNodes ? kMaxExpandedNodes + 1 : a + b;
  }

  std::vector<Open> open_;
  std::map<YAML::anchor_t, std::size_t> sizes_;
  std::size_t total_ = 0;
  bool self_reference_ = false;
};

std::string Where(std::string_view source) {
  return source.empty() ? "yaml: " : "yaml: " + std::string(source) + ": ";
}

}  // namespace

errors::Result<YAML::Node> ParseYAML(std::string_view text, std::string_view source) {
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    ExpansionCounter counter;
    parser.HandleNextDocument(counter);
    if (counter.self_reference()) {
      return errors::Error(Where(source) + "an alias refers to the node that contains it");
    }
    if (counter.total() > kMaxExpandedNodes) {
      return errors::Error(Where(source) + "document contains excessive aliasing (more than " +
                           std::to_string(kMaxExpandedNodes) + " nodes once expanded)");
    }
    return YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return errors::Error("yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
}

}  // namespace yamlio
