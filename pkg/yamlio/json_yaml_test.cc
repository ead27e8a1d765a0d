#include "pkg/yamlio/json_yaml.h"

#include <gtest/gtest.h>

#include <functional>

namespace yamlio {
namespace {

TEST(JsonToYamlTest, LayoutOfASmallDocument) {
  auto yaml = JSONToYAML(R"({"b":[1,"2",{"c":null}],"a":true,"e":{},"d":[]})");
  ASSERT_TRUE(yaml.ok()) << yaml.error().Message();
  EXPECT_EQ(*yaml,
            "a: true\n"
            "b:\n"
            "    - 1\n"
            "    - \"2\"\n"
            "    - c: null\n"
            "d: []\n"
            "e: {}\n");
}

TEST(JsonToYamlTest, ReadsBackAsTheSameJson) {
  // Texts that look like other kinds, CloudFormation's special characters,
  // numbers of every kind and nesting.
  const char* doc = R"({
    "AWSTemplateFormatVersion": "2010-09-09",
    "Outputs": {"Url": {"Value": {"Fn::Sub": "https://${ServerlessHttpApi}.execute-api.${AWS::Region}.amazonaws.com/"}}},
    "Resources": {"F": {"Properties": {"Path": "/{proxy+}", "Method": "ANY", "Timeout": 60,
      "Ratio": 0.5, "Env": {"A": "true", "B": "", "C": "1.0", "D": "- x", "E": "a: b", "F": "#c",
      "G": "line1\nline2", "H": "[x]", "I": "*ref", "J": " padded "}, "List": [[1, 2], [], {}]}}}
  })";
  auto yaml = JSONToYAML(doc);
  ASSERT_TRUE(yaml.ok()) << yaml.error().Message();
  auto node = ParseYAML(*yaml);
  ASSERT_TRUE(node.ok()) << node.error().Message() << "\n" << *yaml;
  EXPECT_EQ(ToJson(*node), nlohmann::json::parse(doc)) << *yaml;
}

// JSON nested as deep as the YAML reader takes (499 levels, the value
// itself the first) is written and reads back the same; deeper is refused
// with an error, however deep (8,000 levels of arrays once overflowed the
// stack), and the lists, maps and scalars that stand deepest count alike.
TEST(JsonToYamlTest, NestingPastTheReadersBoundIsRefused) {
  auto arrays = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  auto number = [](size_t levels) {  // the number at `levels`
    return std::string(levels - 1, '[') + "1" + std::string(levels - 1, ']');
  };
  auto objects = [](size_t levels) {  // {"k":{"k":...{}}}: the keys at the innermost's level
    std::string s;
    for (size_t i = 1; i < levels; ++i) s += "{\"k\":";
    return s + "{}" + std::string(levels - 1, '}');
  };
  const std::string too_deep = "error converting JSON to YAML: nested deeper than 499 levels";
  for (const auto& make : {std::function<std::string(size_t)>(arrays), {number}, {objects}}) {
    for (size_t levels : {1u, 2u, 499u, 500u, 8000u, 20000u}) {
      SCOPED_TRACE(levels);
      const std::string json = make(levels);
      auto yaml = JSONToYAML(json);
      if (levels > 499) {
        EXPECT_EQ(yaml.ok() ? "written" : yaml.error().Message(), too_deep);
        continue;
      }
      ASSERT_TRUE(yaml.ok()) << yaml.error().Message();
      auto back = ParseYAML(*yaml);
      ASSERT_TRUE(back.ok()) << back.error().Message();
      EXPECT_EQ(ToJson(*back), nlohmann::json::parse(json));
    }
  }
}

TEST(JsonToYamlTest, InvalidJsonIsAnError) {
  EXPECT_FALSE(JSONToYAML("{\"a\":").ok());
  EXPECT_FALSE(JSONToYAML("").ok());
  // Texts that are no UTF-8 are no JSON.
  auto not_utf8 = JSONToYAML("{\"a\": \"\xfe\xff\"}");
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error().Message(), "error converting JSON to YAML: invalid JSON");
}

}  // namespace
}  // namespace yamlio
