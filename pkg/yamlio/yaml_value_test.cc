#include "pkg/yamlio/yaml_value.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/alias_bomb.h"
#include "tests/pyyaml_reader.h"

namespace yamlio {
namespace {

TEST(YamlScalarTest, QuotingOfTextsThatReadAsAnotherKind) {
  struct Case {
    const char* text;
    bool quoted;
  };
  const Case cases[] = {
      {"1.0", true},        {"42", true},
      {"0x1F", true},       {"1e3", true},
      {".inf", true},       {"true", true},
      {"False", true},      {"yes", true},
      {"off", true},        {"null", true},
      {"~", true},          {"", true},
      {"2023-09-06", true}, {"2023-09-06T10:08:12Z", true},
      {"default", false},   {"eu-west-1", false},
      {"v1.2", false},      {"1.2.3", false},
      {"-", false},         {"k-1", false},
      // Near the 1.1 forms, on both sides: binary digits, an exponent's
      // digits after its sign, a time stamp's day and its zone after blanks.
      {"0b2", false},       {"1.5e+", false},
      {"1.5e+3", true},     {"2001-12-", false},
      {"2001-12-x 1:02:03", false},
      {"2001-12-1 1:02:03", true},
      {"2001-12-14 21:59:43 x", false},
      {"2001-12-14 21:59:43 +1", true},
      {"2001-12-14 21:59:43 -5:30", true},
      {"2001-12-14 21:59:43 +01:00", true},
      {"2001-12-14 21:59:43 +01:5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NeedsQuotes(c.text), c.quoted) << '"' << c.text << '"';
  // A view ends where it ends: the bytes behind it are not read as more places.
  EXPECT_TRUE(NeedsQuotes(std::string_view("1:20:30").substr(0, 4)));
  EXPECT_TRUE(NeedsQuotes(std::string_view("1:20:").substr(0, 4)));
}

// A time stamp's fraction may have any number of digits (the reader keeps
// nine), so a text of that form reads back as a time unless quoted.
TEST(YamlScalarTest, TimeStampsWithLongFractions) {
  for (const char* text :
       {"2023-09-06T10:08:12.123456789Z", "2023-09-06T10:08:12.1234567891Z",
        "2023-09-06 10:08:12.12345678912345", "2023-9-6t1:8:1.0000000000+02:00"}) {
    EXPECT_EQ(ResolvePlain(text), ScalarKind::kTimestamp) << text;
    EXPECT_TRUE(NeedsQuotes(text)) << text;
  }
  for (const char* text : {"2023-09-06T10:08:12.Z", "2023-09-06T10:08:12.12x"}) {
    EXPECT_EQ(ResolvePlain(text), ScalarKind::kString) << text;
  }
}

TEST(YamlScalarTest, GoValueText) {
  struct Case {
    const char* doc;
    const char* want;
  };
  const Case cases[] = {
      {"v: 1.0", "1"},
      {"v: 0x10", "16"},
      {"v: 1_000", "1000"},
      {"v: 1e6", "1e+06"},
      {"v: 1234567.0", "1.234567e+06"},
      {"v: 0.0001", "0.0001"},
      {"v: 0.00001", "1e-05"},
      {"v: 2.5", "2.5"},
      {"v: \"1.0\"", "1.0"},
      {"v: True", "true"},
      {"v: ~", "<nil>"},
      {"v: [a, 2, true]", "[a 2 true]"},
      {"v: {b: 1, a: x}", "map[a:x b:1]"},
      {"v: text here", "text here"},
      {"v: 18446744073709551615", "18446744073709551615"},
      {"v: .inf", "+Inf"},
      {"v: -.Inf", "-Inf"},
  };
  for (const Case& c : cases) {
    auto doc = ParseYAML(c.doc);
    ASSERT_TRUE(doc.ok()) << c.doc;
    EXPECT_EQ(FormatGoValue((*doc)["v"]), c.want) << c.doc;
  }
}

TEST(YamlWriterTest, LayoutAndOrder) {
  YamlValue profiles = YamlValue::Map();
  profiles.Add("default", YamlValue::Map()
                              .Add("eks-name", YamlValue::Text(""))
                              .Add("region", YamlValue::Text("us-east-2")));
  YamlValue list = YamlValue::List();
  list.list.push_back(YamlValue::Text("a"));
  list.list.push_back(YamlValue::Text("true"));
  YamlValue doc = YamlValue::Map();
  doc.Add("z-first", YamlValue::Text("1.0"))
      .Add("profiles", profiles)
      .Add("items", list)
      .Add("when", YamlValue::Plain("2023-09-06T10:08:12.5Z"))
      .Add("note", YamlValue::Text("two\nlines"))
      .Add("empty", YamlValue::Map());
  EXPECT_EQ(EmitYAML(doc),
            "z-first: \"1.0\"\n"
            "profiles:\n"
            "    default:\n"
            "        eks-name: \"\"\n"
            "        region: us-east-2\n"
            "items:\n"
            "    - a\n"
            "    - \"true\"\n"
            "when: 2023-09-06T10:08:12.5Z\n"
            "note: |-\n"
            "    two\n"
            "    lines\n"
            "empty: {}\n");
  EXPECT_EQ(EmitYAML(YamlValue::Map()), "{}\n");
}

TEST(YamlWriterTest, ReadBackKeepsKinds) {
  const char* text = "a: \"1.0\"\nb: 1.0\nc:\n    - x\nd:\n    e: 'yes'\n";
  auto doc = ParseYAML(text);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(EmitYAML(FromNode(*doc)), "a: \"1.0\"\nb: 1.0\nc:\n    - x\nd:\n    e: \"yes\"\n");
  EXPECT_FALSE(ParseYAML("a: [unclosed").ok());

  // Plain scalars given with control characters in them (the reader refuses
  // such files, as PyYAML does) are written quoted and read back the same;
  // written as they are, a NUL before a digit would read as an escape the
  // reader refuses.
  const struct {
    std::string text;
    std::string written;
  } odd[] = {
      {"a\005b", "k: \"a\\x05b\"\n"},
      {std::string(1, 'a') + '\0' + "4b", "k: \"a\\x004b\"\n"},
  };
  for (const auto& c : odd) {
    std::string written = EmitYAML(YamlValue::Map().Add("k", YamlValue::Plain(c.text)));
    EXPECT_EQ(written, c.written);
    auto back = ParseYAML(written);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ((*back)["k"].Scalar(), c.text);
  }
}

// Characters that YAML 1.1 readers take as line breaks, or refuse as they
// stand, are written as escapes in a double-quoted scalar, in keys and values
// alike, and read back as they were.
TEST(YamlWriterTest, LineBreaksOfYaml11AreEscaped) {
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"a\xe2\x80\xa8"
       "b",
       "\"a\\u2028b\""},
      {"a\xe2\x80\xa9", "\"a\\u2029\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"x\xc2\x9fy", "\"x\\u009fy\""},
      {"\xef\xbb\xbf"
       "bom",
       "\"\\ufeffbom\""},
      {"\xef\xbf\xbe", "\"\\ufffe\""},
      {"two\nlines\xe2\x80\xa8", "\"two\\nlines\\u2028\""},  // no literal block
      // Nor for the other control characters, which a block cannot hold.
      {"a\001\nb", "\"a\\x01\\nb\""},
      {std::string("l1\nnul\0", 7), "\"l1\\nnul\\x00\""},
      {"x\177\ny", "\"x\\x7f\\ny\""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},    // printable: as it is
      {"\xe2\x80\xa7", "\xe2\x80\xa7"},  // the character before U+2028
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    std::string doc = EmitYAML(
        YamlValue::Map().Add("v", YamlValue::Text(c.text)).Add(c.text, YamlValue::Text("k")));
    EXPECT_EQ(doc, "v: " + c.written + "\n" + c.written + ": k\n");
    auto back = ParseYAML(doc);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ((*back)["v"].Scalar(), c.text);
    EXPECT_EQ((*back)[c.text].Scalar(), "k");
  }
}

// A JSON value's text, any byte that is no UTF-8 as U+FFFD.
std::string Dump(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Repeated(std::string_view part, size_t times, std::string_view between = "") {
  std::string out;
  for (size_t i = 0; i < times; ++i) {
    if (i > 0) out += between;
    out += part;
  }
  return out;
}

// A text that is not UTF-8 is never written plain nor as a block: its bytes
// could start the document, and "\xfe\xff" there reads as a UTF-16 byte
// order mark (the whole document as other characters). Quoted, the bytes
// stand between quotes, where the reader refuses them as no UTF-8, in every
// place a text takes, as a text or as a plain scalar of a file.
TEST(YamlWriterTest, TextsThatAreNoUtf8AreQuoted) {
  const struct {
    std::string text;
    std::string quoted;
    std::string error;  // the reader's, of the document of the text alone
  } cases[] = {
      {"\xfe\xff!", "\"\xfe\xff!\"", "yaml: line 1: invalid leading UTF-8 octet"},
      {"\n\xfe\xff!", "\"\\n\xfe\xff!\"", "yaml: line 1: invalid leading UTF-8 octet"},
      {"\xff\xfe", "\"\xff\xfe\"", "yaml: line 1: invalid leading UTF-8 octet"},
      {"caf\xc3", "\"caf\xc3\"", "yaml: line 1: invalid trailing UTF-8 octet"},
      {"a\nb\xed\xa0\x80", "\"a\\nb\xed\xa0\x80\"", "yaml: line 1: invalid Unicode character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    for (const YamlValue& v : {YamlValue::Text(c.text), YamlValue::Plain(c.text)}) {
      const std::string alone = EmitYAML(v);
      EXPECT_EQ(alone, c.quoted + "\n");
      auto back = ParseYAML(alone);
      ASSERT_FALSE(back.ok()) << ToJson(*back);
      EXPECT_EQ(back.error().Message(), c.error);
      YamlValue as_value = v;
      as_value.plain_key = true;
      const std::string doc =
          EmitYAML(YamlValue::Map().Add("k", v).Add(c.text, as_value).Add("l", YamlValue::List()));
      EXPECT_EQ(doc, "k: " + c.quoted + "\n" + c.quoted + ": " + c.quoted + "\nl: []\n");
      EXPECT_FALSE(ParseYAML(doc).ok());
    }
  }
}

// Aliases may repeat what they name, but not without bound, and never inside
// the node itself: each would make every walk over the tree run away (in
// time, in memory for what it copies, or in depth). Each bound on both sides.
TEST(ParseYAMLTest, BoundsAliasExpansion) {
  const std::string bomb = testfixtures::AliasBomb();
  // "a:" a list of 999 scalars, "b:" 998 aliases of it, "c:" `m` scalars:
  // 5 + 999 + 998 * 1000 + 2 + m nodes once expanded, 1,000,000 for m = 994.
  auto nodes = [](size_t m) {
    return "a: &a [" + Repeated("x", 999, ", ") + "]\nb: [" + Repeated("*a", 998, ", ") +
           "]\nc: [" + Repeated("x", m, ", ") + "]\n";
  };
  // A text of 32 KiB, a list of two aliases of it, and 1,023 aliases of
  // the list: 2 * 32 KiB + 1,023 * 64 KiB, 64 MiB of texts repeated.
  const std::string texts = "t: &t " + std::string(32 << 10, 'x') + "\nu: &u [*t, *t]\nv: [" +
                            Repeated("*u", 1023, ", ") + "]\n";
  // A list 497 levels deep under "a", in a list under "b" (levels 1 and 2).
  const std::string deep = "a: &a " + std::string(497, '[') + std::string(497, ']') + "\n";
  const std::string source = "/home/u/config.yaml";
  const std::string nested =
      "yaml: " + source + ": line 1: the document is nested deeper than 499 levels";
  const std::string too_many = "yaml: " + source +
                               ": document contains excessive aliasing (more than 1000000 "
                               "nodes once expanded)";
  struct Case {
    std::string text;
    std::string error;  // "" when the document is accepted
  };
  const std::vector<Case> cases = {
      {"base: &b {k: v}\nuse: *b\nlist: [*b, *b]\n", ""},
      {bomb, too_many},
      {nodes(994), ""},
      {nodes(995), too_many},
      {texts, ""},
      {texts + "w: &w y\nz: *w\n", "yaml: " + source +
                                       ": document contains excessive aliasing (its aliases "
                                       "repeat more than 67108864 bytes of text)"},
      {"a: &s [1, *s]\n", "yaml: " + source + ": an alias refers to the node that contains it"},
      {"a: &s {k: [*s]}\n", "yaml: " + source + ": an alias refers to the node that contains it"},
      // A later anchor of the same name is another node.
      {"a: &s [&s x, *s]\n", ""},
      {std::string(499, '[') + std::string(499, ']'), ""},
      {std::string(498, '[') + "x" + std::string(498, ']'), ""},
      {std::string(500, '[') + std::string(500, ']'), nested},
      {std::string(499, '[') + "x" + std::string(499, ']'), nested},
      {deep + "b: [*a]\n", ""},
      {deep + "b: [[*a]]\n", "yaml: " + source +
                                 ": line 2: the document is nested deeper than 499 levels "
                                 "once its aliases are expanded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto doc = ParseYAML(c.text, source);
    if (c.error.empty()) {
      EXPECT_TRUE(doc.ok()) << doc.error().Message();
    } else {
      ASSERT_FALSE(doc.ok());
      EXPECT_EQ(doc.error().Message(), c.error);
    }
  }
  auto doc = ParseYAML("base: &b {k: v}\nuse: *b\nlist: [*b, *b]\n");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(FormatGoValue((*doc)["list"]), "[map[k:v] map[k:v]]");
  doc = ParseYAML("a: &s [&s x, *s]\n");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(FormatGoValue(*doc), "map[a:[x x]]");
}

// Texts as libyaml scans them (Go's yaml is a port of it, PyYAML binds it):
// the escapes "\N" and "\_" give U+0085 and U+00A0 as UTF-8; U+0085, U+2028,
// U+2029 and a lone CR are line breaks wherever they stand, folded as line
// feeds are (U+2028 and U+2029 kept as they are) and with the blanks after
// them taken as indentation; a document that is one anchored or tagged plain
// scalar over lines holds all of them; a control character outside quotes
// is refused. Each row is what both of PyYAML's readers make of the text on
// this machine (shown beside it), and is checked against them.
TEST(ParseYAMLTest, ScansAsPyYamlDoes) {
  const std::string nel = "\xc2\x85", nbsp = "\xc2\xa0", ls = "\xe2\x80\xa8", ps = "\xe2\x80\xa9";
  using nlohmann::json;
  struct Case {
    std::string doc;
    json read;          // what PyYAML gives, unless it refuses the text
    std::string error;  // ours, where PyYAML refuses it too
  };
  const Case cases[] = {
      {"v: \"\\N\"\n", {{"v", nel}}, ""},                           // {"v": "\u0085"}
      {"v: \"\\_\"\n", {{"v", nbsp}}, ""},                          // {"v": "\u00a0"}
      {"\"a\\N\": [\"\\_b\"]\n", {{"a" + nel, {nbsp + "b"}}}, ""},  // {"a\u0085": ["\u00a0b"]}
      {"v: a" + nel + "  b\n", {{"v", "a b"}}, ""},                 // {"v": "a b"}
      {"v: \"a" + nel + "b\"\n", {{"v", "a b"}}, ""},               // {"v": "a b"}
      {"v: a" + ls + "  b\n", {{"v", "a" + ls + "b"}}, ""},         // {"v": "a\u2028b"}
      {"v: 'a" + ps + "  b'\n", {{"v", "a" + ps + "b"}}, ""},       // {"v": "a\u2029b"}
      {"- a" + nel + "- b\n", {"a", "b"}, ""},                      // ["a", "b"]
      {"v: a\r  b\n", {{"v", "a b"}}, ""},                          // {"v": "a b"}
      {"a: x\rb: y\r", {{"a", "x"}, {"b", "y"}}, ""},               // {"a": "x", "b": "y"}
      {"&x a\nb\n", "a b", ""},                                     // "a b"
      {"!!str a\nb\n", "a b", ""},                                  // "a b"
      {"v: &x a\n  b\nw: *x\n", {{"v", "a b"}, {"w", "a b"}}, ""},  // {"v": "a b", "w": "a b"}
      // A break then a line that is no key: refused (could not find expected ':').
      {"v: a" + nel + "b\n", nullptr, "yaml: line 3: could not find expected ':'"},
      {"v: a\rb\n", nullptr, "yaml: line 3: could not find expected ':'"},
      // unacceptable character #x0005: control characters are not allowed
      {"k: a\005b\n", nullptr, "yaml: line 1: control characters are not allowed"},
      {"a: 1\nb: x\001\n", nullptr, "yaml: line 2: control characters are not allowed"},
  };
  std::vector<std::string> docs;
  for (const Case& c : cases) docs.push_back(c.doc);
  const auto py = testfixtures::ReadWithPyYaml(docs);
  ASSERT_EQ(py.size(), docs.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::PrintToString(c.doc));
    for (const json& read : py[i]) {
      if (c.error.empty()) {
        EXPECT_EQ(read, c.read) << "PyYAML";
      } else {
        EXPECT_TRUE(read.contains("refused")) << "PyYAML: " << read;
      }
    }
    auto ours = ParseYAML(c.doc);
    if (ours.ok() != c.error.empty()) {
      ADD_FAILURE() << (ours.ok() ? Dump(ToJson(*ours)) : ours.error().Message());
    } else if (!ours.ok()) {
      EXPECT_EQ(ours.error().Message(), c.error);
    } else {
      EXPECT_EQ(Dump(ToJson(*ours)), Dump(c.read));
    }
  }
  // Bytes that are no UTF-8 are refused, as PyYAML's readers refuse them
  // ("unacceptable character #x00fe: invalid leading UTF-8 octet"); a byte
  // order mark chooses UTF-16.
  const struct {
    std::string doc;
    std::string error;
  } bytes[] = {
      {"v: a\xfe\n", "yaml: line 1: invalid leading UTF-8 octet"},
      {"a: 1\nv: \"\xc3\"\n", "yaml: line 2: invalid trailing UTF-8 octet"},
      {"v: \xe2\x80", "yaml: line 1: incomplete UTF-8 octet sequence"},
  };
  for (const auto& c : bytes) {
    auto ours = ParseYAML(c.doc);
    ASSERT_FALSE(ours.ok()) << c.doc;
    EXPECT_EQ(ours.error().Message(), c.error);
  }
  // {"a": "\u00e9"}
  auto utf16 = ParseYAML(std::string("\xff\xfe" + std::string("a\0:\0 \0\xe9\0\n\0", 10)));
  ASSERT_TRUE(utf16.ok()) << utf16.error().Message();
  EXPECT_EQ(ToJson(*utf16), json({{"a", "\xc3\xa9"}}));
}

// What callers read of a node besides its text: its tag, its place (lines
// count from 0), the style of a collection, and one node for an anchor and
// each of its aliases.
TEST(ParseYAMLTest, NodesKeepTagsPlacesAndAnchors) {
  auto doc = ParseYAML(
      "a: 'q'\n"
      "b: !!str 1\n"
      "c: !local x\n"
      "d: &l [1, 2]\n"
      "e:\n  - *l\n"
      "f: ~\n"
      "g:\n"
      "h: !!str\n");
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  const YAML::Node& d = *doc;
  EXPECT_EQ(d["a"].Tag(), "!");
  EXPECT_EQ(d["b"].Tag(), "tag:yaml.org,2002:str");
  EXPECT_EQ(d["c"].Tag(), "!local");
  EXPECT_EQ(d["d"].Tag(), "?");
  EXPECT_EQ(d["d"][0].Tag(), "?");
  EXPECT_EQ(d["d"].Style(), YAML::EmitterStyle::Flow);
  EXPECT_EQ(d["e"].Style(), YAML::EmitterStyle::Block);
  EXPECT_EQ(d.Style(), YAML::EmitterStyle::Block);
  auto flow = ParseYAML("{a: [1], b: {c: 2}}");
  ASSERT_TRUE(flow.ok()) << flow.error().Message();
  EXPECT_EQ(flow->Style(), YAML::EmitterStyle::Flow);
  EXPECT_EQ((*flow)["b"].Style(), YAML::EmitterStyle::Flow);
  EXPECT_TRUE(d["e"][0].is(d["d"]));
  EXPECT_EQ(d["e"][0].Mark().line, 3);
  EXPECT_EQ(d["e"].Mark().line, 5);
  EXPECT_EQ(d["e"].Mark().column, 2);
  EXPECT_EQ(d["d"][1].Mark().column, 10);
  EXPECT_TRUE(d["f"].IsNull());
  EXPECT_TRUE(d["g"].IsNull());
  EXPECT_EQ(d["g"].Mark().line, 7);  // where its key's ":" ends
  EXPECT_TRUE(d["h"].IsScalar());
  EXPECT_EQ(d["h"].Scalar(), "");
  EXPECT_EQ(d.Mark().line, 0);
  // The texts that are null nodes, as yaml-cpp's own loader made them: the
  // plain, untagged "", "~" and the three case forms of "null".
  const std::pair<const char*, bool> nulls[] = {
      {"", true},      {"~", true},       {"null", true},        {"Null", true},  {"NULL", true},
      {"nULL", false}, {"'null'", false}, {"!!str null", false}, {"\"\"", false},
  };
  for (const auto& [text, null] : nulls) {
    auto v = ParseYAML(std::string("k: ") + text + "\n");
    ASSERT_TRUE(v.ok()) << text;
    EXPECT_EQ((*v)["k"].IsNull(), null) << text;
    EXPECT_EQ((*v)["k"].IsScalar(), !null) << text;
  }
  // Keys are kept in order, a repeated one too.
  auto repeated = ParseYAML("k: 1\nj: 2\nk: 3\n");
  ASSERT_TRUE(repeated.ok());
  std::vector<std::string> keys;
  for (const auto& kv : *repeated) keys.push_back(kv.first.Scalar());
  EXPECT_EQ(keys, (std::vector<std::string>{"k", "j", "k"}));
  // The first document is read; what follows it is not.
  auto first = ParseYAML("a: 1\n---\nb: [\n");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(FormatGoValue(*first), "map[a:1]");
  for (const char* empty : {"", "# a comment\n", "---\n"}) {
    auto none = ParseYAML(empty);
    ASSERT_TRUE(none.ok()) << empty;
    EXPECT_TRUE(none->IsNull()) << empty;
  }
  auto unknown = ParseYAML("a: 1\nb: *nowhere\n");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Message(), "yaml: line 2: unknown anchor 'nowhere' referenced");
}

}  // namespace
}  // namespace yamlio
