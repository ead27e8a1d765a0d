#include "pkg/yamlio/yaml_value.h"

#include <gtest/gtest.h>

#include "tests/alias_bomb.h"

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

  // Plain texts the reader takes with control characters in them are
  // written quoted and read back the same; written as they are, a NUL
  // before a digit would read as an escape the reader refuses.
  const struct {
    std::string text;
    std::string written;
  } odd[] = {
      {"k: a\005b\n", "k: \"a\\x05b\"\n"},
      {std::string("k: a\00004b\n", 9), "k: \"a\\x004b\"\n"},
  };
  for (const auto& c : odd) {
    auto read = ParseYAML(c.text);
    ASSERT_TRUE(read.ok()) << read.error().Message();
    std::string written = EmitYAML(FromNode(*read));
    EXPECT_EQ(written, c.written);
    auto back = ParseYAML(written);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ((*back)["k"].Scalar(), (*read)["k"].Scalar());
  }
}

// Aliases may repeat what they name, but not without bound, and never inside
// the node itself: both would make every walk over the tree run away.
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

TEST(ParseYAMLTest, BoundsAliasExpansion) {
  const std::string bomb = testfixtures::AliasBomb();
  struct Case {
    std::string text;
    std::string error;  // "" when the document is accepted
  };
  const std::vector<Case> cases = {
      {"base: &b {k: v}\nuse: *b\nlist: [*b, *b]\n", ""},
      {bomb, "yaml: /home/u/config.yaml: document contains excessive aliasing"},
      {"a: &s [1, *s]\n",
       "yaml: /home/u/config.yaml: an alias refers to the node that contains it"},
  };
  for (const Case& c : cases) {
    auto doc = ParseYAML(c.text, "/home/u/config.yaml");
    if (c.error.empty()) {
      ASSERT_TRUE(doc.ok()) << doc.error().Message();
      EXPECT_EQ(FormatGoValue((*doc)["list"]), "[map[k:v] map[k:v]]");
    } else {
      ASSERT_FALSE(doc.ok()) << c.text;
      EXPECT_EQ(doc.error().Message().rfind(c.error, 0), 0u) << doc.error().Message();
    }
  }
}

}  // namespace
}  // namespace yamlio
