// `context`, answered through a terminal, and the "config.yaml" it writes.
#include "tests/e2e/platform_fixture.h"
#include "tests/terminal_process.h"

namespace platform_e2e {
namespace {

class ContextE2e : public PlatformE2e {
 protected:
  // The base set-up and the fresh config come first, because the profiles are appended to that
  // file. The stored region us-east-1 matters to the test of an equal region, and the profile
  // "other" shows whether unrelated entries survive.
  void SetUp() override {
    PlatformE2e::SetUp();
    WriteFreshConfig();
    std::string config = *home_.ReadFile(ConfigPath());
    WriteConfig(config +
                "profiles:\n    default:\n        eks-name: old\n        environment-name: old\n"
                "        region: us-east-1\n    other:\n        region: sa-east-1\n");
  }
  std::string ConfigPath() const { return home_.Home() + "/.velkoran/config.yaml"; }
  std::string Config() const { return home_.ReadFile(ConfigPath()).value_or(""); }
  // The profiles block after a run, which is all `context` changes.
  std::string Profiles() const {
    // Everything from "profiles:" to the end is returned, so this relies on the block being the
    // last one in the file. Without it the result is empty.
    std::string c = Config();
    std::size_t at = c.find("profiles:");
    return at == std::string::npos ? "" : c.substr(at);
  }
  // A TerminalProcess takes the full argument list, program included, whereas Zel() is given only
  // what follows the program.
  std::vector<std::string> Args(std::vector<std::string> extra) {
    std::vector<std::string> args = {binary_, "context"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

TEST_F(ContextE2e, AsksForNameAndRegionAndStoresThem) {
  testfixtures::TerminalProcess zel(Args({}), Env(), home_.Work());
  ASSERT_TRUE(zel.started()) << zel.error();
  ASSERT_TRUE(zel.WaitForOutput("Environment Name: ")) << zel.Output();
  // The message appears while typing, before Enter is pressed.
  zel.Type("1a");
  ASSERT_TRUE(zel.WaitForOutput(">> environment name is invalid")) << zel.Output();
  // The screen output only accumulates. Passing its present length to the next wait keeps text
  // from before this point from satisfying it.
  std::size_t mark = zel.Output().size();
  zel.Type("\r");  // refused: the prompt stays
  // Each \x7f is the backspace key, so the two of them remove "1a" before the new name is typed.
  zel.Type("\x7f\x7fprod2");
  ASSERT_TRUE(zel.WaitForOutput("Environment Name: prod2", mark)) << zel.Output();
  zel.Type("\r");
  ASSERT_TRUE(zel.WaitForOutput("\u25b8 us-east-2")) << zel.Output();  // the list opens on it
  ASSERT_TRUE(zel.WaitForOutput("af-south-1")) << zel.Output();        // five at a time
  EXPECT_EQ(zel.Output().find("ap-east-1"), std::string::npos);
  // Escape, [ and B form the down arrow. Two of them move from us-east-2 to the third entry,
  // us-west-1, which Enter then picks.
  zel.Type("\x1b[B\x1b[B\r");
  EXPECT_EQ(zel.Wait(), 0) << zel.Output();
  EXPECT_EQ(Profiles(),
            "profiles:\n    default:\n        eks-name: prod2\n        environment-name: prod2\n"
            "        region: us-west-1\n    other:\n        region: sa-east-1\n");
  // Searching backwards from position 0 can only match at the very start, so this is a prefix test
  // on the untouched head of the file.
  EXPECT_EQ(Config().rfind("config-version: \"1.0\"\nlast-update-check-time: ", 0), 0u);
}

TEST_F(ContextE2e, FlagsThatDifferFromTheStoredValuesAreTakenAsGiven) {
  // Neither value is checked against the rules of the prompts: mars-1 is in no region list, yet it
  // is stored. The unknown profile "fresh" is created.
  auto r = Zel({"context", "-e", "Prod_X", "--region", "mars-1", "--profile", "fresh"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(Profiles().find("    fresh:\n        eks-name: Prod_X\n        environment-name: "
                            "Prod_X\n        region: mars-1\n"),
            std::string::npos)
      << Profiles();
}

TEST_F(ContextE2e, ARegionEqualToTheStoredOneIsAskedAgain) {
  // The name prod differs from the stored "old" and is taken without a question. The region from
  // ZEL_REGION equals the stored us-east-1, so the list opens.
  testfixtures::TerminalProcess zel(Args({"-e", "prod"}), Env({{"ZEL_REGION", "us-east-1"}}),
                                    home_.Work());
  ASSERT_TRUE(zel.WaitForOutput("Region:")) << zel.Output();
  EXPECT_EQ(zel.Output().find("Environment Name"), std::string::npos);
  // Enter without moving takes the first entry, so the result is us-east-2 and not the us-east-1
  // that was passed in.
  zel.Type("\r");
  EXPECT_EQ(zel.Wait(), 0) << zel.Output();
  EXPECT_NE(Profiles().find("    default:\n        eks-name: prod\n        environment-name: "
                            "prod\n        region: us-east-2\n"),
            std::string::npos)
      << Profiles();
}

TEST_F(ContextE2e, GivingUpChangesNothing) {
  std::string before = Config();
  {
    testfixtures::TerminalProcess zel(Args({}), Env(), home_.Work());
    ASSERT_TRUE(zel.WaitForOutput("Environment Name: ")) << zel.Output();
    // \x03 is Ctrl-C, pressed here with a name half typed. The expected line ends are \r\n because
    // the output passes through a terminal.
    zel.Type("pro\x03");
    EXPECT_EQ(zel.Wait(), 1);
    EXPECT_NE(zel.Output().find("Invalid environment name. Err: ^C\r\nError: ^C\r\n"),
              std::string::npos)
        << zel.Output();
  }
  {
    testfixtures::TerminalProcess zel(Args({"-e", "prod"}), Env(), home_.Work());
    ASSERT_TRUE(zel.WaitForOutput("Region:")) << zel.Output();
    // The arrow moves the selection before Ctrl-C, so a region that was merely highlighted must
    // not be stored either.
    zel.Type("\x1b[B\x03");
    EXPECT_EQ(zel.Wait(), 1);
    EXPECT_NE(zel.Output().find("Error: ^C\r\n"), std::string::npos) << zel.Output();
  }
  // The whole file is compared, not just the profiles, and only after both runs have ended.
  EXPECT_EQ(Config(), before);
}

TEST_F(ContextE2e, NeedsAConfigFile) {
  // Name and region are both given as flags, so no question can come first and the missing file is
  // the only obstacle.
  std::remove(ConfigPath().c_str());
  auto r = Zel({"context", "-e", "prod", "-r", "eu-west-1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: open " + ConfigPath() + ": no such file or directory\n");
}

}  // namespace
}  // namespace platform_e2e
