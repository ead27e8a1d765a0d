/*
 * Checks how New maps environment variables to settings, using in-memory environments so that the
 * variables of the machine running the tests play no part. One test compares a nearly empty
 * environment with one that overrides several values; the other runs tables of texts through the
 * boolean, list and number settings. The process-wide copy is not touched here, so the tests need
 * no set order.
 */
#include "pkg/kube/helm/settings.h"

#include <gtest/gtest.h>

namespace kube::helm {
namespace {

TEST(HelmSettingsTest, EnvironmentOverDefaults) {
  config::MapEnvironment bare(std::map<std::string, std::string>{{"HOME", "/home/u"}});
  EnvSettings d = New(bare);
  EXPECT_EQ(d.Namespace(), "default");
  EXPECT_EQ(d.PluginsDirectory, "/home/u/.local/share/helm/plugins");
  EXPECT_EQ(d.RegistryConfig, "/home/u/.config/helm/registry/config.json");
  EXPECT_EQ(d.RepositoryConfig, "/home/u/.config/helm/repositories.yaml");
  EXPECT_EQ(d.RepositoryCache, "/home/u/.cache/helm/repository");
  EXPECT_EQ(d.MaxHistory, 10);
  EXPECT_FALSE(d.Debug);
  EXPECT_TRUE(d.KubeAsGroups.empty());

  // XDG_CACHE_HOME replaces HOME/.cache as a whole, yet "/helm" is still added, whereas
  // HELM_PLUGINS is taken exactly as given.
  config::MapEnvironment set(std::map<std::string, std::string>{{"HOME", "/home/u"},
                                                                {"XDG_CACHE_HOME", "/c"},
                                                                {"HELM_NAMESPACE", "apps"},
                                                                {"HELM_KUBEASGROUPS", "a,b"},
                                                                {"HELM_DEBUG", "true"},
                                                                {"HELM_MAX_HISTORY", "3"},
                                                                {"HELM_PLUGINS", "/p"}});
  EnvSettings s = New(set);
  EXPECT_EQ(s.Namespace(), "apps");
  EXPECT_EQ(s.KubeAsGroups, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(s.Debug);
  EXPECT_EQ(s.MaxHistory, 3);
  EXPECT_EQ(s.PluginsDirectory, "/p");
  EXPECT_EQ(s.RepositoryCache, "/c/helm/repository");
}

// The texts helm takes for its boolean, list and number settings, and the
// ones it does not (which leave the default).
TEST(HelmSettingsTest, SettingsReadAsHelmReadsThem) {
  // Sets one variable beside HOME, so a result can only come from that variable or a default.
  auto with = [](const char* name, const std::string& value) {
    return New(config::MapEnvironment(
        std::map<std::string, std::string>{{"HOME", "/home/u"}, {name, value}}));
  };
  for (std::string v : {"1", "t", "T", "true", "TRUE", "True"}) {
    EXPECT_TRUE(with("HELM_DEBUG", v).Debug) << v;
  }
  // Neither blanks nor mixed case are forgiven, and a text that fails to parse gives false just as
  // "0" does.
  for (std::string v : {"", "0", "false", "FALSE", "yes", "on", "tRUE", " true", "true "}) {
    EXPECT_FALSE(with("HELM_DEBUG", v).Debug) << v;
  }
  // An empty entry between two commas is kept, but a text of only commas and blanks gives no
  // entries at all.
  const struct {
    std::string value;
    std::vector<std::string> groups;
  } lists[] = {
      {"a", {"a"}},          {"a,b", {"a", "b"}}, {", a,b ,", {"a", "b"}}, {"a,,b", {"a", "", "b"}},
      {"a, b", {"a", " b"}}, {" , ", {}},
  };
  for (const auto& c : lists) {
    EXPECT_EQ(with("HELM_KUBEASGROUPS", c.value).KubeAsGroups, c.groups) << c.value;
  }
  // The rows on both sides of each int limit show that a value one step too far gives the default
  // 10 instead of wrapping. The lowest int is written as a subtraction because 2147483648 does not
  // fit an int literal.
  const struct {
    std::string value;
    int history;
  } numbers[] = {
      {"0", 0},
      {"+3", 3},
      {"-1", -1},
      {"2147483647", 2147483647},
      {"2147483648", 10},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", 10},
      {"3 ", 10},
      {"0x3", 10},
      {"", 10},
      {"three", 10},
  };
  for (const auto& c : numbers) {
    EXPECT_EQ(with("HELM_MAX_HISTORY", c.value).MaxHistory, c.history) << c.value;
  }
}

}  // namespace
}  // namespace kube::helm
