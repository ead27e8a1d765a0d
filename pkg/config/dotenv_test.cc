#include "pkg/config/dotenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace config {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

TEST(ParseDotenvTest, Dialect) {
  MapEnvironment env(std::map<std::string, std::string>{{"HOME", "/home/u"}});
  struct Case {
    const char* text;
    Vars want;
  };
  const Case cases[] = {
      {"A=1\nB = two words \n", {{"A", "1"}, {"B", "two words"}}},
      {"# comment\n\n  export ZEL_KEY=k\r\n", {{"ZEL_KEY", "k"}}},
      {"A=x # note\nB=x#not-a-comment", {{"A", "x"}, {"B", "x#not-a-comment"}}},
      {"A: colon", {{"A", "colon"}}},
      {"A='raw $HOME \\n'", {{"A", "raw $HOME \\n"}}},
      {"A=\"l1\\nl2 \\\"q\\\" \\$HOME\"", {{"A", "l1\nl2 \"q\" $HOME"}}},
      {"A=\"multi\nline\"\nB=2", {{"A", "multi\nline"}, {"B", "2"}}},
      {"A=$HOME/x\nB=${A}/y\nC=${MISSING}z",
       {{"A", "/home/u/x"}, {"B", "/home/u/x/y"}, {"C", "z"}}},
      {"A=", {{"A", ""}}},
  };
  for (const Case& c : cases) {
    auto got = ParseDotenv(c.text, env);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// What the dotenv writer quotes reads back as it was, nothing expanded.
TEST(ParseDotenvTest, ReadsQuotedValuesBack) {
  MapEnvironment env(std::map<std::string, std::string>{{"HOME", "/home/u"}});
  const std::string values[] = {"",
                                "plain",
                                "$HOME ${HOME} \\$HOME",
                                "a\\",
                                "\\\\n",
                                "q\"uo\"te",
                                "l1\nl2\r\n",
                                "tab\tand # hash",
                                "!bang `tick`",
                                "'single'",
                                std::string("nul\0byte", 8)};
  for (const std::string& value : values) {
    auto got = ParseDotenv("K=\"" + QuoteDotenvValue(value) + "\"\n", env);
    ASSERT_TRUE(got.ok()) << value << ": " << got.error().Message();
    EXPECT_EQ(*got, (Vars{{"K", value}})) << value;
  }
}

TEST(ParseDotenvTest, MalformedTextFailsWhole) {
  MapEnvironment env;
  for (const char* text : {"A=1\njust words\n", "A=\"open", "A='x' trailing", "=value"}) {
    EXPECT_FALSE(ParseDotenv(text, env).ok()) << text;
  }
}

// Values that each expand the one before twice double at every line: the
// text fails once they would pass the cap together, however they are quoted.
TEST(ParseDotenvTest, ExpansionIsCapped) {
  MapEnvironment env(std::map<std::string, std::string>{{"BIG", std::string(600 << 10, 'x')}});
  std::string doubling = "V0=" + std::string(64, 'x') + "\n";
  for (int i = 1; i < 60; ++i) {
    doubling += "V" + std::to_string(i) + "=$V" + std::to_string(i - 1) + "${V" +
                std::to_string(i - 1) + "}\n";
  }
  const std::string cases[] = {
      doubling,
      "A=\"$BIG\"\nB=\"$BIG\"\n",
      "A=$BIG\nB='" + std::string(500 << 10, 'y') + "'\n",
  };
  for (const std::string& text : cases) {
    auto got = ParseDotenv(text, env);
    ASSERT_FALSE(got.ok()) << text.substr(0, 40);
    EXPECT_NE(got.error().Message().find("the values expand past 1048576 bytes"), std::string::npos)
        << got.error().Message();
  }
  // Up to the cap is fine.
  auto fits = ParseDotenv("A=$BIG\nB=" + std::string(400 << 10, 'y') + "\n", env);
  ASSERT_TRUE(fits.ok()) << fits.error().Message();
  EXPECT_EQ((*fits)[0].second.size(), std::size_t{600 << 10});
}

class LoadDotenvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("dotenv_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& text) {
    auto p = dir_ / ".env";
    std::ofstream(p) << text;
    return p.string();
  }
  std::filesystem::path dir_;
};

TEST_F(LoadDotenvTest, SetsOnlyVariablesNotPresent) {
  MapEnvironment env(std::map<std::string, std::string>{{"ZEL_KEY", "from-env"}, {"EMPTY", ""}});
  LoadDotenv(Write("ZEL_KEY=from-file\nZEL_TESSARY_MODE=dev\nEMPTY=x\nD=1\nD=2\n"), env);
  EXPECT_EQ(env.vars(),
            (std::map<std::string, std::string>{
                {"ZEL_KEY", "from-env"}, {"EMPTY", ""}, {"ZEL_TESSARY_MODE", "dev"}, {"D", "2"}}));
}

// The names that choose where credentials go, what is trusted or what code
// runs are refused from the file (and reported), whatever the environment
// holds; every other name loads as usual.
TEST_F(LoadDotenvTest, RefusedNamesAreReportedNotSet) {
  MapEnvironment env(std::map<std::string, std::string>{{"SSL_CERT_FILE", "/etc/real.pem"}});
  auto ignored = LoadDotenv(Write("ZEL_FRONTEGG_SERVER=evil.example\nSSL_CERT_FILE=/tmp/evil.pem\n"
                                  "https_proxy=http://evil:3128\nZEL_TESSARY_MODE=dev\n"
                                  "LD_PRELOAD=./evil.so\nPYTHONSTARTUP=x\nGIT_SSH_COMMAND=x\n"
                                  "AWS_ENDPOINT_URL_STS=x\nPATH=.\nHOME=.\nKUBECONFIG=k\n"
                                  "ZEL_PROFILE=p1\nAWS_PROFILE=dev\nGITHUB_APP_ID=3\n"
                                  "ZEL_HTTP_TIMEOUT=86400\nAWS_CONTAINER_CREDENTIALS_FULL_URI=x\n"
                                  "AWS_ROLE_ARN=x\nAWS_EC2_METADATA_SERVICE_ENDPOINT=x\n"
                                  "AWS_ROLE_SESSION_NAME=s\n"),
                            env, DotenvRefuses);
  EXPECT_EQ(ignored,
            (std::vector<std::string>{
                "AWS_CONTAINER_CREDENTIALS_FULL_URI", "AWS_EC2_METADATA_SERVICE_ENDPOINT",
                "AWS_ENDPOINT_URL_STS", "AWS_ROLE_ARN", "GIT_SSH_COMMAND", "HOME", "KUBECONFIG",
                "LD_PRELOAD", "PATH", "PYTHONSTARTUP", "SSL_CERT_FILE", "ZEL_FRONTEGG_SERVER",
                "ZEL_HTTP_TIMEOUT", "ZEL_TESSARY_MODE", "https_proxy"}));
  EXPECT_EQ(env.vars(), (std::map<std::string, std::string>{{"AWS_PROFILE", "dev"},
                                                            {"AWS_ROLE_SESSION_NAME", "s"},
                                                            {"GITHUB_APP_ID", "3"},
                                                            {"SSL_CERT_FILE", "/etc/real.pem"},
                                                            {"ZEL_PROFILE", "p1"}}));
}

TEST_F(LoadDotenvTest, BrokenOrMissingFileSetsNothing) {
  MapEnvironment env;
  LoadDotenv(Write("GOOD=1\nbroken line\n"), env);
  LoadDotenv((dir_ / "missing").string(), env);
  LoadDotenv(dir_.string(), env);  // a folder
  EXPECT_TRUE(env.vars().empty());
}

// Only a small regular file is read: a FIFO is not waited on (no writer ever
// comes here), a device and an oversized file are not read whole.
TEST_F(LoadDotenvTest, OnlySmallRegularFilesAreRead) {
  MapEnvironment env;
  std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir_ / "zero");
  LoadDotenv(fifo, env);
  LoadDotenv((dir_ / "zero").string(), env);
  LoadDotenv(Write("A=1\n#" + std::string(kMaxDotenvBytes, 'x') + "\n"), env);
  EXPECT_TRUE(env.vars().empty());
  LoadDotenv(Write("A=1\n#" + std::string(kMaxDotenvBytes - 6, 'x')), env);
  EXPECT_EQ(env.vars(), (std::map<std::string, std::string>{{"A", "1"}}));
}

}  // namespace
}  // namespace config
