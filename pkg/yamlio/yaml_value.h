// YAML values as the tool reads and writes them.
//
// Reading is libyaml's (the scanner and parser Go's yaml ports and PyYAML
// binds), into yaml-cpp's node tree. Writing goes through `YamlValue`,
// which keeps the order of record fields and tells texts (quoted when they
// would read back as another kind, such as "1.0") from scalars written as they
// are. Output uses four-space indentation.
#pragma once

#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"

namespace yamlio {

/// The kind a plain (unquoted) scalar reads back as.
enum class ScalarKind { kNull, kBool, kInt, kFloat, kTimestamp, kString };

/// Resolves an unquoted scalar as the YAML reader does: null ("", "~",
/// "null"), booleans ("true", "False", ...), integers (decimal, 0x, 0o, 0b,
/// "_" allowed), floats (1.0, 1e3, .inf, .nan), timestamps (2001-12-14...).
ScalarKind ResolvePlain(std::string_view s);

/// Whether a text must be quoted to read back as a text: a YAML 1.2 reader
/// (`ResolvePlain`) or a 1.1 reader (PyYAML, Go's yaml.v2) would resolve it
/// unquoted as something else. 1.1 adds the words y, yes, n, no, on, off,
/// base-60 numbers ("1:20" is 80), "0777"-style octals, "0x_" (an integer it
/// cannot convert), time stamps with blanks, and the keys "<<" and "=".
bool NeedsQuotes(std::string_view s);

/// The text that Go's "%v" prints for the value the node decodes to: scalars
/// by their kind (1.0 -> "1", 0x10 -> "16", 1e6 -> "1e+06"), lists as
/// "[a b]", maps as "map[k:v]" with sorted keys, null as "<nil>".
std::string FormatGoValue(const YAML::Node& node);

struct YamlValue {
  enum class Kind { kText, kPlain, kMap, kList };
  Kind kind = Kind::kText;
  std::string text;                                      // kText, kPlain
  std::vector<std::pair<std::string, YamlValue>> items;  // kMap, in output order
  std::vector<YamlValue> list;                           // kList
  /// For a map entry's value: its key was read unquoted from a file. A key
  /// that readers then resolve as something other than a text (the merge
  /// key "<<", a number) is written unquoted again, keeping that meaning.
  bool plain_key = false;

  /// An empty text. Defined below the type: with clang, a constructor
  /// implied here would ask whether the map's pair (holding this very type)
  /// is default-constructible while that is still being decided.
  YamlValue();

  /// A text, quoted on output when it would read back as another kind.
  static YamlValue Text(std::string s);
  /// A scalar written as given (numbers, booleans, time stamps).
  static YamlValue Plain(std::string s);
  static YamlValue Map();
  static YamlValue List();

  /// Appends a map entry (callers add record fields in declaration order and
  /// map keys sorted).
  YamlValue& Add(std::string key, YamlValue value);
};

inline YamlValue::YamlValue() = default;
inline YamlValue YamlValue::Text(std::string s) {
  YamlValue v;
  v.text = std::move(s);
  return v;
}
inline YamlValue YamlValue::Plain(std::string s) {
  YamlValue v;
  v.kind = Kind::kPlain;
  v.text = std::move(s);
  return v;
}
inline YamlValue YamlValue::Map() {
  YamlValue v;
  v.kind = Kind::kMap;
  return v;
}
inline YamlValue YamlValue::List() {
  YamlValue v;
  v.kind = Kind::kList;
  return v;
}
inline YamlValue& YamlValue::Add(std::string key, YamlValue value) {
  items.emplace_back(std::move(key), std::move(value));
  return *this;
}

/// The value of a node read from a file, scalars keeping their kind: a plain
/// scalar stays plain, a quoted one (or one tagged "!!str") is a text.
YamlValue FromNode(const YAML::Node& node);

/// The YAML document for `value`, four-space indented, ending in "\n"; an
/// empty map gives "{}\n". Every text reads back as itself in YAML 1.1 and
/// 1.2 readers: quoted when `NeedsQuotes` says so or its characters ask for
/// it; a text of several lines as a literal block where one reads back the
/// same (with its indentation in the header when its first line starts with
/// a blank), quoted otherwise; a key whose written form is longer than the
/// 1,024 characters readers take before ":" as an explicit "? " key.
std::string EmitYAML(const YamlValue& value);

/// The most nodes a document may hold once its aliases are expanded. Aliases
/// let a few hundred bytes stand for billions of nodes, which every walk over
/// the tree would then visit.
inline constexpr std::size_t kMaxExpandedNodes = 1'000'000;

/// The most bytes of text a document's aliases may repeat in all: a walk
/// over the tree copies an aliased text once for each alias, so 150,000
/// aliases of a text of 400 KB would stand for 60 GB.
inline constexpr std::size_t kMaxExpandedBytes = 64 << 20;

/// The most levels a document may nest, its own node the first and aliases
/// counted as the nodes they name: walks over the tree go a level deeper
/// for each.
inline constexpr std::size_t kMaxDepth = 499;

/// Parses the first YAML document of `text` as YAML 1.1 readers do (Go's
/// yaml, PyYAML); an empty text gives a null node. The text is UTF-8, or
/// UTF-16 after its byte order mark. A document past one of the bounds above,
/// or whose alias refers to the node that holds it, is refused; `source` (a
/// file name) is then named in the error. Other errors read as Go's:
/// "yaml: line 3: did not find expected key".
errors::Result<YAML::Node> ParseYAML(std::string_view text, std::string_view source = {});

/// `s` as a double-quoted YAML scalar that YAML 1.1 and 1.2 readers alike
/// read back as `s`: `"` and `\` escaped, control characters as \n, \t,
/// \xNN..., and the characters those readers take as line breaks or refuse
/// as they stand (U+0085 and the other C1 controls, U+2028, U+2029, U+FEFF,
/// U+FFFE, U+FFFF) as \uNNNN.
std::string Quote(std::string_view s);

/// Whether a scalar node was written without quotes or a tag of its kind
/// ("!!str"): one whose kind its text decides.
bool IsPlainScalar(const YAML::Node& node);

/// The node as a generic JSON value: maps as objects (keys as written),
/// lists as arrays, plain scalars by the kind they resolve to (null, boolean,
/// integer, float; an integer or float yaml-cpp cannot convert stays text),
/// quoted scalars as texts. Map entries whose key `skip_key` accepts are left
/// out at every depth.
nlohmann::json ToJson(const YAML::Node& node,
                      const std::function<bool(const std::string&)>& skip_key = {});

}  // namespace yamlio
