#include "pkg/config/envconf.h"

#include <gtest/gtest.h>

namespace config {
namespace {

TEST(GoNumberParsingTest, IntegersAndBooleans) {
  struct IntCase {
    const char* text;
    bool ok;
    int64_t want;
  };
  const IntCase ints[] = {
      {"0x1F90", true, 8080},
      {"0X1f90", true, 8080},
      {"010", true, 8},
      {"0o17", true, 15},
      {"0b101", true, 5},
      {"-42", true, -42},
      {"+7", true, 7},
      {"0", true, 0},
      {"1_000", true, 1000},
      {"_1", false, 0},
      {"0x_1F", true, 31},
      {"0x1__F", false, 0},
      {"08", false, 0},
      {"0x", false, 0},
      {"12a", false, 0},
      {"", false, 0},
      {" 1", false, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
      {"-9223372036854775808", true, INT64_MIN},
  };
  for (const IntCase& c : ints) {
    int64_t got = -1;
    EXPECT_EQ(ParseGoInt(c.text, &got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
  uint64_t u = 0;
  EXPECT_TRUE(ParseGoUint("18446744073709551615", &u));
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_FALSE(ParseGoUint("-1", &u));
  EXPECT_FALSE(ParseGoUint("+1", &u));

  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) {
    bool b = false;
    EXPECT_TRUE(ParseGoBool(t, &b) && b) << t;
  }
  for (const char* t : {"0", "f", "F", "false", "FALSE", "False"}) {
    bool b = true;
    EXPECT_TRUE(ParseGoBool(t, &b) && !b) << t;
  }
  for (const char* t : {"yes", "tRUE", "on", ""}) {
    bool b;
    EXPECT_FALSE(ParseGoBool(t, &b)) << t;
  }
}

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
  EXPECT_EQ(c.Postgres.DBPort, 8080u);
  EXPECT_EQ(c.Postgres.SSLMode, "require");
  EXPECT_EQ(c.TerraformDB.DBName, "tf");  // empty counts as unset
  EXPECT_TRUE(c.LocalRedis);
  // Everything from GITHUB_APP_ID on keeps its zero value, defaults and
  // variables alike.
  EXPECT_FALSE(c.UseHTTPS);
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
  EXPECT_EQ(c.GithubAppID, 15);
  EXPECT_TRUE(c.UseHTTPS);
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
    if (name == "TESSARY_HTTP_PORT") continue;
    MapEnvironment less(vars);
    less.Set(name, "");
    EnvConf partial;
    errors::Status s = DecodeEnvConf(partial, less);
    ASSERT_FALSE(s.ok()) << name;
    EXPECT_EQ(s.error().Message(), "the environment variable \"" + name + "\" is missing");
  }
}

}  // namespace
}  // namespace config
