#include "pkg/proc/runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "tests/scoped_env.h"
#include "tests/temp_home.h"

namespace proc {
namespace {

class RunnerTest : public ::testing::Test {
 protected:
  // A script on a PATH of its own.
  void Script(const std::string& name, const std::string& body) {
    std::string path = home_.Root() + "/bin/" + name;
    ASSERT_TRUE(home_.WriteFile(path, "#!/bin/sh\n" + body));
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  testfixtures::TempHome home_;
  testfixtures::ScopedEnv path_{{{"PATH", home_.Root() + "/bin:/usr/bin:/bin"}}};
  RealRunner runner_;
};

TEST_F(RunnerTest, ArgumentsStayWholeAndOutputIsCombined) {
  Script("tool", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; echo oops >&2; exit 3\n");
  auto done = runner_.Run({.program = "tool", .args = {"a b", "$(id)", ";rm -rf /", ""}});
  ASSERT_TRUE(done.ok()) << done.error().Message();
  EXPECT_EQ(done->exit_code, 3);
  EXPECT_EQ(done->output, "[a b][$(id)][;rm -rf /][]\noops\n");
  EXPECT_EQ(done->ExitError().error().Message(), "exit status 3");
}

TEST_F(RunnerTest, InputFolderAndEnvironmentReachTheProgram) {
  Script("echoin", "pwd; cat; echo \"$EXTRA\"\n");
  // More input than a pipe holds, to show input and output do not block
  // each other.
  std::string big(200000, 'x');
  auto done =
      runner_.Run({.program = "echoin", .input = big, .dir = home_.Work(), .env = {"EXTRA=yes"}});
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->exit_code, 0);
  EXPECT_TRUE(done->ExitError().ok());
  EXPECT_EQ(done->output, home_.Work() + "\n" + big + "yes\n");
}

// The entries of `output` (as `env` prints them) whose names begin with
// "ZEL_RUNNER_", sorted: a name given twice shows twice.
std::vector<std::string> RunnerEntries(const std::string& output) {
  std::vector<std::string> entries;
  std::size_t at = 0;
  for (std::size_t end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = output.substr(at, end - at);
    if (line.rfind("ZEL_RUNNER_", 0) == 0) entries.push_back(line);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The runner's added entries reach every program, alone and in a pipe, for
// the names the process's environment lacks: the process's own value (an
// empty one too) wins over an added one, and the run's own entries replace
// both; no name is given twice.
TEST_F(RunnerTest, AddedEntriesFillOnlyWhatTheEnvironmentLacks) {
  testfixtures::ScopedEnv own{{{"ZEL_RUNNER_OWN", "own"},
                               {"ZEL_RUNNER_EMPTY", ""},
                               {"ZEL_RUNNER_REPLACED", "own"},
                               {"ZEL_RUNNER_ADDED", std::nullopt},
                               {"ZEL_RUNNER_SPEC", std::nullopt}}};
  RealRunner runner({"ZEL_RUNNER_ADDED=added", "ZEL_RUNNER_OWN=added", "ZEL_RUNNER_EMPTY=added",
                     "ZEL_RUNNER_SPEC=added"});
  auto done =
      runner.Run({.program = "env", .env = {"ZEL_RUNNER_SPEC=spec", "ZEL_RUNNER_REPLACED=spec"}});
  ASSERT_TRUE(done.ok()) << done.error().Message();
  EXPECT_EQ(
      RunnerEntries(done->output),
      (std::vector<std::string>{"ZEL_RUNNER_ADDED=added", "ZEL_RUNNER_EMPTY=", "ZEL_RUNNER_OWN=own",
                                "ZEL_RUNNER_REPLACED=spec", "ZEL_RUNNER_SPEC=spec"}));
  auto both = runner.RunPipe({.program = "env"}, {.program = "cat"});
  ASSERT_TRUE(both.ok()) << both.error().Message();
  EXPECT_EQ(
      RunnerEntries(both->output),
      (std::vector<std::string>{"ZEL_RUNNER_ADDED=added", "ZEL_RUNNER_EMPTY=", "ZEL_RUNNER_OWN=own",
                                "ZEL_RUNNER_REPLACED=own", "ZEL_RUNNER_SPEC=added"}));
  // Set later, for the runs after; the process's runner adds nothing of its
  // own.
  const std::vector<std::string> none = {"ZEL_RUNNER_EMPTY=", "ZEL_RUNNER_OWN=own",
                                         "ZEL_RUNNER_REPLACED=own"};
  runner.SetAddedEnvironment({});
  done = runner.Run({.program = "env"});
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(RunnerEntries(done->output), none);
  done = RealRunnerInstance().Run({.program = "env"});
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(RunnerEntries(done->output), none);
}

TEST_F(RunnerTest, StartFailuresAreErrorsWithTheUsualWording) {
  auto missing = runner_.LookPath("no-such-program");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "exec: \"no-such-program\": executable file not found in $PATH");
  EXPECT_FALSE(runner_.Run({.program = "no-such-program"}).ok());
  Script("tool", "exit 0\n");
  EXPECT_EQ(*runner_.LookPath("tool"), home_.Root() + "/bin/tool");
  EXPECT_FALSE(runner_.Run({.program = "tool", .dir = home_.Root() + "/none"}).ok());

  // A program ended by a signal reads as Go names that signal.
  Script("killer", "kill -s \"$1\" $$\nsleep 5\n");
  const struct {
    const char* sig;
    int number;
    const char* error;
  } signals[] = {
      {"KILL", SIGKILL, "signal: killed"},
      {"TERM", SIGTERM, "signal: terminated"},
      {"INT", SIGINT, "signal: interrupt"},
      {"HUP", SIGHUP, "signal: hangup"},
      {"SEGV", SIGSEGV, "signal: segmentation fault"},
      {"USR1", SIGUSR1, "signal: user defined signal 1"},
      {"SYS", SIGSYS, "signal: bad system call"},
  };
  for (const auto& s : signals) {
    auto killed = runner_.Run({.program = "killer", .args = {s.sig}});
    ASSERT_TRUE(killed.ok());
    EXPECT_EQ(killed->exit_code, -1) << s.sig;
    EXPECT_EQ(killed->signal, s.number) << s.sig;
    EXPECT_EQ(killed->ExitError().error().Message(), s.error);
  }
  Outcome past_the_table{.exit_code = -1, .signal = 32, .output = ""};
  EXPECT_EQ(past_the_table.ExitError().error().Message(), "signal: signal 32");
}

// A program in the working folder is never run through an empty or relative
// PATH entry, or an unset PATH; one also in an absolute folder is found there.
TEST_F(RunnerTest, TheWorkingFolderIsNeverSearched) {
  ASSERT_TRUE(home_.WriteFile(home_.Work() + "/planted", "#!/bin/sh\nexit 0\n"));
  ASSERT_EQ(::chmod((home_.Work() + "/planted").c_str(), 0755), 0);
  ASSERT_TRUE(home_.WriteFile(home_.Work() + "/sub/planted", "#!/bin/sh\nexit 0\n"));
  ASSERT_EQ(::chmod((home_.Work() + "/sub/planted").c_str(), 0755), 0);
  char* here = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(home_.Work().c_str()), 0);
  const std::string refused =
      "exec: \"planted\": cannot run executable found relative to current directory";
  const struct {
    std::optional<std::string> path;
    std::string error;
  } cases[] = {
      {"/usr/bin:/bin:", refused},
      {":/usr/bin", refused},
      {"/usr/bin::/bin", refused},
      {".", refused},
      {"/usr/bin:./", refused},
      {"sub", refused},
      {std::nullopt, refused},
      {"", refused},
      {"/usr/bin:/bin", "exec: \"planted\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.value_or("(unset)"));
    testfixtures::ScopedEnv path({{"PATH", c.path}});
    auto found = runner_.LookPath("planted");
    ASSERT_FALSE(found.ok()) << *found;
    EXPECT_EQ(found.error().Message(), c.error);
    auto run = runner_.Run({.program = "planted"});
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().Message(), c.error);
  }
  // Found in an absolute folder after the relative entry: that one is run.
  Script("planted", "exit 0\n");
  {
    testfixtures::ScopedEnv path({{"PATH", ".:" + home_.Root() + "/bin"}});
    auto found = runner_.LookPath("planted");
    ASSERT_TRUE(found.ok()) << found.error().Message();
    EXPECT_EQ(*found, home_.Root() + "/bin/planted");
  }
  // A path with a "/" is the caller's own choice.
  auto given = runner_.LookPath("./planted");
  ASSERT_TRUE(given.ok()) << given.error().Message();
  EXPECT_EQ(*given, "./planted");
  ASSERT_EQ(::chdir(here), 0);
  std::free(here);
}

TEST_F(RunnerTest, OutputOrErrorMakesAFailureItsOutput) {
  Script("tool", "echo \"said $1\"; exit $2\n");
  EXPECT_EQ(*OutputOrError(runner_, {.program = "tool", .args = {"yes", "0"}}), "said yes\n");
  auto failed = OutputOrError(runner_, {.program = "tool", .args = {"no", "3"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "said no\n");
  auto missing = OutputOrError(runner_, {.program = "no-such-program"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "exec: \"no-such-program\": executable file not found in $PATH");
}

TEST_F(RunnerTest, StandardOutputAloneLeavesErrorsToTheTool) {
  Script("tool", "echo out; echo err >&2; exit 2\n");
  auto done = runner_.Run({.program = "tool", .output = Spec::Output::kStdout});
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->output, "out\n");
  EXPECT_EQ(done->exit_code, 2);
}

TEST_F(RunnerTest, APipeJoinsTwoProgramsWithoutAShell) {
  // The first one's errors come before what the second one prints, since
  // the second waits for its input.
  Script("give", "echo \"warn $1\" >&2; cat; printf ' and more'\n");
  Script("take", "read -r line; echo \"got [$line] as $1\"; echo complaint >&2; exit $2\n");
  auto both = runner_.RunPipe({.program = "give", .args = {"$(id)"}, .input = "secret"},
                              {.program = "take", .args = {"u;x", "0"}});
  ASSERT_TRUE(both.ok()) << both.error().Message();
  EXPECT_EQ(both->output, "warn $(id)\ngot [secret and more] as u;x\ncomplaint\n");
  EXPECT_TRUE(both->ExitError().ok());

  auto second_fails = runner_.RunPipe({.program = "give"}, {.program = "take", .args = {"a", "4"}});
  ASSERT_TRUE(second_fails.ok());
  EXPECT_EQ(second_fails->ExitError().error().Message(), "exit status 4");
  Script("broken", "echo no >&2; exit 7\n");
  auto first_fails =
      runner_.RunPipe({.program = "broken"}, {.program = "take", .args = {"a", "4"}});
  ASSERT_TRUE(first_fails.ok());
  EXPECT_EQ(first_fails->ExitError().error().Message(), "exit status 7");
  EXPECT_EQ(first_fails->output, "no\ngot [] as a\ncomplaint\n");

  // More than a pipe holds flows through without either side blocking.
  std::string big(300000, 'x');
  auto large = runner_.RunPipe({.program = "cat", .input = big}, {.program = "wc", .args = {"-c"}});
  ASSERT_TRUE(large.ok());
  EXPECT_EQ(large->output.find_first_not_of(' '), large->output.find("300000"));

  auto missing = runner_.RunPipe({.program = "give"}, {.program = "no-such-program"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "exec: \"no-such-program\": executable file not found in $PATH");
}

}  // namespace
}  // namespace proc
