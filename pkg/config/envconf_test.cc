/*
 * Pins down how DecodeEnvConf fills an EnvConf, with map-backed environments so that variables of
 * the process running the tests play no part. One test lets the decode stop at a missing required
 * variable and looks at what was filled before and after that point. The other supplies enough for
 * the decode to succeed, checks conversions and defaults, then blanks the required names one at a
 * time. Both depend on the decode taking members in a fixed order and ending at the first gap.
 */
#include "pkg/config/envconf.h"

#include <gtest/gtest.h>

namespace config {
namespace {

TEST(DecodeEnvConfTest, UsualToolEnvironmentStopsAtFirstRequired) {
  MapEnvironment env(std::map<std::string, std::string>{{"ZEL_TESSARY_MODE", "dev"},
                                                        {"REDIS_ENABLED", "yes"},
                                                        {"DB_PORT", "0x1F90"},
                                                        {"DB_TF_NAME", ""},
                                                        {"USE_HTTPS", "true"},
                                                        {"ARGO_WF_CLUSTER", "c"}});
  EnvConf c;
  errors::Status s = DecodeEnvConf(c, env);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "the environment variable \"GITHUB_APP_ID\" is missing");
  EXPECT_EQ(c.Mode, "dev");
  EXPECT_FALSE(c.Redis.Enabled);  // "yes" does not convert, and the default is not used
  EXPECT_EQ(c.Redis.HostIP, "127.0.0.1");
  EXPECT_EQ(c.Redis.Port, "6379");
  // The prefix selects the base: 0x1F90 is 4096 + 3840 + 144 = 8080.
  EXPECT_EQ(c.Postgres.DBPort, 8080u);
  EXPECT_EQ(c.Postgres.SSLMode, "require");
  EXPECT_EQ(c.TerraformDB.DBName, "tf");  // empty counts as unset
  EXPECT_TRUE(c.LocalRedis);
  // Everything from GITHUB_APP_ID on keeps its zero value, defaults and
  // variables alike.
  EXPECT_FALSE(c.UseHTTPS);
  // The map does set this one to "c", but its turn comes after the stop, so the value never
  // arrives.
  EXPECT_EQ(c.ArgoWorkflows.Cluster, "");
  EXPECT_EQ(c.Tessary.HttpPort, 0u);
}

TEST(DecodeEnvConfTest, FullServerEnvironment) {
  std::map<std::string, std::string> vars = {
      {"GITHUB_APP_ID", "0o17"},
      {"GITHUB_APP_CLIENT_ID", "id"},
      {"GITHUB_APP_CLIENT_SECRET", "s"},
      {"GITHUB_APP_NAME", "n"},
      {"ARGO_WF_ENDPOINT", "e"},
      {"TESSARY_HOST_URL", "h"},
      {"TESSARY_LAMBDA_HANDLER_IMAGE", "i"},
      {"TESSARY_LAMBDA_HANDLER_IMAGE_TAG", "t"},
      {"TESSARY_ADMIN_SECRET", "a"},
      {"VELKORAN_USER_AWS_ACCESS_KEY_ID", "k"},
      {"VELKORAN_USER_AWS_SECRET_ACCESS_KEY", "s"},
      {"RABBITMQ_ENABLED", "T"},
      {"RABBITMQ_USER", "u"},
      {"RABBITMQ_PASSWORD", "p"},
      {"RABBITMQ_HOST", "r"},
      {"TESSARY_HTTP_PORT", "-1"},
  };
  MapEnvironment env(vars);
  EnvConf c;
  ASSERT_TRUE(DecodeEnvConf(c, env).ok());
  EXPECT_EQ(c.Mode, "production");
  // "0o17" is read as octal: 8 + 7 = 15.
  EXPECT_EQ(c.GithubAppID, 15);
  EXPECT_TRUE(c.UseHTTPS);
  // A lone "T" converts to true, unlike the "yes" of the test above.
  EXPECT_TRUE(c.RabbitMQ.Enabled);
  EXPECT_EQ(c.Tessary.HttpPort, 0u);  // a negative text does not convert for an unsigned member
  EXPECT_EQ(c.Tessary.LogLevel, "info");
  EXPECT_EQ(c.ArgoWorkflows.S3LogBucketRegion, "us-east-2");
  EXPECT_EQ(c.Pelvar.Host, "pelvar");
  EXPECT_EQ(c.DockerSecretOptions.Namespace, "default");
  EXPECT_FALSE(c.DockerSecretOptions.Server.empty());
  EXPECT_FALSE(c.Tessary.TFRepoURL.empty());
  EXPECT_EQ(c.OpenAI.APIKey, "");

  // Each required variable, when it alone is missing, is the one reported.
  for (const auto& [name, value] : vars) {
    // It is in the map for its failed conversion, not as a required variable.
    if (name == "TESSARY_HTTP_PORT") continue;
    MapEnvironment less(vars);
    // Blanking is enough to make a variable missing, and the fresh copy each round keeps the
    // others present.
    less.Set(name, "");
    EnvConf partial;
    errors::Status s = DecodeEnvConf(partial, less);
    ASSERT_FALSE(s.ok()) << name;
    EXPECT_EQ(s.error().Message(), "the environment variable \"" + name + "\" is missing");
  }
}

}  // namespace
}  // namespace config
