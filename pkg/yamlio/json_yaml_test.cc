#include "pkg/yamlio/json_yaml.h"

#include <gtest/gtest.h>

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

TEST(JsonToYamlTest, InvalidJsonIsAnError) {
  EXPECT_FALSE(JSONToYAML("{\"a\":").ok());
  EXPECT_FALSE(JSONToYAML("").ok());
}

}  // namespace
}  // namespace yamlio
