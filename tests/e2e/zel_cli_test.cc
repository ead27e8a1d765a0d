// The built zel program, run in a temporary HOME and working directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/process_runner.h"
#include "tests/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testfixtures::ProcessResult;

// Test fixture that runs the zel program as a child process. GoogleTest builds a new fixture for
// each test, so every test begins with its own temporary home, and files written by one test are
// not seen by the next.
class ZelTest : public ::testing::Test {
 protected:
  // A constructor cannot use ASSERT macros, because they return from a void function. An unset
  // ZEL_BINARY is therefore kept as "" here and reported in SetUp, where a fatal failure also
  // keeps the test body from running.
  ZelTest() {
    const char* bin = std::getenv("ZEL_BINARY");
    binary_ = bin != nullptr ? bin : "";
  }
  void SetUp() override { ASSERT_FALSE(binary_.empty()) << "ZEL_BINARY is not set"; }

  // Runs the program in the temporary work folder with a copy of the current environment, from
  // which the ZEL_ variables are removed. Relative paths in the arguments, such as "cli.sh", thus
  // land in the work folder. A failed run is not reported here; the caller has to check exit_code.
  ProcessResult Zel(std::vector<std::string> args,
                    const std::map<std::string, std::string>& extra_env = {}) {
    std::map<std::string, std::string> env = testfixtures::CurrentEnvironment();
    // A ZEL_ variable of the developer's shell could set a flag and change a result, so all of
    // them go, ZEL_BINARY included. The loop has no increment of its own because erase already
    // returns the next iterator, and the erased one must not be advanced.
    for (auto it = env.begin(); it != env.end();) {
      it = it->first.rfind("ZEL_", 0) == 0 ? env.erase(it) : std::next(it);
    }
    // This has to follow the removal above, or a ZEL_FILE given by a test would be dropped with
    // the inherited ones.
    for (const auto& [k, v] : extra_env) env[k] = v;
    args.insert(args.begin(), binary_);
    return testfixtures::RunProcess(args, env, {std::nullopt, home_->Work()});
  }
  // Computed on each call and not stored, because FlagValuePrecedence replaces home_ in the middle
  // of a test.
  std::string Folder() const { return home_->Home() + "/.velkoran"; }
  // Returns the permission bits, with setuid, setgid and sticky. A file that cannot be examined
  // gives 0, so a missing file fails a comparison with 0600 or 0644.
  static unsigned Mode(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  // Held by pointer so that a test can drop its home and make a fresh one for each case.
  std::unique_ptr<testfixtures::TempHome> home_ = std::make_unique<testfixtures::TempHome>();
  std::string binary_;
};

// The cases share one home and run in table order. None of them may create the configuration
// folder, which is checked once at the end, so a case that writes configuration would break that
// last check.
TEST_F(ZelTest, ExitStatusesAndMessages) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_prefix;  // standard output starts with this
    std::string err;         // standard error is exactly this ("*" at the end: starts with)
  };
  // An empty out_prefix asks for no standard output at all. An err without a final "*" has to
  // match to the last byte, so a message with usage text after it ends in "*" to avoid repeating
  // that text here.
  const Case cases[] = {
      {{},
       0,
       "zel CLI helps you manage applications and infrastructure using Velkoran.\n\nUsage:\n  zel "
       "[command]\n",
       ""},
      {{"--help"}, 0, "zel CLI helps you", ""},
      {{"nope"},
       1,
       "",
       "Error: unknown command \"nope\" for \"zel\"\nRun 'zel --help' for usage.\n"},
      {{"app", "foo"}, 0, "", ""},
      {{"app"},
       0,
       "Easy app deployment management with velkoran\n\nUsage:\n  zel app [flags]\n  zel app "
       "[command]\n",
       ""},
      {{"ci"},
       0,
       "Parent command to manage CI for Velkoran applications\n",
       "Command \"ci\" is deprecated, it will be removed in future releases\n"},
      {{"tool", "x"},
       0,
       "",
       "Command \"tool\" is deprecated, it will be removed in future releases\n"},
      {{"env"}, 1, "", "Error: Environment management has been moved to velkoran UI.\n"},
      {{"environment", "list"},
       1,
       "",
       "Error: Environment management has been moved to velkoran UI.\n"},
      {{"version"}, 0, "", "Version: 0.15.4\n\nBuiltOn: 2023-09-06T10:08:12Z\n\n"},
      {{"version", "--tessary-server", "127.0.0.1:1", "--frontegg-server=127.0.0.1:2"},
       0,
       "",
       "Version: 0.15.4\n\nBuiltOn: 2023-09-06T10:08:12Z\n\n"},
      {{"version", "--nope"}, 1, "", "Error: unknown flag: --nope\nUsage:\n  zel version [flags]*"},
      {{"completion"},
       1,
       "",
       "Error: atleast one argument is required\nUsage:\n  zel completion [SHELLNAME] [flags]*"},
      {{"completion", "tcsh"},
       1,
       "",
       "Error: invalid argument \"tcsh\" for \"zel completion\"\nUsage:*"},
      // A failing shorthand of a cluster is named from its letter on; "-h="
      // is "-h" and a shorthand "=".
      {{"version", "-hx"},
       1,
       "",
       "Error: unknown shorthand flag: 'x' in -x\nUsage:\n  zel version [flags]*"},
      {{"completion", "-hf"},
       1,
       "",
       "Error: flag needs an argument: 'f' in -f\nUsage:\n  zel completion [SHELLNAME] [flags]*"},
      {{"version", "-h="},
       1,
       "",
       "Error: unknown shorthand flag: '=' in -=\nUsage:\n  zel version [flags]*"},
      // Help before the command's name is that command's help.
      {{"-h", "app"},
       0,
       "Easy app deployment management with velkoran\n\nUsage:\n  zel app [flags]\n",
       ""},
  };
  for (const Case& c : cases) {
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    ProcessResult r = Zel(c.args);
    EXPECT_EQ(r.exit_code, c.status) << name << "\n" << r.err;
    // substr shortens the count when the output is shorter than the prefix, so too little output
    // shows up as a mismatch and does not throw.
    EXPECT_EQ(r.out.substr(0, c.out_prefix.size()), c.out_prefix) << name;
    // Every string begins with an empty prefix, so the comparison above proves nothing for these
    // cases and silence needs its own check.
    if (c.out_prefix.empty()) {
      EXPECT_EQ(r.out, "") << name;
    }
    // The star is cut off and the rest compared as a beginning: "Usage:*" accepts whatever follows
    // "Usage:". The empty check comes first because back() on an empty string is undefined.
    if (!c.err.empty() && c.err.back() == '*') {
      std::string prefix = c.err.substr(0, c.err.size() - 1);
      EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << name;
    } else {
      EXPECT_EQ(r.err, c.err) << name;
    }
  }
  // Hidden flags and hidden or deprecated commands stay out of the help.
  ProcessResult help = Zel({});
  // The names "ci " and "tool " keep a trailing space, since the bare letters could also turn up
  // inside a longer word of the help text.
  for (const char* hidden :
       {"tessary-server", "frontegg-server", "ci ", "tool ", "container-registry"}) {
    EXPECT_EQ(help.out.find(hidden), std::string::npos) << hidden;
  }
  // Nothing here read or wrote configuration: a fresh machine stays fresh.
  EXPECT_FALSE(fs::exists(Folder()));
}

