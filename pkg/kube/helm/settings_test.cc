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

}  // namespace
}  // namespace kube::helm
