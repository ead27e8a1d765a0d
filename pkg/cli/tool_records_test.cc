/*
 * Pins the written YAML and JSON text of the records and the values and errors that come from
 * reading YAML. The helpers chain parsing and decoding, so the tests start from file text as a
 * user would write it. Round trips are compared through their written forms, since the records
 * define no equality. The tests share no state and can run in any order.
 */
#include "pkg/cli/tool_records.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

std::string Yaml(const AppConf& conf) { return yamlio::EmitYAML(ToYaml(conf)); }

// Parse errors and decoding errors come back through the same result, so a caller sees whichever
// step failed first.
errors::Result<AppConf> ReadAppConf(const std::string& text) {
  auto doc = yamlio::ParseYAML(text);
  if (!doc) return doc.error();
  return DecodeAppConf(*doc);
}

errors::Result<CRConf> ReadCRConf(const std::string& text) {
  auto doc = yamlio::ParseYAML(text);
  if (!doc) return doc.error();
  return DecodeCRConf(*doc);
}

TEST(ToolRecordsYamlTest, EmptyBaseInputLeavesYamlButNotJson) {
  AppConf conf{.Kind = "tool", .Version = "v1", .Spec = {}};
  conf.Spec.Region = "us-east-1";
  conf.Spec.ClusterName = "tropical";
  // Setting a blank `InputElk` is enough to make the `elk` key appear, since only presence counts.
  conf.Spec.Capsules.Elk = InputElk();
  // The whole text is compared, which fixes key order, indentation and the `""` of blank texts.
  // The unflagged `environment` and `wait_for_completion` are written although empty.
  EXPECT_EQ(Yaml(conf),
            "kind: tool\nversion: v1\nspec:\n    environment: \"\"\n    region: us-east-1\n"
            "    clusterName: tropical\n    capsules:\n        elk:\n            config:\n"
            "                username: \"\"\n                password: \"\"\n"
            "                endpoint: \"\"\n    wait_for_completion: false\n");
  // The same record keeps `baseInput` in JSON, but as `{}`, because its empty `dependencies` are
  // dropped one level down.
  EXPECT_EQ(ToJson(conf.Spec),
            R"({"environment":"","region":"us-east-1","clusterName":"tropical","capsules":)"
            R"({"elk":{"baseInput":{},"config":{"username":"","password":"","endpoint":""}}},)"
            R"("wait_for_completion":false})");

  // With dependencies both forms hold them.
  conf.Spec.Capsules.Elk->BaseInput_.Dependencies = {"grafana", "true"};
  // The dependency `true` must come out quoted in YAML, or it would read back as a boolean;
  // `grafana` needs no quotes.
  EXPECT_NE(Yaml(conf).find("        elk:\n            baseInput:\n                dependencies:\n"
                            "                    - grafana\n                    - \"true\"\n"
                            "            config:\n"),
            std::string::npos)
      << Yaml(conf);
  EXPECT_NE(ToJson(conf.Spec).find(R"("baseInput":{"dependencies":["grafana","true"]})"),
            std::string::npos);

  // No tool at all: an empty capsules map, and an empty JSON object.
  conf.Spec.Capsules = {};
  EXPECT_NE(Yaml(conf).find("    capsules: {}\n"), std::string::npos) << Yaml(conf);
  EXPECT_NE(ToJson(conf.Spec).find(R"("capsules":{})"), std::string::npos);
}

TEST(ToolRecordsYamlTest, ToolDefinitionFileReadsBackWhole) {
  AppConf conf{.Kind = "tool", .Version = "v1", .Spec = {}};
  conf.Spec = {.Environment = "prod",
               .Region = "eu-west-1",
               .ClusterName = "c1",
               .Capsules = {},
               .WaitForCompletion = true};
  // `c` is a reference, so the tools set below land in `conf` itself.
  CapsulesStruct& c = conf.Spec.Capsules;
  // Several texts from here on would change meaning if written bare: `1.0` and `123` look like
  // numbers, `p: w` and `apiKey: k` hold a colon and a space, and others contain line breaks.
  c.Custom = InputCustomApp{.AppName = "a",
                            .ChartName = "chart",
                            .RepoUrl = "https://charts.example/x",
                            .Namespace = "ns",
                            .Version = "1.0",
                            .Values = "replicas: 2\nimage: x\n"};
  c.Clickhouse = "shards: 2\n";
  c.Elk = InputElk{.BaseInput_ = {.Dependencies = {"d"}},
                   .Config = {.Username = "u", .Password = "p: w", .Endpoint = "e"}};
  c.Datadog = "apiKey: k";
  c.Grafana = InputGrafana{.DomainName = "g.example",
                           .Username = "admin",
                           .Password = "123",
                           .Loki = {.S3Bucket = "b", .S3Region = "r", .IamRole = "role"}};
  EXPECT_EQ(ToolNames(c),
            (std::vector<std::string>{"custom", "clickhouse", "elk", "datadog", "grafana"}));

  auto back = ReadAppConf(Yaml(conf));
  // Stops the test here on failure, before `back` is dereferenced.
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(back->Kind, "tool");
  EXPECT_EQ(back->Version, "v1");
  // `ToJson` covers only the body, which is why kind and version are checked on their own above.
  EXPECT_EQ(ToJson(back->Spec), ToJson(conf.Spec));
  EXPECT_EQ(Yaml(*back), Yaml(conf));
}

