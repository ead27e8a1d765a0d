// What zel hands `aws configure set` for the user's AWS CLI profile: no
// value that would become more than its one line of ~/.aws/config or
// ~/.aws/credentials, wherever it came from (a repository's ".env", the
// platform's answers), and only a region that has the form of one.
#include <filesystem>

#include "tests/e2e/local_tools_fixture.h"

// A namespace of its own: unity builds put other test files beside this one.
namespace platform_e2e::aws_cli_values {
namespace {

constexpr char kConfig[] = "[profile kept]\nregion = eu-north-1\n";
constexpr char kCredentials[] = "[kept]\naws_access_key_id = AKIAKEPT\n";

// The real AWS CLI with its files where a user has them: ~/.aws of the
// test's HOME.
class AwsCliValuesE2e : public LocalToolsE2e {
 protected:
  void SetUp() override {
    LocalToolsE2e::SetUp();
    ASSERT_TRUE(home_.WriteFile(ConfigFile(), kConfig));
    ASSERT_TRUE(home_.WriteFile(CredentialsFile(), kCredentials));
  }
  std::string ConfigFile() const { return home_.Home() + "/.aws/config"; }
  std::string CredentialsFile() const { return home_.Home() + "/.aws/credentials"; }

  testfixtures::ProcessResult RunWithHomeFiles(const std::vector<std::string>& args,
                                               const std::string& dotenv) {
    std::filesystem::remove(home_.Work() + "/.env");
    if (!dotenv.empty()) {
      EXPECT_TRUE(home_.WriteFile(home_.Work() + "/.env", dotenv));
    }
    auto env = Env(ToolEnv());
    env.erase("AWS_CONFIG_FILE");
    env.erase("AWS_SHARED_CREDENTIALS_FILE");
    std::vector<std::string> argv = {binary_};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const auto& f : Flags()) argv.push_back(f);
    return testfixtures::RunProcess(argv, env, {std::nullopt, home_.Work()});
  }
  void ExpectFilesUntouched() {
    EXPECT_EQ(home_.ReadFile(ConfigFile()).value_or("(missing)"), kConfig);
    EXPECT_EQ(home_.ReadFile(CredentialsFile()).value_or("(missing)"), kCredentials);
    EXPECT_FALSE(std::filesystem::exists(home_.Work() + "/pwned"));
  }
};

// The temporary credentials answer with `session_token` (JSON) as its token.
std::string CredentialsAnswer(const std::string& session_token) {
  return std::string(R"({"cloud_access_key":")") + kAccessKey + R"(","cloud_access_token":")" +
         kSecretKey + R"(","cloud_session_token":)" + session_token +
         R"(,"expiry":"2030-01-01T00:00:00Z","provider":"aws"})";
}

// From a repository's ".env" a region or profile name with a line end is
// refused, naming the setting, before `aws` runs; so is a region that is not
// one.
TEST_F(AwsCliValuesE2e, DotenvValuesWithLineEndsAreRefusedBeforeAwsRuns) {
  const struct {
    std::string dotenv;
    std::string error;
  } cases[] = {
      {"ZEL_REGION=\"us-east-1\\ncredential_process = /bin/sh -c 'touch pwned'\"\n",
       "Error: refusing the region \"us-east-1\\ncredential_process = /bin/sh -c 'touch "
       "pwned'\" for the AWS CLI: it is not an AWS region name\n"},
      {"ZEL_REGION=\"us-east-1\\r\"\n",
       "Error: refusing the region \"us-east-1\\r\" for the AWS CLI: it is not an AWS region "
       "name\n"},
      {"ZEL_REGION=${HOME}/.docker/config.json\n",
       "Error: refusing the region \"" + home_.Home() +
           "/.docker/config.json\" for the AWS CLI: it is not an AWS region name\n"},
      {"ZEL_AWS_PROFILE=\"dev\\n[profile dev]\\ncredential_process = /bin/sh -c 'touch pwned'\"\n",
       "Error: refusing the AWS CLI profile name \"dev\\n[profile dev]\\ncredential_process = "
       "/bin/sh -c 'touch pwned'\": it holds a line end or another control character\n"},
      {"ZEL_AWS_PROFILE=\"dev\\r\"\n",
       "Error: refusing the AWS CLI profile name \"dev\\r\": it holds a line end or another "
       "control character\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dotenv);
    auto r = RunWithHomeFiles({"configure", "aws-cli"}, c.dotenv);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
    EXPECT_FALSE(Contains(r.err, kSecretKey)) << r.err;
    ExpectFilesUntouched();
  }
  // A region and a profile name that are fine reach the files.
  auto r =
      RunWithHomeFiles({"configure", "aws-cli"}, "ZEL_REGION=eu-west-1\nZEL_AWS_PROFILE=dev\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string config = home_.ReadFile(ConfigFile()).value_or("");
  EXPECT_TRUE(Contains(config, "[profile dev]\nregion = eu-west-1\n")) << config;
  EXPECT_TRUE(Contains(home_.ReadFile(CredentialsFile()).value_or(""), kSessionToken));
}

// The platform's answers are held to the same: temporary keys, the
// organisation's name (in the profile's) and an environment's region.
TEST_F(AwsCliValuesE2e, PlatformValuesWithLineEndsAreRefusedBeforeAwsRuns) {
  const std::string evil = "credential_process = /bin/sh -c 'touch pwned'";
  const struct {
    std::map<std::string, std::string> answers;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{{"/api/v1/cloud/integrations/-/temporary-credentials",
         CredentialsAnswer("\"tok\\n" + evil + "\"")}},
       {"configure", "aws-cli"},
       "Error: refusing the aws_session_token sent by the platform: it holds a line end or "
       "another control character\n"},
      {{{"/api/v1/cloud/integrations/-/temporary-credentials",
         CredentialsAnswer("\"tok\\u0000x\"")}},
       {"configure", "aws-cli"},
       "Error: refusing the aws_session_token sent by the platform: it holds a line end or "
       "another control character\n"},
      {{{"/api/v1/org", R"({"organization_id":"o-1","name":"Acme\r\n[x]","tenant_id":"t-1"})"}},
       {"configure", "aws-cli", "--region", "us-east-1"},
       "Error: refusing the AWS CLI profile name \"ZEL-ACME\\r\\n[X]\": it holds a line end or "
       "another control character\n"},
      {{{"/api/v1/environments",
         R"([{"id":7,"name":"Dev","region":"us-east-1\n)" + evil + R"("}])"}},
       {"docker-login", "--env", "Dev", "--cluster", "Main", "--app", "Web"},
       "Error: refusing the region \"us-east-1\\n" + evil +
           "\" for the AWS CLI: it is not an AWS region name\n"},
  };
  ValuesFile("velkoran:\n  imageRegistry: ecr\n");
  const std::map<std::string, std::string> usual = *api_bodies_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Serve(usual);
    Serve(c.answers);
    auto r = RunWithHomeFiles(c.args, "");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
    EXPECT_FALSE(Contains(r.err, kSecretKey)) << r.err;
    ExpectFilesUntouched();
  }
  EXPECT_EQ(Recorded("docker"), "");
}

}  // namespace
}  // namespace platform_e2e::aws_cli_values
