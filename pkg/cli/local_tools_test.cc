/*
 * Tests the look-ups with real processes. Small shell scripts in a folder under the test's home
 * act as `aws` and `docker` once PATH leads to that folder. The first part of the identity test
 * runs before that, with PATH untouched, and so needs the AWS CLI installed on the machine.
 */
#include "pkg/cli/local_tools.h"

#include <sys/stat.h>

#include "tests/platform_test_fixture.h"

namespace cli {
namespace {

class LocalToolsTest : public testfixtures::PlatformTest {
 protected:
  // A folder of stand-in programs, first on PATH.
  std::string Bin() const { return home_.Root() + "/bin"; }
  // Writing a name again replaces the script, which the identity test relies on. A failed ASSERT
  // in here leaves this helper, not the calling test.
  void Program(const std::string& name, const std::string& body) {
    ASSERT_TRUE(home_.WriteFile(Bin() + "/" + name, "#!/bin/sh\n" + body));
    ASSERT_EQ(::chmod((Bin() + "/" + name).c_str(), 0755), 0);
  }
};

TEST_F(LocalToolsTest, CallerIdentityFromTheAwsCli) {
  const char* real_path = std::getenv("PATH");
  {
    // The real AWS CLI, for a profile it does not know: its own message.
    testfixtures::ScopedEnv env({{"AWS_CONFIG_FILE", home_.Root() + "/aws-config"},
                                 {"AWS_SHARED_CREDENTIALS_FILE", home_.Root() + "/aws-creds"}});
    auto unknown = GetAwsCallerIdentity(platform_, "nope");
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().Message().find("The config profile (nope) could not be found"),
              std::string::npos)
        << unknown.error().Message();
    EXPECT_TRUE(log_.Has("failed to fetch aws caller identity : exit status 255"))
        << log_.Lines().back();
  }
  // The script checks its own arguments and exits with 9 on any other command line, so a changed
  // argument or order fails the test.
  Program(
      "aws",
      "[ \"$*\" = \"sts get-caller-identity --profile dev\" ] || exit 9\n"
      "echo '{\"UserId\":\"AID\",\"Account\":\"123456789012\",\"Arn\":\"arn:aws:iam::1:u\"}'\n");
  // The script folder comes first so that the script is found ahead of an installed `aws`.
  testfixtures::ScopedEnv path({{"PATH", Bin() + ":" + std::string(real_path ? real_path : "")}});
  auto id = GetAwsCallerIdentity(platform_, "dev");
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(id->Account, "123456789012");
  EXPECT_EQ(id->Arn, "arn:aws:iam::1:u");

  // This script exits with 0, so the failure has to come from parsing its output and not from the
  // exit status.
  Program("aws", "echo 'not json'\n");
  EXPECT_FALSE(GetAwsCallerIdentity(platform_, "dev").ok());
}

TEST_F(LocalToolsTest, MissingProgramsAreExplained) {
  // PATH holds nothing but the script folder, which hides installed programs; no script has been
  // written yet.
  testfixtures::ScopedEnv path({{"PATH", Bin()}});
  auto aws = CheckAwsInstallation(platform_);
  ASSERT_FALSE(aws.ok());
  EXPECT_EQ(aws.error().Message(),
            "could not locate aws in $PATH : exec: \"aws\": executable file not found in $PATH");
  EXPECT_EQ(
      log_.Lines().back(),
      std::string("\n\t\t\tCould not locate aws in $PATH.\n"
                  "\t\t\tYou need to install aws before running this command.\n"
                  "\t\t\tIf aws is installed make sure it's in the $PATH environment variable.\n"
                  "\t\t\tFor installing aws refer: ") +
          kAwsCliInstallGuide + "\n\t\t\t");
  auto docker = CheckDockerInstallation(platform_);
  ASSERT_FALSE(docker.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(docker.error().Message().rfind("could not locate docker in $PATH : exec: ", 0), 0u);

  // PATH stays as it is, so both checks must search again instead of recalling the earlier miss.
  Program("docker", "exit 0\n");
  Program("aws", "exit 0\n");
  EXPECT_TRUE(CheckDockerInstallation(platform_).ok());
  EXPECT_TRUE(CheckAwsInstallation(platform_).ok());
}

}  // namespace
}  // namespace cli
