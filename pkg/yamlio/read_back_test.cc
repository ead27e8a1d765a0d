// What the writer writes, read back by other YAML readers: PyYAML (YAML 1.1;
// its pure reader and its libyaml one, whose scanner Go's yaml.v3 follows)
// and the tool's own (libyaml's parser, with Go's yaml.v3 kinds), each taking
// every text as it was meant.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/yamlio/yaml_value.h"
#include "tests/pyyaml_reader.h"

namespace yamlio {
namespace {

// Each text in the places a text takes in a document: a value, a key, a list
// entry, a key and a value of a map inside a list entry, and the document
// itself.
struct Placed {
  std::string doc;
  nlohmann::json meant;
};
std::vector<Placed> Places(const std::string& text) {
  YamlValue list = YamlValue::List();
  list.list.push_back(YamlValue::Text(text));
  YamlValue in_list = YamlValue::List();
  YamlValue k = YamlValue::List();
  k.list.push_back(YamlValue::Text("k"));
  // The text as the first key of a map that starts on a list entry's line,
  // over a list.
  in_list.list.push_back(YamlValue::Map().Add(text, k).Add("in", YamlValue::Text(text)));
  YamlValue doc = YamlValue::Map()
                      .Add("value", YamlValue::Text(text))
                      .Add("keys", YamlValue::Map().Add(text, YamlValue::Text("k")))
                      .Add("list", list)
                      .Add("deeper", YamlValue::Map().Add("entries", in_list));
  nlohmann::json meant = {{"value", text},
                          {"keys", {{text, "k"}}},
                          {"list", {text}},
                          {"deeper", {{"entries", {{{text, {"k"}}, {"in", text}}}}}}};
  return {{EmitYAML(doc), meant}, {EmitYAML(YamlValue::Text(text)), text}};
}

std::string Repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(YamlReadBackTest, TextsReadBackAsWrittenInEveryReader) {
  const std::string controls(256, '\x01');  // quoted, 1,026 characters
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      // What a 1.1 reader resolves that a 1.2 reader does not.
      {"1:20", "base 60: 80"},
      {"10:30:00", "base 60: 37800"},
      {"-1:20", "signed base 60"},
      {"190:20:30.15", "base-60 float"},
      {"1_0:30", "base 60 with a separator"},
      {"=", "the value key"},
      {"<<", "the merge key"},
      {"0x_", "an integer PyYAML cannot convert"},
      {"0b_", "an integer PyYAML cannot convert"},
      {"0b1" + std::string(64, '0'), "a binary integer past 64 bits"},
      {"0_", "an octal 0"},
      {"0777", "an octal"},
      {"1__0", "an integer with separators"},
      {"1.", "a float with nothing after the point"},
      {"1_0.5", "a float with a separator"},
      {"1.5e+3", "a 1.1 exponent"},
      {"y", "a 1.1 boolean"},
      {"N", "a 1.1 boolean"},
      {"on", "a 1.1 boolean"},
      {"OFF", "a 1.1 boolean"},
      {"2001-12-14 21:59:43.10 -5", "a time stamp with blanks"},
      {"2001-12-14t21:59:43.10-05:00", "a time stamp"},
      {"2002-12-14", "a date"},
      // What a 1.2 reader resolves.
      {"0o17", "a 1.2 octal"},
      {"1e3", "a 1.2 float"},
      {"+.5", "a 1.2 float"},
      {"08", "a float to Go's reader"},
      {".inf", "infinity"},
      {"Null", "null"},
      {"", "null"},
      {"TRUE", "a boolean"},
      // Texts either way, written plain.
      {"0:30", "no base 60 without a leading digit 1-9"},
      {"1:60", "60 is no base-60 place"},
      {"1.2.3", "a version"},
      {"a:b", "a colon inside"},
      {"x=y", "an equals sign inside"},
      {"<<a", "more than the merge key"},
      {"0x", "no digits"},
      {"nan", "no point"},
      {"Yes.", "more than the word"},
      {"yEs", "not a case form of the word"},
      // Document markers.
      {"---", "a document start"},
      {"--- x", "a document start"},
      {"...", "a document end"},
      {"----", "no marker"},
      // Several lines.
      {"\n", "a line feed alone"},
      {"\n  x", "its first line with more than blanks starts with blanks"},
      {"  x\ny", "its first line starts with blanks"},
      {"  \nx", "a line of blanks first"},
      {"x\n  y", "a later line starts with blanks"},
      {"a\n  \nb", "a line of blanks between"},
      {"a\n  ", "a line of blanks last"},
      {"\nx", "an empty line first"},
      {"a\n", "one line feed at the end"},
      {"a\nb\n\n", "two line feeds at the end"},
      {"\tx\ny", "a tab first"},
      {"\t\nx", "a line of a tab first"},
      {"x\n\ty", "a later line starts with a tab"},
      {"a\n\t", "a line of a tab last"},
      {"#x\n- y", "indicators at the starts of lines"},
      // Keys past what readers take before ":".
      {std::string(1024, 'k'), "the longest key written plain"},
      {std::string(1025, 'k'), "a key one character too long"},
      {std::string(1022, 'k') + "\t", "quoted, 1,025 characters"},
      {controls, "256 control bytes"},
      {Repeat("\xc3\xa9", 520), "520 characters, 1,040 bytes"},
  };
  std::vector<std::string> docs;
  std::vector<nlohmann::json> meant;
  std::vector<std::string> why;
  for (const auto& c : cases) {
    for (Placed& p : Places(c.text)) {
      docs.push_back(p.doc);
      meant.push_back(std::move(p.meant));
      why.push_back(c.why);
    }
  }
  const auto py = testfixtures::ReadWithPyYaml(docs);
  ASSERT_EQ(py.size(), docs.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(std::string(why[i]) + ":\n" + docs[i]);
    for (const nlohmann::json& read : py[i]) EXPECT_EQ(read, meant[i]) << "PyYAML";
    auto ours = ParseYAML(docs[i]);
    if (!ours.ok()) {
      ADD_FAILURE() << "ours: " << ours.error().Message();
      continue;
    }
    EXPECT_EQ(ToJson(*ours), meant[i]) << "ours";
  }
}

// A file read and written again means what it meant to every reader: texts
// that name their kind ("!!str 1.10", which a 1.1 reader would otherwise take
// for the number 1.1) stay texts, keys read unquoted keep their kind (the
// merge key, a number), a key past 1,024 characters stays one, and texts of
// line feeds keep them.
TEST(YamlReadBackTest, RewrittenFilesMeanWhatTheyMeant) {
  const std::string long_key(1100, 'k');
  const std::string original =
      "base: &base {a: 1}\n"
      "merged:\n  <<: *base\n  b: 2\n"
      "tag: !!str 1.10\n"
      "\"<<\": a text key\n"
      "8080: a number key\n"
      "\"8080\": a text key\n"
      "? " +
      long_key +
      "\n: long\n"
      "empty: \"\\n\"\n"
      "indented: \"\\n  x\"\n";
  auto read = ParseYAML(original);
  ASSERT_TRUE(read.ok()) << read.error().Message();
  const std::string written = EmitYAML(FromNode(*read));
  EXPECT_NE(written.find("tag: \"1.10\"\n"), std::string::npos) << written;
  const auto py = testfixtures::ReadWithPyYaml({original, written});
  ASSERT_EQ(py.size(), 2u);
  ASSERT_EQ(py[0][0]["merged"], nlohmann::json({{"a", 1}, {"b", 2}})) << "merged as meant";
  for (size_t loader = 0; loader < 2; ++loader) EXPECT_EQ(py[1][loader], py[0][loader]) << written;
  auto back = ParseYAML(written);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(ToJson(*back), ToJson(*read)) << written;
  EXPECT_EQ(ToJson(*back)["tag"], "1.10");
}

}  // namespace
}  // namespace yamlio
