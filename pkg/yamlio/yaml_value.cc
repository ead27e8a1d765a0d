#include "pkg/yamlio/yaml_value.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include <yaml.h>

#include "pkg/strutil/go_float.h"
#include "pkg/strutil/go_int.h"
#include "pkg/strutil/quote.h"

namespace yamlio {
namespace {
struct TreeAccess;
}  // namespace
}  // namespace yamlio

namespace YAML {
// yaml-cpp keeps to its own loader the making of a node tree whose nodes
// carry their place in the text (the Node made from a node and its store is
// private to it); the specialisations of `as_if` are friends of Node too,
// and this one lets the reader below hand over the tree it built.
template <>
struct as_if<yamlio::TreeAccess, void> {
  static Node Wrap(detail::node& node, detail::shared_memory_holder memory) {
    return Node(node, std::move(memory));
  }
};
}  // namespace YAML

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

// The forms Go's yaml packages read as a time: 2006-1-2, then optionally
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
// kind a reader then resolves it as. A text that is not UTF-8 never can: a
// reader might take its first bytes for a byte order mark (FE FF) and read
// the document as other characters. Quoted, its bytes stand between quotes,
// where every reader refuses them as what they are.
bool PlainSyntax(std::string_view s) {
  if (s.empty() || !strutil::IsUtf8(s)) return false;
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
// up to its ":" (counted here in bytes, which are never fewer).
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
  if (HasEscapedCharacters(s) || !strutil::IsUtf8(s)) return false;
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
  // Appended rather than put before the text (" " + text): g++ 12 at -O3
  // takes that insertion for an overlapping copy (-Wrestrict, a false
  // positive of that compiler), and appending moves nothing.
  std::string out(1, IsCollection(v) ? '\n' : ' ');
  out += IsCollection(v) ? Block(v, indent + 4) : Scalar(v, indent);
  return out;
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
  // (Go's yaml.v3, whose kinds the tool's own follows) and 1.1 ones (PyYAML,
  // Go's yaml.v2) alike.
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

// The properties of a node an alias names, as a walk over the expanded tree
// meets them.
struct Weight {
  std::size_t nodes = 0;   // nodes
  std::size_t bytes = 0;   // bytes of their texts
  std::size_t levels = 1;  // levels, the node's own the first
};

std::string Where(std::string_view source) {
  return source.empty() ? "yaml: " : "yaml: " + std::string(source) + ": ";
}

// The first document of a text, read from libyaml's parser events into
// yaml-cpp's nodes the way yaml-cpp's own loader builds them: one store for
// every node, an alias the very node it names (a walk meets it once for each
// alias), tags "?" for plain and "!" for other untagged scalars, a null node
// for an untagged plain "", "~", "null", "Null" or "NULL", each node marked
// with where it starts. Every bound is checked as the events come, so that
// nothing past one is built.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view source) : source_(source) {}

  errors::Result<YAML::Node> Read(std::string_view text) {
    Parser parser;
    if (!parser.made) return errors::Error("yaml: the parser cannot be made");
    yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    while (true) {
      Event event;
      if (!yaml_parser_parse(&parser.p, &event.e)) return ParseError(parser.p, text);
      const yaml_event_type_t type = event.e.type;
      if (type == YAML_DOCUMENT_END_EVENT || type == YAML_STREAM_END_EVENT) break;
      if (auto st = Take(event.e); !st) return st.error();
    }
    if (root_ == nullptr) return YAML::Node();
    return YAML::as_if<TreeAccess, void>::Wrap(*root_, memory_);
  }

 private:
  struct Parser {
    Parser() : made(yaml_parser_initialize(&p) != 0) {}
    ~Parser() {
      if (made) yaml_parser_delete(&p);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    yaml_parser_t p{};
    bool made;
  };
  struct Event {
    Event() = default;
    ~Event() { yaml_event_delete(&e); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    yaml_event_t e{};
  };
  // A collection being read.
  struct Open {
    YAML::detail::node* node;
    std::size_t anchor;                 // its place in `anchors_`, or kNoAnchor
    Weight start;                       // the document's weight when it started
    std::size_t levels = 1;             // of it and the deepest node read in it
    YAML::detail::node* key = nullptr;  // in a map, a key whose value comes next
  };
  struct Anchor {
    YAML::detail::node* node;
    bool open;  // still being read: an alias of it would be inside it
    Weight weight;
  };
  static constexpr std::size_t kNoAnchor = static_cast<std::size_t>(-1);

  static std::string Text(const yaml_char_t* s) {
    return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
  }

  static bool IsNullText(std::string_view s) {
    return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
  }

  // Where an error stands: libyaml's lines count from 0.
  static std::string Line(const yaml_mark_t& mark) {
    return "line " + std::to_string(mark.line + 1) + ": ";
  }

  // libyaml's reason in Go's words for it ("yaml: line 3: did not find
  // expected key"). A fault in the bytes (not UTF-8, a control character)
  // has no line of libyaml's: the line is counted up to its byte.
  static errors::Error ParseError(const yaml_parser_t& p, std::string_view text) {
    const std::string problem = p.problem != nullptr ? p.problem : "the text does not parse";
    if (p.error == YAML_MEMORY_ERROR) return errors::Error("yaml: out of memory");
    if (p.error == YAML_READER_ERROR) {
      const std::size_t at = std::min(p.problem_offset, text.size());
      const std::size_t lines = static_cast<std::size_t>(
          std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
      return errors::Error("yaml: line " + std::to_string(lines + 1) + ": " + problem);
    }
    return errors::Error("yaml: " + Line(p.problem_mark) + problem);
  }

  errors::Error Refuse(const yaml_mark_t& mark, const std::string& why) const {
    return errors::Error(Where(source_) + Line(mark) + why);
  }

  static YAML::Mark MarkOf(const yaml_mark_t& m) {
    YAML::Mark mark;
    mark.pos = static_cast<int>(std::min<std::size_t>(m.index, INT_MAX));
    mark.line = static_cast<int>(std::min<std::size_t>(m.line, INT_MAX));
    mark.column = static_cast<int>(std::min<std::size_t>(m.column, INT_MAX));
    return mark;
  }

  errors::Status Take(const yaml_event_t& e) {
    switch (e.type) {
      case YAML_SCALAR_EVENT: {
        const auto& s = e.data.scalar;
        std::string value(reinterpret_cast<const char*>(s.value), s.length);
        YAML::detail::node& n = NewNode(e.start_mark);
        const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
        if (s.tag == nullptr && plain && IsNullText(value)) {
          n.set_null();
        } else {
          n.set_scalar(value);
          n.set_tag(s.tag != nullptr ? Text(s.tag) : plain ? "?" : "!");
        }
        const std::size_t anchor = Anchored(s.anchor, n);
        const Weight weight{1, value.size(), 1};
        if (anchor != kNoAnchor) anchors_[anchor] = {&n, false, weight};
        return Place(n, weight, /*aliased=*/false, e.start_mark);
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const bool map = e.type == YAML_MAPPING_START_EVENT;
        const yaml_char_t* tag = map ? e.data.mapping_start.tag : e.data.sequence_start.tag;
        const bool flow = map ? e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE
                              : e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
        YAML::detail::node& n = NewNode(e.start_mark);
        n.set_type(map ? YAML::NodeType::Map : YAML::NodeType::Sequence);
        n.set_tag(tag != nullptr ? Text(tag) : "?");
        n.set_style(flow ? YAML::EmitterStyle::Flow : YAML::EmitterStyle::Block);
        const std::size_t anchor =
            Anchored(map ? e.data.mapping_start.anchor : e.data.sequence_start.anchor, n);
        const Weight start = total_;
        if (auto st = Place(n, {1, 0, 1}, /*aliased=*/false, e.start_mark); !st) return st;
        open_.push_back({&n, anchor, start});
        return errors::Ok();
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        const Open done = open_.back();
        open_.pop_back();
        if (!open_.empty()) open_.back().levels = std::max(open_.back().levels, done.levels + 1);
        if (done.anchor != kNoAnchor) {
          // What it holds, nested aliases expanded: the totals since it began.
          anchors_[done.anchor] = {
              done.node,
              false,
              {total_.nodes - done.start.nodes, total_.bytes - done.start.bytes, done.levels}};
        }
        return errors::Ok();
      }
      case YAML_ALIAS_EVENT: {
        const std::string name = Text(e.data.alias.anchor);
        auto it = names_.find(name);
        if (it == names_.end()) {
          return errors::Error("yaml: " + Line(e.start_mark) + "unknown anchor '" + name +
                               "' referenced");
        }
        const Anchor& a = anchors_[it->second];
        if (a.open) {
          return errors::Error(Where(source_) + "an alias refers to the node that contains it");
        }
        return Place(*a.node, a.weight, /*aliased=*/true, e.start_mark);
      }
      default:  // the stream's and the document's start
        return errors::Ok();
    }
  }

  YAML::detail::node& NewNode(const yaml_mark_t& start) {
    YAML::detail::node& n = memory_->create_node();
    n.set_mark(MarkOf(start));
    return n;
  }

  // Registers the anchor `name` (when there is one) for the node `n`, still
  // open; a later node of the same name takes it over from here on.
  std::size_t Anchored(const yaml_char_t* name, YAML::detail::node& n) {
    if (name == nullptr) return kNoAnchor;
    anchors_.push_back({&n, true, {}});
    names_[Text(name)] = anchors_.size() - 1;
    return anchors_.size() - 1;
  }

  // Puts `n` in the collection being read (or makes it the document), after
  // checking that the document stays within its bounds with it.
  errors::Status Place(YAML::detail::node& n, const Weight& weight, bool aliased,
                       const yaml_mark_t& mark) {
    // Levels above it, and those it brings.
    if (open_.size() + weight.levels > kMaxDepth) {
      return Refuse(mark, "the document is nested deeper than " + std::to_string(kMaxDepth) +
                              " levels" + (aliased ? " once its aliases are expanded" : ""));
    }
    // No sum can wrap round: reading stops once one passes its bound, and
    // what an alias adds is at most what was read before it.
    total_.nodes += weight.nodes;
    total_.bytes += weight.bytes;
    if (aliased) alias_bytes_ += weight.bytes;
    if (total_.nodes > kMaxExpandedNodes) {
      return errors::Error(Where(source_) + "document contains excessive aliasing (more than " +
                           std::to_string(kMaxExpandedNodes) + " nodes once expanded)");
    }
    if (alias_bytes_ > kMaxExpandedBytes) {
      return errors::Error(Where(source_) +
                           "document contains excessive aliasing (its aliases repeat more than " +
                           std::to_string(kMaxExpandedBytes) + " bytes of text)");
    }
    if (open_.empty()) {
      root_ = &n;
      return errors::Ok();
    }
    Open& parent = open_.back();
    parent.levels = std::max(parent.levels, weight.levels + 1);
    if (parent.node->type() == YAML::NodeType::Sequence) {
      parent.node->push_back(n, memory_);
    } else if (parent.key == nullptr) {
      parent.key = &n;
    } else {
      parent.node->insert(*parent.key, n, memory_);
      parent.key = nullptr;
    }
    return errors::Ok();
  }

  std::string_view source_;
  YAML::detail::shared_memory_holder memory_ = std::make_shared<YAML::detail::memory_holder>();
  YAML::detail::node* root_ = nullptr;
  std::vector<Open> open_;
  std::vector<Anchor> anchors_;
  std::map<std::string, std::size_t, std::less<>> names_;
  Weight total_{0, 0, 0};        // of the document so far, aliases expanded
  std::size_t alias_bytes_ = 0;  // of the texts the aliases so far repeat
};

}  // namespace

errors::Result<YAML::Node> ParseYAML(std::string_view text, std::string_view source) {
  return TreeBuilder(source).Read(text);
}

}  // namespace yamlio
