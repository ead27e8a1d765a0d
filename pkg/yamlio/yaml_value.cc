#include "pkg/yamlio/yaml_value.h"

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

bool PlainSafe(std::string_view s) {
  if (s.empty() || NeedsQuotes(s)) return false;
  if (IsIndicator(s[0]) && !(s.size() > 1 && (s[0] == '-' || s[0] == '?' || s[0] == ':') &&
                             s[1] != ' ' && s[1] != '\t')) {
    return false;
  }
  if (s.back() == ' ' || s.back() == '\t' || s.back() == ':') return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) {
    return false;
  }
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return !HasEscapedCharacters(s);
}

std::string Spaces(int n) { return std::string(static_cast<size_t>(n), ' '); }

// A text with line breaks as a literal block ("|-" when it does not end in a
// line feed), its lines indented by `indent`.
bool LiteralBlock(std::string_view s, int indent, std::string* out) {
  if (s.empty() || s[0] == ' ' || HasEscapedCharacters(s)) return false;
  // A block holds printable characters only: the other controls (CR, NUL,
  // ...) need a quoted text's escapes to read back.
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return false;
  }
  bool trailing = s.back() == '\n';
  if (trailing) s.remove_suffix(1);
  if (!s.empty() && s.back() == '\n') return false;  // several trailing line feeds: quote instead
  *out = trailing ? "|\n" : "|-\n";
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    std::string_view line = s.substr(start, nl == std::string_view::npos ? s.npos : nl - start);
    if (!line.empty()) *out += Spaces(indent);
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
    if (LiteralBlock(v.text, indent + 4, &block)) return block;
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
      out += Spaces(indent) + (PlainSafe(key) ? key : Quote(key)) + ":" + Child(value, indent);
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
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return ScalarKind::kNull;
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
    return ScalarKind::kBool;
  }
  static constexpr std::string_view kSpecialFloats[] = {".inf",  ".Inf",  ".INF",  "+.inf",
                                                        "+.Inf", "+.INF", "-.inf", "-.Inf",
                                                        "-.INF", ".nan",  ".NaN",  ".NAN"};
  for (auto f : kSpecialFloats) {
    if (s == f) return ScalarKind::kFloat;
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
  if (ResolvePlain(s) != ScalarKind::kString) return true;
  // Older YAML readers take these as booleans, and sexagesimal numbers as floats.
  static constexpr std::string_view kOldBools[] = {"y",  "Y",   "yes", "Yes", "YES", "n",
                                                   "N",  "no",  "No",  "NO",  "on",  "On",
                                                   "ON", "off", "Off", "OFF"};
  for (auto b : kOldBools) {
    if (s == b) return true;
  }
  return false;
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

bool IsPlainScalar(const YAML::Node& node) { return node.IsScalar() && node.Tag() != "!"; }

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
  for (const auto& kv : node) map.Add(kv.first.Scalar(), FromNode(kv.second));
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
