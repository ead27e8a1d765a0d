/*
 * Checks how a Reader resolves a key between environment variables and a config file, and how it
 * finds, loads and replaces that file. Both tests write files under a temporary home and use an
 * in-memory environment. The first sets up one reader in stages, so the order of its calls decides
 * which source answers. The second keeps one reader across several ReadInConfig calls, so each
 * step depends on the content left by the one before.
 */
#include "pkg/settings/reader.h"

#include <gtest/gtest.h>

#include "tests/temp_home.h"

namespace settings {
namespace {

TEST(ReaderTest, LookupOrderAndCase) {
  testfixtures::TempHome home;
  ASSERT_TRUE(home.WriteFile(home.Home() + "/conf/config.yaml",
                             "Tessary-Server: from-file\nfile: f.yaml\nlist: [a, b]\n"
                             "version: 1.0\nempty:\nprofile: p1\n"));
  config::MapEnvironment env(
      std::map<std::string, std::string>{{"ZEL_TESSARY-SERVER", ""},  // empty counts as unset
                                         {"ZEL_TESSARY_SERVER", "bound"},
                                         {"ZEL_PROFILE", "p-env"},
                                         {"ZEL_FILE", ""}});
  Reader r(env, files::RealDiskInstance());
  r.AddConfigPath(home.Home() + "/conf");
  r.SetConfigName("config");
  ASSERT_TRUE(r.ReadInConfig().ok());
  // Before AutomaticEnv only the file answers.
  EXPECT_EQ(r.GetText("profile"), "p1");
  r.SetEnvPrefix("ZEL");
  r.AutomaticEnv();
  // The automatic name keeps the key's dash (ZEL_TESSARY-SERVER), so the underscore spelling
  // answers only through this explicit binding.
  r.BindEnv("tessary-server", "ZEL_TESSARY_SERVER");
  struct Case {
    const char* key;
    std::optional<std::string> want;
  };
  // Text comes from the parsed value, not the file's spelling: 1.0 reads as "1" and the list loses
  // its comma. A key without a value looks the same as an absent one.
  const Case cases[] = {
      {"profile", "p-env"},    {"tessary-server", "bound"}, {"TESSARY-SERVER", "bound"},
      {"file", "f.yaml"},      {"list", "[a b]"},           {"version", "1"},
      {"empty", std::nullopt}, {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.GetText(c.key), c.want) << c.key;
    EXPECT_EQ(r.GetText(c.key).has_value(), c.want.has_value()) << c.key;
  }
  // Set after the reader was built and queried, so the new value shows only if lookups consult the
  // environment afresh.
  env.Set("ZEL_TESSARY-SERVER", "automatic");
  EXPECT_EQ(r.GetText("tessary-server"), "automatic");  // the automatic variable comes first
}

TEST(ReaderTest, FilesFoundReplacedAndRejected) {
  testfixtures::TempHome home;
  config::MapEnvironment env;
  const std::string dir = home.Home() + "/conf";
  Reader r(env, files::RealDiskInstance());
  r.AddConfigPath(dir);
  r.SetConfigName("config");
  errors::Status missing = r.ReadInConfig();
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsConfigFileNotFound(missing.error()));

  ASSERT_TRUE(home.WriteFile(dir + "/config.yaml", "a: yaml\n"));
  ASSERT_TRUE(home.WriteFile(dir + "/config.json", "{\"a\": \"json\"}"));
  ASSERT_TRUE(r.ReadInConfig().ok());
  EXPECT_EQ(r.GetText("a"), "json");  // JSON is looked for first

  // A second read replaces the content; a missing file keeps it.
  r.SetConfigName("credentials");
  EXPECT_FALSE(r.ReadInConfig().ok());
  EXPECT_EQ(r.GetText("a"), "json");
  ASSERT_TRUE(home.WriteFile(dir + "/credentials.yaml", "P1:\n    key: k\n"));
  ASSERT_TRUE(r.ReadInConfig().ok());
  // "a" was only in config.json, so its absence shows that a successful read replaces the old
  // content instead of merging into it.
  EXPECT_FALSE(r.GetText("a").has_value());
  EXPECT_TRUE(r.GetNode("p1").IsMap());

  ASSERT_TRUE(home.WriteFile(dir + "/credentials.yaml", "p1: [unclosed\n"));
  errors::Status bad = r.ReadInConfig();
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(IsConfigFileNotFound(bad.error()));
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(bad.error().Message().rfind("While parsing config: ", 0), 0u);
}

}  // namespace
}  // namespace settings