TEST(ToolRecordsYamlTest, DecodingTakesExactKeysAndRefusesWrongKinds) {
  // `Region` differs from the key `region` by case and is ignored. `extra` holds a list, yet
  // raises no error, because the kind of a value is checked only once its key names a field.
  auto conf = ReadAppConf(
      "kind: tool\nspec:\n    Region: ignored\n    region: r\n    extra: [1]\n"
      "    capsules:\n        elk:\n        grafana: {}\n        datadog: 3\n");
  ASSERT_TRUE(conf.ok()) << conf.error().Message();
  EXPECT_EQ(conf->Spec.Region, "r");
  EXPECT_FALSE(conf->Spec.Capsules.Elk.has_value());  // null leaves the tool absent
  // An empty map makes the record present with blank texts, unlike the null of `elk`.
  EXPECT_TRUE(conf->Spec.Capsules.Grafana.has_value());
  EXPECT_EQ(conf->Spec.Capsules.Datadog, "3");
  // The names follow the field table, not the input, where `grafana` comes before `datadog`.
  EXPECT_EQ(ToolNames(conf->Spec.Capsules), (std::vector<std::string>{"datadog", "grafana"}));

  const struct {
    const char* yaml;
    const char* error;
  } cases[] = {
      {"spec:\n    wait_for_completion: maybe\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `maybe` into bool"},
      {"spec:\n    wait_for_completion: 1\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!int `1` into bool"},
      {"spec: [1]\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into cli.InstallCapsulesBody"},
      {"spec:\n    capsules:\n        elk:\n            baseInput:\n                dependencies: "
       "x\n",
       "yaml: unmarshal errors:\n  line 5: cannot unmarshal !!str `x` into []string"},
      {"spec:\n    region: {a: b}\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!map into string"},
      {"- a\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into cli.AppConf"},
  };
  for (const auto& c : cases) {
    auto r = ReadAppConf(c.yaml);
    ASSERT_FALSE(r.ok()) << c.yaml;
    EXPECT_EQ(r.error().Message(), c.error);
  }
}

// A boolean takes every spelling the YAML reader resolves to a boolean, and
// only a plain one: a quoted "true" is text.
TEST(ToolRecordsYamlTest, BooleansInEverySpellingOfTheReader) {
  // The last two values, `~` and nothing at all, are null rather than boolean and read as false.
  const struct {
    const char* value;
    bool want;
  } spellings[] = {
      {"true", true},   {"True", true},   {"TRUE", true}, {"false", false},
      {"False", false}, {"FALSE", false}, {"~", false},   {"", false},
  };
  for (const auto& s : spellings) {
    // The value lands on the second line of the input, which is the line the expected errors below
    // name.
    auto conf = ReadAppConf(std::string("spec:\n    wait_for_completion: ") + s.value + "\n");
    ASSERT_TRUE(conf.ok()) << s.value << ": " << conf.error().Message();
    EXPECT_EQ(conf->Spec.WaitForCompletion, s.want) << s.value;
  }
  // The message shows the text without its quotes, so a quoted `true` appears as `!!str` and not
  // `!!bool`. A list has no text to show, only its tag.
  const struct {
    const char* value;
    const char* error;
  } refused[] = {
      {"tRUE", "!!str `tRUE`"},
      {"\"true\"", "!!str `true`"},
      {"'False'", "!!str `False`"},
      {"[true]", "!!seq"},
  };
  for (const auto& r : refused) {
    auto conf = ReadAppConf(std::string("spec:\n    wait_for_completion: ") + r.value + "\n");
    ASSERT_FALSE(conf.ok()) << r.value;
    EXPECT_EQ(conf.error().Message(), std::string("yaml: unmarshal errors:\n  line 2: cannot "
                                                  "unmarshal ") +
                                          r.error + " into bool");
  }
}

TEST(ToolRecordsYamlTest, ContainerRegistryFileLeavesOutRunTimeValues) {
  CRConf conf{.Version = "v1", .Kind = "container-registry", .Spec = {}};
  // `clusterId`, `environmentID` and `environmentName` are missing here because they are empty and
  // flagged; the other blank texts are written as `""`.
  const std::string bare =
      "version: v1\nkind: container-registry\nspec:\n    environment:\n        name: \"\"\n"
      "        region: \"\"\n    clusterName: \"\"\n    container-registry:\n        name: \"\"\n"
      "        username: \"\"\n        url: \"\"\n        accessToken: \"\"\n";
  EXPECT_EQ(yamlio::EmitYAML(ToYaml(conf)), bare);

  conf.Spec.ClusterID = "c-9";
  conf.Spec.ContainerRegistry.EnvironmentID = 42;
  conf.Spec.ContainerRegistry.EnvironmentName = "prod";
  std::string full = yamlio::EmitYAML(ToYaml(conf));
  // Searching for neighbouring lines together also checks that each added key stands in its table
  // position, `clusterId` straight after `clusterName`.
  EXPECT_NE(full.find("    clusterName: \"\"\n    clusterId: c-9\n"), std::string::npos) << full;
  EXPECT_NE(full.find("        accessToken: \"\"\n        environmentID: 42\n"
                      "        environmentName: prod\n"),
            std::string::npos)
      << full;
  auto back = ReadCRConf(full);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(back->Spec.ClusterID, "c-9");
  EXPECT_EQ(back->Spec.ContainerRegistry.EnvironmentID, 42u);
  EXPECT_EQ(yamlio::EmitYAML(ToYaml(*back)), full);

  // Each input fails for its own reason: a sign, no digit, text left over after the 1, and a list
  // instead of a scalar.
  for (const char* id : {"-1", "x", "1.5", "[1]"}) {
    auto bad = ReadCRConf(std::string("spec:\n    container-registry:\n        environmentID: ") +
                          id + "\n");
    ASSERT_FALSE(bad.ok()) << id;
    // Only the end of the message is compared, as the kind named before it differs between these
    // inputs.
    EXPECT_NE(bad.error().Message().find("into uint64"), std::string::npos)
        << bad.error().Message();
  }
}

}  // namespace
}  // namespace cli
