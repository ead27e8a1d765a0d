// The files zel writes, under hostile use: links planted in a cloned
// repository, runs at the same time, names its own reader would choke on,
// a signal in the middle of a write, and the shells' file completion.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "tests/background_process.h"
#include "tests/e2e/api_routes.h"
#include "tests/e2e/command_helpers.h"
#include "tests/e2e/local_tools_fixture.h"
#include "tests/terminal_process.h"

namespace platform_e2e {
namespace hostile_files {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The names in `dir` that look like the tool's temporary files.
std::vector<std::string> TemporaryFiles(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (Contains(name, ".tmp-")) found.push_back(name);
  }
  return found;
}

class GeneratedFilesE2e : public RoutedE2e {
 protected:
  // A file of the user's outside the working folder, and a link to it at
  // `link` in the working folder, as a cloned repository could hold.
  std::string PlantLink(const std::string& link, const std::string& victim_text) {
    std::string victim = home_.Root() + "/victims/" + std::to_string(++victims_);
    EXPECT_TRUE(home_.WriteFile(victim, victim_text));
    fs::path at = home_.Work() + "/" + link;
    fs::create_directories(at.parent_path());
    fs::create_symlink(victim, at);
    return victim;
  }
  int victims_ = 0;
};

TEST_F(GeneratedFilesE2e, GeneratedFilesAreNeverWrittenThroughALink) {
  OnCanned("GET /media/download/zel.yaml", Canned::Text("200 OK", "text/plain", "appName: s\n"));
  OnCanned("GET /media/download/gitlab-ci.yaml", Canned::Text("200 OK", "text/plain", "ci: 1\n"));
  OnCanned("GET /media/download-templates/zel.lambda.yaml",
           Canned::Text("200 OK", "text/plain", "spec:\n  appName: sample\n"));
  On("GET /argo-workflows/list", R"({"workflows":[{"name":"grafana","short":"g"}]})");
  OnCanned("GET /media/download/workflows/grafana.yaml",
           Canned::Text("200 OK", "text/plain", "metadata:\n  name: grafana\n"));
  On("POST /serverless/lambda/build-sam-template", R"({"json":"{}","yaml":"Resources: {}\n"})");
  On("POST /argo-workflows/trigger/lambda-deploy", R"({"metadata":{"name":"wf"}})");
  WriteWork("fn.lambda.yaml",
            "kind: lambda\nspec:\n  appName: fn\n  velkoranEnv: prod\n"
            "  imageURI: 123456789012.dkr.ecr.eu-west-1.amazonaws.com/fn:1\n");

  const struct {
    std::vector<std::string> args;
    std::string link;  // the file the command generates
    bool fails;        // a template that cannot be saved does not stop the deploy
  } cases[] = {
      {{"app", "generate-config"}, "zel.yaml", true},
      {{"ci", "generate-config", "gitlab"}, "gitlab-ci.yaml", true},
      {{"container-registry", "generate-config", "-f", "regs.yml"}, "regs.yaml", true},
      {{"tool", "generate-config", "-t", "elk"}, "elk.yaml", true},
      {{"workflow", "list", "--name", "grafana"}, "workflows/grafana.yaml", true},
      {{"app", "lambda", "generate-config"}, "zel.lambda.yaml", true},
      {{"app", "lambda", "deploy", "-f", "fn.lambda.yaml"}, "fn.yaml", false},
      {{"completion", "bash", "-f", "zel.bash"}, "zel.bash", true},
      {{"docs", "-d", "."}, "./zel.md", true},
  };
  for (const auto& c : cases) {
    const std::string victim = PlantLink(c.link, "the user's own\n");
    auto r = Zel(c.args);
    if (c.fails) {
      EXPECT_EQ(r.exit_code, 1) << c.link << "\n" << r.err;
    }
    EXPECT_TRUE(Contains(
        r.err, "refusing to write " + c.link + ": it is a symbolic link (to " + victim + ")"))
        << c.link << "\n"
        << r.err;
    EXPECT_EQ(home_.ReadFile(victim), "the user's own\n") << c.link;
    EXPECT_TRUE(fs::is_symlink(home_.Work() + "/" + c.link)) << c.link;
  }
  EXPECT_EQ(TemporaryFiles(home_.Root()), std::vector<std::string>{});

  // A linked folder on the way is refused too, at any depth, and no folder
  // is made through one.
  const std::string folder = home_.Root() + "/victim-folder";
  fs::create_directories(folder);
  fs::remove_all(home_.Work() + "/workflows");
  fs::create_directory_symlink(folder, home_.Work() + "/workflows");
  fs::create_directories(home_.Work() + "/out");
  fs::create_directory_symlink(folder, home_.Work() + "/out/deep");
  const struct {
    std::vector<std::string> args;
    std::string file, link;
  } folders[] = {
      {{"workflow", "list", "--name", "grafana"}, "workflows/grafana.yaml", "workflows"},
      {{"container-registry", "generate-config", "-f", "out/deep/regs.yml"},
       "out/deep/regs.yaml",
       "out/deep"},
      {{"app", "lambda", "generate-config", "-f", "workflows/new/fn.yaml"},
       "workflows/new/fn.yaml",
       "workflows"},
  };
  for (const auto& c : folders) {
    auto r = Zel(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.file << "\n" << r.err;
    EXPECT_TRUE(Contains(r.err, "refusing to write " + c.file + ": " + c.link +
                                    " is a symbolic link (to " + folder + ")"))
        << c.file << "\n"
        << r.err;
  }
  EXPECT_TRUE(fs::is_empty(folder));

  // The working folder itself may be reached through a link.
  fs::remove(home_.Work() + "/workflows");
  const std::string alias = home_.Root() + "/alias";
  fs::create_directory_symlink(home_.Work(), alias);
  std::vector<std::string> argv = {binary_, "workflow", "list", "--name", "grafana"};
  for (const auto& f : Flags()) argv.push_back(f);
  auto listed = testfixtures::RunProcess(argv, Env(), {std::nullopt, alias});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(home_.ReadFile(home_.Work() + "/workflows/grafana.yaml"),
            "metadata:\n  name: grafana\n");

  // A FIFO (like a device) named as the output is written in place, not
  // replaced by a regular file.
  const std::string fifo = home_.Work() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto r = Zel({"app", "lambda", "generate-config", "-f", "pipe"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  char buf[256] = {};
  ssize_t n = ::read(reader, buf, sizeof buf);
  ::close(reader);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "spec:\n  appName: sample\n");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// Whether the process `pid` has a file of `dir` open that is still being
// written: one without a name yet, or one under a temporary name.
bool WritingInto(pid_t pid, const std::string& dir) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.rfind(dir + "/", 0) != 0) continue;
    if (Contains(target, ".tmp-") || Contains(target, "(deleted)")) return true;
  }
  return false;
}

// Waits until `pid` writes into `dir` (false after a minute).
bool WaitUntilWritingInto(pid_t pid, const std::string& dir) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (WritingInto(pid, dir)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A signal while a large download is being written, SIGKILL included: the
// process ends by the signal and leaves no copy of the content behind; the
// next run writes the file whole, with the mode a new file gets.
TEST_F(GeneratedFilesE2e, ASignalDuringAWriteLeavesNoTemporaryFile) {
  OnCanned("GET /media/download/zel.yaml",
           Canned::Text("200 OK", "text/plain", std::string(64 << 20, 'x')));
  std::vector<std::string> argv = {binary_, "app", "generate-config"};
  for (const auto& f : Flags()) argv.push_back(f);
  for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    testfixtures::BackgroundProcess zel(
        argv, Env(), {.working_dir = home_.Work(), .output_file = home_.Root() + "/zel.log"});
    ASSERT_TRUE(zel.started()) << zel.error();
    ASSERT_TRUE(WaitUntilWritingInto(zel.pid(), home_.Work()));
    zel.Signal(sig);
    EXPECT_EQ(zel.Wait(std::chrono::seconds(30)), 128 + sig);
    EXPECT_EQ(TemporaryFiles(home_.Work()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(home_.Work() + "/zel.yaml"));
  }
  OnCanned("GET /media/download/zel.yaml", Canned::Text("200 OK", "text/plain", "appName: a\n"));
  auto r = Zel({"app", "generate-config"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(home_.ReadFile(home_.Work() + "/zel.yaml"), "appName: a\n");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(ModeOf(home_.Work() + "/zel.yaml"), static_cast<int>(0644 & ~mask));
  EXPECT_EQ(TemporaryFiles(home_.Work()), std::vector<std::string>{});
}

// Temporary files of the tool that a killed write left behind (where the file
// system cannot write without a name; planted here) are removed by the next
// write of their file once they are stale. Fresh ones, those of another file
// (`context` writes "config.yaml" only), names of another form and what is not
// a plain file stay; the files keep their modes.
TEST_F(GeneratedFilesE2e, TheNextWriteRemovesStaleTemporaryFiles) {
  const std::string folder = home_.Home() + "/.velkoran";
  ASSERT_EQ(::chmod((folder + "/config.yaml").c_str(), 0640), 0);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  auto plant = [&](const std::string& name, bool stale) {
    ASSERT_TRUE(home_.WriteFile(folder + "/" + name, "secret: s\n"));
    if (stale) fs::last_write_time(folder + "/" + name, old);
  };
  // Between them the removed names hold the first and last letter and digit.
  const std::vector<std::string> removed = {".config.yaml.tmp-Ab12Cd", ".config.yaml.tmp-zZ9yY8",
                                            ".config.yaml.tmp-a0Aa0z"};
  for (const auto& name : removed) plant(name, true);
  std::vector<std::string> kept = {".config.yaml.tmp-Fresh1", ".config.yaml.tmp-toolong",
                                   "config.yaml.tmp-Ab12Cd", ".config.yaml.tmp-Ab-2Cd",
                                   ".tmp-Ab12Cd", ".credentials.yaml.tmp-zZ9yY8",
                                   // Other files' temporaries of the same name length.
                                   ".gonfig.yaml.tmp-Ab12Cd", ".config.yamk.tmp-Ab12Cd"};
  // The characters just outside the letters and digits.
  for (char c : std::string("@[`{:")) kept.push_back(".config.yaml.tmp-Ab12C" + std::string(1, c));
  plant(kept[0], false);
  for (std::size_t i = 1; i < kept.size(); ++i) plant(kept[i], true);
  fs::create_directory(folder + "/.dir.tmp-Ab12Cd");
  fs::create_symlink(folder + "/config.yaml", folder + "/.link.tmp-Ab12Cd");

  auto r = Zel({"context", "-e", "prod", "-r", "eu-west-1"}, {}, /*with_flags=*/false);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(folder + "/" + name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
  EXPECT_TRUE(fs::is_directory(folder + "/.dir.tmp-Ab12Cd"));
  EXPECT_TRUE(fs::is_symlink(folder + "/.link.tmp-Ab12Cd"));
  EXPECT_EQ(ModeOf(folder + "/config.yaml"), 0640);
  EXPECT_TRUE(
      Contains(home_.ReadFile(folder + "/config.yaml").value_or(""), "environment-name: prod"));
}

// Names that the tool's own reader (or any YAML reader) would not take back
// are refused before "config.yaml" or "credentials.yaml" is replaced, so
// every later command still starts.
TEST_F(GeneratedFilesE2e, ConfigurationThatWouldNotReadBackIsRefused) {
  const std::string folder = home_.Home() + "/.velkoran/";
  ASSERT_TRUE(
      home_.WriteFile(folder + "credentials.yaml", "default:\n    key: k\n    secret: s\n"));
  const struct {
    std::vector<std::string> args;
    std::string file;
    std::string reason;
  } cases[] = {
      {{"context", "-e", "pr\xff\xfe", "-r", "eu-west-1"},
       "config.yaml",
       "a name or value is not UTF-8 text"},
      {{"configure", "--key", "k\xc3", "--secret", "s2"},
       "credentials.yaml",
       "a name or value is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    const auto config = home_.ReadFile(folder + "config.yaml");
    const auto credentials = home_.ReadFile(folder + "credentials.yaml");
    auto r = Zel(c.args, {}, /*with_flags=*/false);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "Error: refusing to write " + folder + c.file + ": " + c.reason))
        << r.err;
    EXPECT_EQ(home_.ReadFile(folder + "config.yaml"), config) << c.file;
    EXPECT_EQ(home_.ReadFile(folder + "credentials.yaml"), credentials) << c.file;
    auto version = Zel({"version"}, {}, false);
    EXPECT_EQ(version.exit_code, 0) << version.err;
  }
}

// `configure set` refuses a default profile that the later commands could not
// write an entry for, with their own error, so that no later run is stopped;
// a name just within the bounds passes here and later.
TEST_F(GeneratedFilesE2e, ConfigureSetRefusesAProfileLaterCommandsWouldRefuse) {
  const std::string folder = home_.Home() + "/.velkoran/";
  const std::string fresh = home_.ReadFile(folder + "config.yaml").value_or("");
  // Room left in the file (of 1 MiB) by another key, around the 1,000 bytes
  // of the name once more with its entry.
  const std::size_t room = (1 << 20) - fresh.size() - 1100;
  const struct {
    std::string name;
    std::size_t filler;  // bytes of another key already in "config.yaml"
    std::string reason;  // empty: the name passes
  } cases[] = {
      {std::string(1024, 'p'), 0, ""},
      {std::string(1025, 'p'), 0, ""},  // past what a key takes without "? "
      // Fits once as the default profile, not twice with its entry.
      {std::string(1000, 'q'), room - 500, "the new content would be larger than 1048576 bytes"},
      {std::string(1000, 'q'), room - 1600, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.name.size()) + " with " + std::to_string(c.filler));
    const std::string before = fresh + "filler: " + std::string(c.filler, 'f') + "\n";
    WriteConfig(before);
    auto r = Zel({"configure", "set", "profile=" + c.name}, {}, /*with_flags=*/false);
    if (c.reason.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      auto later = Zel({"context", "-e", "prod", "-r", "eu-west-1"}, {}, false);
      EXPECT_EQ(later.exit_code, 0) << later.err.substr(0, 300);
      continue;
    }
    EXPECT_EQ(r.exit_code, 1);
    const std::string error = "Error: refusing to write " + folder + "config.yaml: " + c.reason;
    EXPECT_TRUE(Contains(r.err, error)) << r.err.substr(0, 300);
    EXPECT_EQ(home_.ReadFile(folder + "config.yaml"), before);
    // The error is the one `context` would give with the name stored.
    WriteConfig(before + "profile: " + c.name + "\n");
    auto later = Zel({"context", "-e", "prod", "-r", "eu-west-1"}, {}, false);
    EXPECT_EQ(later.exit_code, 1);
    EXPECT_TRUE(Contains(later.err, error)) << later.err.substr(0, 300);
  }
}

// Every YAML file the tool writes quotes, with escapes, the characters a
// YAML 1.1 reader takes as line breaks or refuses: PyYAML reads them back as
// they were given.
TEST_F(GeneratedFilesE2e, WrittenYamlReadsBackInAYaml11Reader) {
  const std::string name = "dev\xe2\x80\xa8x";              // U+2028
  const std::string region = "eu\xe2\x80\xa9west\xc2\x85";  // U+2029, U+0085
  const std::string token =
      "tok\xc2\x85"
      "en\xe2\x80\xa8";
  auto r = Zel({"context", "-e", name, "-r", region}, {}, /*with_flags=*/false);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = Zel({"container-registry", "generate-config", "-f", "cr.yaml", "-a", token, "-n", name}, {},
          false);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // PyYAML reads each file; its JSON form is compared.
  auto read = [&](const std::string& path) {
    auto py = testfixtures::RunProcess(
        {"python3", "-c",
         "import json, sys, yaml\n"
         "print(json.dumps(yaml.safe_load(open(sys.argv[1], encoding='utf-8')), default=str))",
         path},
        Env());
    EXPECT_EQ(py.exit_code, 0) << py.err;
    return py.exit_code == 0 ? nlohmann::json::parse(py.out) : nlohmann::json();
  };
  nlohmann::json config = read(home_.Home() + "/.velkoran/config.yaml");
  EXPECT_EQ(config["profiles"]["default"]["environment-name"], name) << config.dump();
  EXPECT_EQ(config["profiles"]["default"]["region"], region) << config.dump();
  nlohmann::json cr = read(home_.Work() + "/cr.yaml");
  EXPECT_EQ(cr["spec"]["container-registry"]["accessToken"], token) << cr.dump();
  EXPECT_EQ(cr["spec"]["container-registry"]["username"], name) << cr.dump();
}

// The file flags of `workflow create` and of the container-registry
// commands offer folders and files ending in yaml or yml, in bash, zsh and
// fish, as generated by the built zel.
TEST_F(GeneratedFilesE2e, FileFlagsCompleteYamlFilesInEveryShell) {
  const std::string dir = home_.Work() + "/samples";
  fs::create_directories(dir + "/sub");
  for (const char* name : {"a.yaml", "b.yml", "c.json"})
    WriteWork(std::string("samples/") + name, "");
  for (const char* shell : {"bash", "zsh", "fish"}) {
    auto r = Zel({"completion", shell, "-f", std::string("zel.") + shell}, {}, false);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  const std::string script = home_.Work() + "/zel.";
  const std::vector<std::string> lines = {
      "zel workflow create -f", "zel container-registry create -f",
      "zel container-registry delete --file", "zel container-registry generate-config -f"};
  auto run = [&](const std::vector<std::string>& argv) {
    return testfixtures::RunProcess(argv, Env(), {std::nullopt, dir}).out;
  };
  for (const std::string& line : lines) {
    EXPECT_EQ(run({"bash", "-c",
                   "source " + script + "bash; COMP_WORDS=(" + line +
                       " ''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _zel; "
                       "echo \"${COMPREPLY[*]}\""}),
              "sub a.yaml b.yml\n")
        << line;
    // zsh hands the endings to its file completer; the stand-in expands them.
    EXPECT_EQ(run({"zsh", "-c",
                   "source " + script +
                       "zsh 2>/dev/null; _files() { [[ $1 == -g ]] && print -l -- ${~2}(N) }; "
                       "words=(" +
                       line + " ''); CURRENT=${#words}; _zel"}),
              "a.yaml\nb.yml\n")
        << line;
    std::string fish =
        run({"fish", "-c", "source " + script + "fish; complete -C '" + line + " '"});
    EXPECT_EQ(std::regex_replace(fish, std::regex("\t[^\n]*"), ""), "a.yaml\nb.yml\nsub/\n")
        << line;
  }
}

class ToolFilesE2e : public LocalToolsE2e {};

// A cloned repository with devspace.yaml linked to the kubeconfig and
// pre_deploy_script.sh linked to the shell's start file: neither is touched.
TEST_F(ToolFilesE2e, DevspaceInitWritesThroughNoLink) {
  ValuesFile("velkoran:\n  serviceType: backend\n");
  const std::string kube = home_.Root() + "/kube-config";
  const std::string bashrc = home_.Root() + "/bashrc";
  ASSERT_TRUE(home_.WriteFile(kube, "apiVersion: v1\nkind: Config\n"));
  ASSERT_TRUE(home_.WriteFile(bashrc, "alias ll='ls -l'\n"));
  const struct {
    std::string link;
    std::string victim;
  } cases[] = {{"devspace.yaml", kube}, {"pre_deploy_script.sh", bashrc}};
  for (const auto& c : cases) {
    fs::remove(home_.Work() + "/devspace.yaml");
    fs::create_symlink(c.victim, home_.Work() + "/" + c.link);
    auto r = Run({"devspace-init", "--env", "Dev", "--cluster", "Main", "--app", "Web"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(Contains(
        r.err, "refusing to write ./" + c.link + ": it is a symbolic link (to " + c.victim + ")"))
        << r.err;
    EXPECT_TRUE(
        Contains(r.err, "Error: failed to initialize devspace  [profile:zel-Acme-Dev-Main-Web]\n"))
        << r.err;
    EXPECT_TRUE(fs::is_symlink(home_.Work() + "/" + c.link));
    fs::remove(home_.Work() + "/" + c.link);
  }
  EXPECT_EQ(home_.ReadFile(kube), "apiVersion: v1\nkind: Config\n");
  EXPECT_EQ(home_.ReadFile(bashrc), "alias ll='ls -l'\n");
  EXPECT_EQ(ModeOf(bashrc) & 0111, 0);
  EXPECT_EQ(Recorded("devspace"), "");
}

// Runs at the same time take turns at the AWS CLI's files: the
// organisation's profile stands once, and the AWS CLI still reads it and the
// user's own profile.
TEST_F(ToolFilesE2e, ParallelAwsCliProfilesAreAllKept) {
  // While another run holds the tool's folder, `aws` is not started.
  const std::string real_aws = Which("aws");
  Script("aws",
         "printf '%s\\n' \"$*\" >> \"" + Records() + "/aws\"\nexec \"" + real_aws + "\" \"$@\"\n");
  int held = ::open((home_.Home() + "/.velkoran").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto waiting = std::async(std::launch::async, [this] { return Run({"configure", "aws-cli"}); });
  // Released before the run is waited for, whatever fails below.
  struct Release {
    int& fd;
    ~Release() {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  } release{held};
  const std::string creds = "/api/v1/cloud/integrations/-/temporary-credentials";
  for (int i = 0; i < 600 && ApiCalls(creds) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(ApiCalls(creds), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Recorded("aws"), "");
  ::close(held);
  held = -1;
  auto first = waiting.get();
  EXPECT_EQ(first.exit_code, 0) << first.err;
  const std::string ran = Recorded("aws");
  EXPECT_EQ(std::count(ran.begin(), ran.end(), '\n'), 4) << ran;

  auto mine =
      Program({Which("aws"), "configure", "set", "aws_access_key_id", "MINE", "--profile", "mine"});
  ASSERT_EQ(mine.exit_code, 0) << mine.err;
  constexpr int kRuns = 4;
  std::vector<std::future<testfixtures::ProcessResult>> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(std::async(std::launch::async, [this] {
      return Run({"configure", "aws-cli"});
    }));
  }
  for (auto& run : runs) {
    auto r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  const std::string credentials = home_.ReadFile(home_.Root() + "/aws-credentials").value_or("");
  std::size_t sections = 0;
  for (std::size_t at = credentials.find("[ZEL-ACME]"); at != std::string::npos;
       at = credentials.find("[ZEL-ACME]", at + 1)) {
    ++sections;
  }
  EXPECT_EQ(sections, 1u) << credentials;
  EXPECT_EQ(AwsGet("aws_access_key_id", "ZEL-ACME"), kAccessKey) << credentials;
  EXPECT_EQ(AwsGet("aws_access_key_id", "mine"), "MINE") << credentials;
}

// SIGINT or SIGTERM while `configure aws-cli` runs a slow `aws`: the running
// `aws` is ended before zel is (and so before zel's folder lock goes), and no
// later setting starts; nothing is written to the profile after zel exits.
TEST_F(ToolFilesE2e, ASignalEndsTheRunningProgramBeforeTheTool) {
  Script("aws", "echo \"start $3\" >> \"" + Records() + "/aws\"\nsleep 2\necho \"done $3\" >> \"" +
                    Records() + "/aws\"\n");
  std::vector<std::string> argv = {binary_, "configure", "aws-cli"};
  for (const auto& f : Flags()) argv.push_back(f);
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    fs::remove(Records() + "/aws");
    testfixtures::BackgroundProcess zel(
        argv, Env(ToolEnv()), {.working_dir = home_.Work(), .output_file = home_.Root() + "/log"});
    ASSERT_TRUE(zel.started()) << zel.error();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Contains(Recorded("aws"), "start aws_access_key_id") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(Contains(Recorded("aws"), "start aws_access_key_id"));
    zel.Signal(sig);
    EXPECT_EQ(zel.Wait(std::chrono::seconds(15)), 128 + sig);
    const std::string at_exit = Recorded("aws");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(Recorded("aws"), at_exit);
    EXPECT_FALSE(Contains(at_exit, "aws_secret_access_key")) << at_exit;
  }
}

// Twenty runs of devspace-init for twenty applications at the same time:
// devspace.yaml ends with all twenty profiles.
TEST_F(ToolFilesE2e, ParallelDevspaceInitsKeepEveryProfile) {
  constexpr int kRuns = 20;
  for (int i = 0; i < kRuns; ++i) {
    ASSERT_TRUE(home_.WriteFile(home_.Work() + "/.zel/velkoran-Dev-A" + std::to_string(i) + ".yaml",
                                "velkoran:\n  serviceType: backend\n"));
  }
  // Without `aws` each run stops right after writing its profile.
  const std::string path = OnlyPrograms({"chmod"});
  std::vector<std::future<testfixtures::ProcessResult>> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(std::async(std::launch::async, [this, i, path] {
      return Run(
          {"devspace-init", "--env", "Dev", "--cluster", "Main", "--app", "A" + std::to_string(i)},
          {{"PATH", path}});
    }));
  }
  for (auto& run : runs) {
    auto r = run.get();
    EXPECT_TRUE(Contains(r.err, "Devspace intialized successfully")) << r.err;
  }
  const std::string yaml = home_.ReadFile(home_.Work() + "/devspace.yaml").value_or("");
  for (int i = 0; i < kRuns; ++i) {
    const std::string name = "name: zel-Acme-Dev-Main-A" + std::to_string(i) + "\n";
    EXPECT_TRUE(Contains(yaml, name)) << name;
  }
  EXPECT_EQ(TemporaryFiles(home_.Work()), std::vector<std::string>{});
}

}  // namespace
}  // namespace hostile_files
}  // namespace platform_e2e
