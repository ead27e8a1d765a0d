// Behaviours of the tool around the programs it drives: a signal reaches a
// running program as the signal the tool got, and one that ignores it is
// ended after a grace time; the DevSpace hook asks about another context or
// namespace, takes a chart folder it cannot test for a local copy, and, like
// the pre-deploy script, refuses chart values that git would take as options
// before git runs.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/background_process.h"
#include "tests/e2e/local_tools_fixture.h"

namespace platform_e2e {
namespace tool_behaviours {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

class ChildSignalsE2e : public LocalToolsE2e {
 protected:
  // `configure aws-cli` with `aws` standing in as `body`, in the background.
  std::unique_ptr<testfixtures::BackgroundProcess> StartWithAws(const std::string& body) {
    Script("aws", "echo $$ > \"" + Records() + "/aws.pid\"\n" + body);
    std::vector<std::string> argv = {binary_, "configure", "aws-cli"};
    for (const auto& f : Flags()) argv.push_back(f);
    return std::make_unique<testfixtures::BackgroundProcess>(
        argv, Env(ToolEnv()),
        testfixtures::BackgroundOptions{.working_dir = home_.Work(),
                                        .output_file = home_.Root() + "/log"});
  }
  // Waits until `aws` has started and given its pid.
  pid_t AwsStarted() {
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Contains(Recorded("aws.started"), "started\n")) {
        std::string pid = Recorded("aws.pid");
        return pid.empty() ? -1 : static_cast<pid_t>(std::stol(pid));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  static bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
};

// Each ending signal is passed on as itself: the program records which one
// it got before zel ends, by that same signal.
TEST_F(ChildSignalsE2e, ARunningProgramGetsTheSignalTheToolGot) {
  const struct {
    int sig;
    const char* name;
  } cases[] = {{SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Records() + "/aws.started");
    fs::remove(Records() + "/aws.signal");
    const std::string record = "\"" + Records() + "/aws.signal\"";
    auto zel = StartWithAws("for s in INT TERM HUP; do trap \"echo $s >> " + record +
                            "; exit 0\" $s; done\n"
                            "echo started >> \"" +
                            Records() + "/aws.started\"\nwhile :; do sleep 0.05; done\n");
    ASSERT_TRUE(zel->started()) << zel->error();
    const pid_t aws = AwsStarted();
    ASSERT_GT(aws, 0) << home_.ReadFile(home_.Root() + "/log").value_or("");
    zel->Signal(c.sig);
    EXPECT_EQ(zel->Wait(seconds(30)), 128 + c.sig);
    EXPECT_EQ(Recorded("aws.signal"), std::string(c.name) + "\n");
    EXPECT_TRUE(Gone(aws));
  }
}

// A program that ignores the signal is killed once the grace time (5 s) has
// passed, not at once, and zel then ends by the signal.
TEST_F(ChildSignalsE2e, AProgramThatIgnoresTheSignalIsKilledAfterTheGrace) {
  // The ignoring is kept across exec, so the pid stays the program's.
  auto zel = StartWithAws("trap '' INT TERM HUP\necho started >> \"" + Records() +
                          "/aws.started\"\nexec sleep 120\n");
  ASSERT_TRUE(zel->started()) << zel->error();
  const pid_t aws = AwsStarted();
  ASSERT_GT(aws, 0) << home_.ReadFile(home_.Root() + "/log").value_or("");
  zel->Signal(SIGINT);
  // Within the grace time both still run.
  EXPECT_EQ(zel->Wait(seconds(1)), std::nullopt);
  EXPECT_FALSE(Gone(aws));
  EXPECT_EQ(zel->Wait(seconds(11)), 128 + SIGINT);
  EXPECT_TRUE(Gone(aws));
}

class ChartValuesE2e : public LocalToolsE2e {
 protected:
  void SetUp() override {
    LocalToolsE2e::SetUp();
    // git records each run, then does its work.
    const std::string git = Which("git");
    ASSERT_FALSE(git.empty());
    Script("git",
           "printf '%s\\n' \"$*\" >> \"" + Records() + "/git\"\nexec \"" + git + "\" \"$@\"\n");
    KubeContext("ctx", "Dev");
  }
  std::string Chart() const { return home_.Work() + "/.devspace/chart-repo"; }
  void ServerConfig(const std::string& repo, const std::string& branch) {
    Serve({{"/api/v1/zel/server-config", R"({"devspace":{"helm_repo":")" + repo +
                                             R"(","helm_branch":")" + branch +
                                             R"("},"cli_version_info":{}})"}});
  }
};

// A repository or branch that is just "-" is refused like any other value
// starting with "-", with or without a local copy, and git never runs.
TEST_F(ChartValuesE2e, TheHookRefusesADashAndRunsNoGit) {
  const std::string repo = home_.Root() + "/charts.git";
  const struct {
    std::string repo, branch, what;
    bool local_copy;
  } cases[] = {
      {"-", "main", "repository \"-\"", false},
      {repo, "-", "branch \"-\"", false},
      {"-", "main", "repository \"-\"", true},
      {repo, "-", "branch \"-\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + (c.local_copy ? " with a local copy" : ""));
    fs::remove_all(home_.Work() + "/.devspace");
    if (c.local_copy) fs::create_directories(Chart() + "/.git");
    fs::remove(Records() + "/git");
    ServerConfig(c.repo, c.branch);
    auto r = Run({"devspace-hook", "--env", "Dev", "--cluster", "Main", "--app", "Web",
                  "--namespace", "Dev", "--context", "ctx"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "Error: refusing the chart " + c.what +
                                    " sent by the platform: it starts with \"-\"\n"))
        << r.err;
    EXPECT_EQ(Recorded("git"), "");
    EXPECT_EQ(fs::exists(Chart()), c.local_copy);
  }
}

// A chart folder whose ".git" cannot be tested (the folder is a file) is
// taken as a local copy, not as a missing one: its remote is asked for, and
// the failure of that ends the hook; nothing is cloned over it.
TEST_F(ChartValuesE2e, AnUntestableChartFolderCountsAsALocalCopy) {
  ServerConfig(home_.Root() + "/charts.git", "main");
  ASSERT_TRUE(home_.WriteFile(Chart(), "not a folder\n"));
  auto r = Run({"devspace-hook", "--env", "Dev", "--cluster", "Main", "--app", "Web", "--namespace",
                "Dev", "--context", "ctx"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(Contains(r.err, "Local Repo found, checking it\n")) << r.err;
  EXPECT_FALSE(Contains(r.err, "Local Repo not found")) << r.err;
  EXPECT_EQ(Recorded("git"), "-C " + Chart() + " config --get remote.origin.url\n");
  EXPECT_EQ(home_.ReadFile(Chart()), "not a folder\n");
}

// A namespace other than the expected one asks, as another context does,
// even when the context is the expected one; with no answer the hook stops
// before it asks the platform for anything.
TEST_F(ChartValuesE2e, AnotherNamespaceAloneAsksToo) {
  ServerConfig(home_.Root() + "/charts.git", "main");
  const struct { std::string context, name_space; } cases[] = {{"ctx", "Other"}, {"other", "Dev"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context + " " + c.name_space);
    KubeContext(c.context, c.name_space);
    auto r = Run({"devspace-hook", "--env", "Dev", "--cluster", "Main", "--app", "Web",
                  "--namespace", "Dev", "--context", "ctx"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(Contains(r.out + r.err, "Devspace Deployment Context seems to be set incorrectly"))
        << r.out << r.err;
    EXPECT_EQ(ApiCalls("/api/v1/zel/server-config"), 0);
  }
  EXPECT_EQ(Recorded("git"), "");
}

// The pre-deploy script refuses the same values before its git runs.
TEST_F(ChartValuesE2e, ThePreDeployScriptRefusesADashAndRunsNoGit) {
  ValuesFile("velkoran:\n  serviceType: backend\n");
  // An init run without a registry writes the script and fails only at the end.
  ASSERT_EQ(Run({"devspace-init", "--env", "Dev", "--cluster", "Main", "--app", "Web"}).exit_code,
            1);
  ASSERT_TRUE(fs::exists(home_.Work() + "/pre_deploy_script.sh"));
  KubeContext("ctx", "Dev");
  const std::map<std::string, std::string> env = ScriptEnv();
  const std::string repo = home_.Root() + "/charts.git";
  const struct {
    std::string repo, branch;
  } cases[] = {{"-", "main"}, {repo, "-"}, {"-x", "main"}, {repo, "--upload-pack=x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repo + " " + c.branch);
    fs::remove(Records() + "/git");
    ServerConfig(c.repo, c.branch);
    auto run = Program({"./pre_deploy_script.sh", "Dev", "Main", "Web", "Dev", "ctx"}, env);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "refusing the chart repository or branch sent by the platform\n"))
        << run.out << run.err;
    EXPECT_EQ(Recorded("git"), "");
    EXPECT_FALSE(fs::exists(Chart()));
  }
}

}  // namespace
}  // namespace tool_behaviours
}  // namespace platform_e2e