// Starts from a flat config.yaml and expects one run of a harmless command to split it. The key
// and secret go to credentials.yaml under "default", the cluster settings go below profiles, and
// the update time and server stay at the top level. The old "profile: p" entry appears in neither
// result.
TEST_F(ZelTest, MigratesTheOldLayout) {
  ASSERT_TRUE(
      home_->WriteFile(Folder() + "/config.yaml",
                       "key: k\nsecret: s\nenvironment-name: e\nregion: r\neks-name: cluster-1\n"
                       "profile: p\nlast-update-check-time: 2023-09-06T10:08:12.5Z\n"
                       "tessary-server: 127.0.0.1:9\n"));
  ::chmod((Folder() + "/config.yaml").c_str(), 0644);
  // The zone is pinned because the timestamp is compared as exact text below, and that must not
  // depend on the zone of the machine.
  ProcessResult r = Zel({"version"}, {{"TZ", "UTC"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(home_->ReadFile(Folder() + "/credentials.yaml"),
            "default:\n    key: k\n    secret: s\n");
  // The source file was made 0644 above, so this shows that the credentials file does not take
  // over the wider mode, while config.yaml keeps its own.
  EXPECT_EQ(Mode(Folder() + "/credentials.yaml"), 0600u);
  EXPECT_EQ(home_->ReadFile(Folder() + "/config.yaml"),
            "config-version: \"1.0\"\n"
            "last-update-check-time: 2023-09-06T10:08:12.5Z\n"
            "profiles:\n"
            "    default:\n"
            "        eks-name: cluster-1\n"
            "        environment-name: e\n"
            "        region: r\n"
            "tessary-server: 127.0.0.1:9\n");
  EXPECT_EQ(Mode(Folder() + "/config.yaml"), 0644u);
  // A find result of 0 means that the error output begins with this notice; other lines may follow
  // it.
  EXPECT_EQ(r.err.find("Creating " + Folder() + "/credentials.yaml file\n"), 0u) << r.err;

  // The new layout is left alone, and its credentials serve as `key`.
  // (The update check is due and reports that the default hosts cannot be
  // reached; only the end of the output is this test's business.)
  ProcessResult again = Zel({"version"});
  const std::string version_lines = "Version: 0.15.4\n\nBuiltOn: 2023-09-06T10:08:12Z\n\n";
  // Without this check, a shorter output would make the unsigned subtraction below wrap round, and
  // substr would throw instead of reporting a failure.
  ASSERT_GE(again.err.size(), version_lines.size()) << again.err;
  EXPECT_EQ(again.err.substr(again.err.size() - version_lines.size()), version_lines);
  EXPECT_EQ(again.err.find("Creating"), std::string::npos) << again.err;
}

// The first four rows take away one source at a time, which shows the order: command line,
// environment, .env, config.yaml. In the "environment" row, for example, three files are named and
// env.sh is the one written.
TEST_F(ZelTest, FlagValuePrecedence) {
  // The `file` flag of `completion` shows where a flag's value came from:
  // the script lands in the file it names, or on standard output.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string dotenv, config;
    std::string want;  // the file written; "" for standard output
  };
  const Case cases[] = {
      {"command line",
       {"-f", "cli.sh"},
       {{"ZEL_FILE", "env.sh"}},
       "ZEL_FILE=dotenv.sh\n",
       "file: config.sh\n",
       "cli.sh"},
      {"environment",
       {},
       {{"ZEL_FILE", "env.sh"}},
       "ZEL_FILE=dotenv.sh\n",
       "file: config.sh\n",
       "env.sh"},
      {".env", {}, {}, "export ZEL_FILE=\"dotenv.sh\"\n", "file: config.sh\n", "dotenv.sh"},
      {"config.yaml", {}, {}, "OTHER=1\n", "FILE: config.sh\n", "config.sh"},
      {"broken .env is ignored", {}, {}, "ZEL_FILE=dotenv.sh\nnot a line\n", "", ""},
      // Lines the format's reader takes leave the file's other variables set.
      {".env with a name holding \"-\"", {}, {}, "A-B=1\nZEL_FILE=dotenv.sh\n", "", "dotenv.sh"},
      {".env with an empty name, a tab after export and a lone CR",
       {},
       {},
       "=x\nexport\tZEL_FILE='dotenv.sh'\rOTHER: \"a\\tb\"\n",
       "",
       "dotenv.sh"},
      // "-f=" names the file "=".
      {"-f=", {"-f="}, {}, "", "", "="},
      {"default", {}, {}, "", "", ""},
  };
  for (const Case& c : cases) {
    // The reset comes first so that the old home is gone before the new one is made; plain
    // assignment would build the new one while the old still exists.
    home_.reset();  // one fresh HOME and working directory per case
    home_ = std::make_unique<testfixtures::TempHome>();
    if (!c.dotenv.empty()) {
      ASSERT_TRUE(home_->WriteFile(".env", c.dotenv));
    }
    // The version line gives the file the new layout, the one the migration test ends with, so the
    // case is about the flag and not about migration.
    if (!c.config.empty()) {
      ASSERT_TRUE(
          home_->WriteFile(Folder() + "/config.yaml", "config-version: \"1.0\"\n" + c.config));
    }
    std::vector<std::string> args = {"completion", "bash"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = Zel(args, c.env);
    ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
    // A row with an empty want expects the script on standard output. In the others standard
    // output must stay empty and the named file must exist, so a script sent to both places fails
    // as well.
    if (c.want.empty()) {
      EXPECT_NE(r.out.find("complete -o default -F _zel zel"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(r.out, "") << c.name;
      auto script = home_->ReadFile(c.want);
      ASSERT_TRUE(script.has_value()) << c.name;
      EXPECT_NE(script->find("complete -o default -F _zel zel"), std::string::npos) << c.name;
    }
  }
}

// Checks the scripts as far as can be done without each shell: bash runs its script for real,
// while the zsh, fish and PowerShell scripts are searched for telling lines.
TEST_F(ZelTest, CompletionScripts) {
  ProcessResult bash = Zel({"completion", "bash"});
  ASSERT_EQ(bash.exit_code, 0);
  ASSERT_TRUE(home_->WriteFile("zel.bash", bash.out));
  const auto shell_env =
      testfixtures::WithOwnHome(testfixtures::CurrentEnvironment(), home_->Home());
  // With -n bash parses the script without running it, so this finds syntax errors only; behaviour
  // is tested by the next step.
  auto check = testfixtures::RunProcess({"bash", "-n", home_->Work() + "/zel.bash"}, shell_env);
  EXPECT_EQ(check.exit_code, 0) << check.err;
  // Completing "zel " offers the available commands only.
  ASSERT_TRUE(home_->WriteFile("drive.sh",
                               "source ./zel.bash\nCOMP_WORDS=(zel '')\nCOMP_CWORD=1\n"
                               "_zel\necho \"${COMPREPLY[*]}\"\n"));
  // drive.sh stands in for a press of Tab. It sets COMP_WORDS and COMP_CWORD as bash would for an
  // empty word after "zel", calls the completion function and prints the COMPREPLY array joined by
  // spaces.
  auto offered =
      testfixtures::RunProcess({"bash", "drive.sh"}, shell_env, {std::nullopt, home_->Work()});
  EXPECT_EQ(offered.out,
            "app completion configure context devspace-context devspace-hook devspace-init docs "
            "env server-config version\n");

  ProcessResult zsh = Zel({"completion", "zsh", "--file", "_zel"});
  EXPECT_EQ(zsh.exit_code, 0);
  EXPECT_EQ(zsh.out, "");
  auto zsh_script = home_->ReadFile("_zel");
  ASSERT_TRUE(zsh_script.has_value());
  // zsh looks for the #compdef tag in the first line of a completion file, so finding it somewhere
  // later would not be enough.
  EXPECT_EQ(zsh_script->rfind("#compdef zel\n", 0), 0u);
  EXPECT_NE(
      zsh_script->find("'completion:Generate auto complete for zel commands in the current shell'"),
      std::string::npos);

  ProcessResult fish = Zel({"completion", "fish"});
  EXPECT_NE(fish.out.find("-a 'version' -d 'Version'"), std::string::npos);
  ProcessResult ps = Zel({"completion", "powershell"});
  EXPECT_NE(ps.out.find("Register-ArgumentCompleter -Native -CommandName 'zel'"),
            std::string::npos);
  EXPECT_EQ(ps.out.find("Easy app deployment"), std::string::npos);  // no descriptions

  // A script that cannot be written is an error.
  ProcessResult failed = Zel({"completion", "bash", "-f", "missing/folder/zel.bash"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err, "Error: open missing/folder/zel.bash: no such file or directory\n");
}

TEST_F(ZelTest, DocsPages) {
  // Writing a file is what creates the docs folder. The command needs it to be there, as the
  // "nowhere" case below shows, and this is why ".keep" heads the expected list.
  ASSERT_TRUE(home_->WriteFile("docs/.keep", ""));
  ProcessResult r = Zel({"docs", "-d", "docs"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Saving the docs in docs folder\n");
  std::vector<std::string> pages;
  for (const auto& e : fs::directory_iterator(home_->Work() + "/docs")) {
    pages.push_back(e.path().filename().string());
  }
  // A directory iterator gives its entries in no set order, so the names are sorted before they
  // are compared with the list.
  std::sort(pages.begin(), pages.end());
  // The whole folder is compared, so a new command needs its page added here in byte order.
  // "zel.md" stands before "zel_app.md" because "." sorts before "_".
  EXPECT_EQ(pages,
            (std::vector<std::string>{".keep",
                                      "zel.md",
                                      "zel_app.md",
                                      "zel_app_envvars.md",
                                      "zel_app_envvars_get.md",
                                      "zel_app_generate-config.md",
                                      "zel_app_kube.md",
                                      "zel_app_kube_deploy.md",
                                      "zel_app_lambda.md",
                                      "zel_app_lambda_delete.md",
                                      "zel_app_lambda_deploy.md",
                                      "zel_app_lambda_generate-config.md",
                                      "zel_completion.md",
                                      "zel_configure.md",
                                      "zel_configure_aws-cli.md",
                                      "zel_configure_generate-aws-credentials.md",
                                      "zel_configure_generate-gcp-credentials.md",
                                      "zel_configure_kubectl-context.md",
                                      "zel_configure_set.md",
                                      "zel_context.md",
                                      "zel_devspace-context.md",
                                      "zel_devspace-hook.md",
                                      "zel_devspace-init.md",
                                      "zel_docs.md",
                                      "zel_env.md",
                                      "zel_server-config.md",
                                      "zel_version.md"}));
  auto root = home_->ReadFile("docs/zel.md");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->rfind("## zel\n\nVelkoran CLI\n\n### Synopsis\n\nzel CLI helps you manage "
                        "applications and infrastructure using Velkoran.\n\n### Options\n",
                        0),
            0u);

  // The failure is reported twice, once with the "Could not create markdown" text and once as the
  // closing "Error:" line. The newline in the second search pins that one to the start of a line,
  // and no usage text may follow.
  ProcessResult missing = Zel({"docs", "--dir", "nowhere"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("Could not create markdown. Err: open nowhere/"), std::string::npos)
      << missing.err;
  EXPECT_NE(missing.err.find("\nError: open nowhere/"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.err.find("Usage:"), std::string::npos);
}

// The unclosed "[" makes the file invalid YAML. The expected prefix stops before the line number,
// so the test does not depend on where the parser places the mistake.
TEST_F(ZelTest, BrokenConfigurationStopsCommands) {
  ASSERT_TRUE(home_->WriteFile(Folder() + "/config.yaml", "config-version: [\n"));
  ProcessResult r = Zel({"version"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: While parsing config: yaml: line ", 0), 0u) << r.err;
  // `help` alone needs no configuration.
  EXPECT_EQ(Zel({"--help"}).exit_code, 0);
}

}  // namespace
