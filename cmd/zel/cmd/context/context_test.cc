/*
 * Exercises RunContext against a config file in the fixture's home folder, with keystrokes
 * scripted in `keys_` and the terminal's output collected in `drawn_`. Each test starts from one
 * "default" profile holding the name "old" and the region us-east-1. The tests check which prompts
 * appear, what the file holds afterwards, that a broken-off prompt leaves it unchanged, and that
 * the active profile is the one written.
 */
#include "cmd/zel/cmd/context/context.h"

#include <gtest/gtest.h>

#include "tests/command_test_fixture.h"

namespace cmd::context {
namespace {

class ContextTest : public testfixtures::CommandTest {
 protected:
  // The base fixture is set up first, since the config file goes into the home folder it provides.
  void SetUp() override {
    CommandTest::SetUp();
    WriteConfig();
  }
  // Also called for each table case, so that one case's result does not become the next one's
  // stored values. A failed ASSERT_TRUE leaves this helper but not the test that called it.
  void WriteConfig() {
    ASSERT_TRUE(home_.WriteFile(ConfigPath(),
                                "config-version: \"1.0\"\nprofiles:\n    default:\n"
                                "        eks-name: old\n        environment-name: old\n"
                                "        region: us-east-1\n"));
  }
  std::string ConfigPath() const { return home_.Home() + "/.velkoran/config.yaml"; }
  std::string Config() const { return home_.ReadFile(ConfigPath()).value_or(""); }
};

TEST_F(ContextTest, AsksOnlyForWhatIsMissingOrUnchanged) {
  const struct {
    const char* name;
    const char* env_flag;
    const char* region_flag;
    const char* keys;  // typed at the prompts
    bool asked_name, asked_region;
    const char* stored;  // the default profile afterwards
  } cases[] = {
      {"both given", "prod", "eu-west-1", "", false, false,
       "        eks-name: prod\n        environment-name: prod\n        region: eu-west-1\n"},
      // A flag equal to the stored value counts as not given.
      {"same name asked again", "old", "eu-west-1", "new1\r", true, false,
       "        eks-name: new1\n        environment-name: new1\n        region: eu-west-1\n"},
      {"region chosen from the list", "prod", "", "\x1b[B\r", false, true,
       "        eks-name: prod\n        environment-name: prod\n        region: us-east-1\n"},
  };
  // In the third case the keys are Down and Enter, which pick the second region, us-east-1. That
  // equals the stored region, so choosing the same value again at the prompt is accepted, while
  // repeating it in a flag would bring the prompt up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig();
    keys_ = c.keys;
    // Text left from an earlier case would make a prompt look as if it had been shown again.
    drawn_.clear();
    ContextOptions o{.platform = platform_,
                     .terminal = Services().terminal,
                     .environment_name = c.env_flag,
                     .region = c.region_flag};
    o.io = Io();
    errors::Status st = RunContext(o);
    ASSERT_TRUE(st.ok()) << st.error().Message();
    EXPECT_EQ(drawn_.find("Environment Name") != std::string::npos, c.asked_name) << drawn_;
    EXPECT_EQ(drawn_.find("Region") != std::string::npos, c.asked_region) << drawn_;
    // Compares the whole file, so a stray key or a lost header line fails too. The keys appear in
    // alphabetical order, not in the order RunContext lists them.
    EXPECT_EQ(Config(),
              std::string("config-version: \"1.0\"\nprofiles:\n    default:\n") + c.stored);
  }
}

TEST_F(ContextTest, AnInvalidNameOrAbandonedPromptChangesNothing) {
  std::string before = Config();
  // Both inputs end with Ctrl-C (0x03): one after "1a" has been typed, the other at once. No flag
  // is given, so the name prompt comes first.
  for (const char* keys : {"1a\x03", "\x03"}) {
    keys_ = keys;
    ContextOptions o{.platform = platform_, .terminal = Services().terminal};
    o.io = Io();
    EXPECT_FALSE(RunContext(o).ok()) << keys;
    EXPECT_EQ(Config(), before);
  }
  EXPECT_TRUE(log_.Mentions("Invalid environment name. Err: "));
}

TEST_F(ContextTest, TheActiveProfileIsTheOneWritten) {
  // "staging" is not in the file, so this covers adding a profile as well as leaving "default"
  // alone.
  state_.ApiTokenConfig.Profile = "staging";
  ContextOptions o{.platform = platform_,
                   .terminal = Services().terminal,
                   .environment_name = "stg",
                   .region = "ap-south-1"};
  o.io = Io();
  ASSERT_TRUE(RunContext(o).ok());
  EXPECT_NE(Config().find("    default:\n        eks-name: old\n"), std::string::npos) << Config();
  EXPECT_NE(Config().find("    staging:\n        eks-name: stg\n        environment-name: stg\n"
                          "        region: ap-south-1\n"),
            std::string::npos)
      << Config();
}

}  // namespace
}  // namespace cmd::context
