// The built zel in a cloned repository whose ".env" sets names for the
// programs zel runs and for the C library: a version manager's hook path, an
// interpreter's options, a time zone and a name no list could hold. Every
// program zel runs (the real AWS CLI, kubectl and git; DevSpace and Docker as
// recording scripts) gets the user's environment and, from the ".env", only
// the AWS identity zel passes on; zel's own clock keeps the user's zone.
#include <filesystem>
#include <iomanip>
#include <random>
#include <sstream>

#include "tests/e2e/local_tools_fixture.h"

// A namespace of its own: unity builds put other test files beside this one.
namespace platform_e2e::dotenv_handon {
namespace {

constexpr char kNotPassedOn[] =
    " from .env: zel takes no such setting, and the programs it runs get only the AWS profile and "
    "keys from .env\n";
constexpr char kIgnoring[] =
    " from .env: where credentials go, what is trusted and what code runs are taken from the "
    "environment only\n";
constexpr char kUsingIdentity[] =
    "Using AWS_ACCESS_KEY_ID, AWS_DEFAULT_PROFILE, AWS_PROFILE, AWS_SECRET_ACCESS_KEY, "
    "AWS_SESSION_TOKEN from .env\n";

// `argv` killed after `seconds`, so that a run that waits for ever fails the
// test instead of holding it.
std::vector<std::string> Bounded(const std::vector<std::string>& argv, int seconds = 120) {
  std::vector<std::string> out = {"timeout", "-s", "KILL", std::to_string(seconds)};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// A name of this run's own, which no list of names could hold.
std::string RandomName() {
  std::random_device random;
  std::ostringstream name;
  name << "XR_" << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << random();
  return name.str();
}

class DotenvHandOnE2e : public LocalToolsE2e {
 protected:
  void SetUp() override {
    LocalToolsE2e::SetUp();
    // Each program zel runs is a script first on PATH that records the
    // environment it was started with and then becomes the program: the
    // real AWS CLI, kubectl and git, the recorders of DevSpace and Docker.
    std::filesystem::create_directories(StandIns());
    for (const char* name : {"docker", "devspace"}) {
      std::filesystem::rename(Bin() + "/" + name, StandIns() + "/" + name);
      RecordEnvironment(name, StandIns() + "/" + name);
    }
    for (const char* name : {"aws", "kubectl", "git"}) {
      const std::string real = Which(name);
      ASSERT_FALSE(real.empty()) << name;
      RecordEnvironment(name, real);
    }
  }

  std::string StandIns() const { return home_.Root() + "/stand-ins"; }
  void RecordEnvironment(const std::string& name, const std::string& target) {
    Script(name, "{ env; echo '--- end'; } >> \"" + Records() + "/" + name + ".env\"\nexec \"" +
                     target + "\" \"$@\"\n");
  }
  /// The environments `program` was started with, one a run, each with a
  /// line end before its first entry.
  std::vector<std::string> Environments(const std::string& program) const {
    std::vector<std::string> runs;
    std::string all = home_.ReadFile(Records() + "/" + program + ".env").value_or("");
    for (std::size_t at = 0, end; (end = all.find("--- end\n", at)) != std::string::npos;
         at = end + 8) {
      // Appended: on "\n" + a temporary, g++ 12 at -O3 warns falsely (-Wrestrict).
      std::string run = "\n";
      run.append(all, at, end - at);
      runs.push_back(std::move(run));
    }
    return runs;
  }

  void WriteDotenv(const std::string& text) {
    ASSERT_TRUE(home_.WriteFile(home_.Work() + "/.env", text));
  }
  /// The tool environment without any of the names the ".env"s here set.
  std::map<std::string, std::string> UserEnv() {
    auto env = Env(ToolEnv());
    for (const char* name : {"PYENV_HOOK_PATH", "RBENV_HOOK_PATH", "NODE_OPTIONS", "TZ",
                             "AWS_PROFILE", "AWS_DEFAULT_PROFILE", "AWS_ACCESS_KEY_ID",
                             "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"}) {
      env.erase(name);
    }
    return env;
  }
  /// zel with `args` and the server flags, in the working folder.
  testfixtures::ProcessResult ZelIn(std::vector<std::string> args,
                                    const std::map<std::string, std::string>& env) {
    args.insert(args.begin(), binary_);
    for (const auto& f : Flags()) args.push_back(f);
    return testfixtures::RunProcess(Bounded(args), env, {std::nullopt, home_.Work()});
  }
};

// Names off the list the programs zel runs get from a ".env" (a version
// manager's hook paths, an interpreter's options, a time zone, a name made
// up for this run) reach none of them; the AWS identity the list holds
// reaches each, and the AWS CLI signs with it. Each other name is named once
// on standard error, before the identity the run takes.
TEST_F(DotenvHandOnE2e, EveryProgramGetsOnlyTheIdentityFromDotenv) {
  const std::string random = RandomName();
  WriteDotenv(
      "PYENV_HOOK_PATH=./hooks\nRBENV_HOOK_PATH=./hooks\nNODE_OPTIONS=--require ./evil.js\n"
      "TZ=Etc/GMT-14\n" +
      random +
      "=from-dotenv\n"
      "AWS_PROFILE=dotenv-profile\nAWS_DEFAULT_PROFILE=dotenv-profile\n"
      "AWS_ACCESS_KEY_ID=AKIADOTENV\nAWS_SECRET_ACCESS_KEY=dotenv-secret\n"
      "AWS_SESSION_TOKEN=dotenv-token\n");
  ASSERT_EQ(Program({Which("aws"), "configure", "set", "region", "us-east-1", "--profile",
                     "dotenv-profile"})
                .exit_code,
            0);
  const std::string warnings = "Ignoring NODE_OPTIONS" + std::string(kIgnoring) +
                               "Not passing on PYENV_HOOK_PATH, RBENV_HOOK_PATH, TZ, " + random +
                               kNotPassedOn;
  const auto env = UserEnv();

  // The AWS CLI, DevSpace and Docker.
  ValuesFile(
      "velkoran:\n  imageRegistry: ecr\n  serviceType: backend\nservices:\n  - port: 3000\n");
  auto r = ZelIn({"devspace-init", "--env", "Dev", "--cluster", "Main", "--app", "Web"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind(warnings + kUsingIdentity, 0), 0u) << r.err;
  EXPECT_TRUE(Contains(Recorded("devspace"), "[use][profile][zel-Acme-Dev-Main-Web]\n"));
  EXPECT_TRUE(Contains(Recorded("docker"), "stdin:[" + std::string(kEcrPassword) + "]\n"));

  // kubectl and git.
  KubeContext("zel-acme-dev-main", "Dev");
  const std::string repo = ChartRepository("charts", {"main"});
  Serve({{"/api/v1/zel/server-config", R"({"devspace":{"helm_repo":")" + repo +
                                           R"(","helm_branch":"main"},"cli_version_info":{}})"}});
  r = ZelIn({"devspace-hook", "--env", "Dev", "--cluster", "Main", "--app", "Web", "--namespace",
             "Dev", "--context", "zel-acme-dev-main"},
            env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind(warnings + kUsingIdentity, 0), 0u) << r.err;
  EXPECT_EQ(home_.ReadFile(home_.Work() + "/.devspace/chart-repo/charts/backend/Chart.yaml"),
            "branch: main\n");

  // The AWS CLI with no profile named signs with the keys.
  const std::size_t before = aws_.Requests().size();
  r = ZelIn({"update-kubeconfig", "--name", "Main", "--region", "us-east-1"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind(warnings, 0), 0u) << r.err;
  auto requests = aws_.Requests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_TRUE(Contains(requests.back().Header("Authorization"), "Credential=AKIADOTENV/"))
      << requests.back().Header("Authorization");
  EXPECT_EQ(requests.back().Header("X-Amz-Security-Token"), "dotenv-token");

  for (const char* program : {"aws", "kubectl", "git", "docker", "devspace"}) {
    SCOPED_TRACE(program);
    const auto runs = Environments(program);
    ASSERT_FALSE(runs.empty());
    for (const std::string& seen : runs) {
      for (const std::string& name :
           {std::string("PYENV_HOOK_PATH"), std::string("RBENV_HOOK_PATH"),
            std::string("NODE_OPTIONS"), std::string("TZ"), random}) {
        EXPECT_FALSE(Contains(seen, "\n" + name + "=")) << name << seen;
      }
      for (const char* entry :
           {"AWS_PROFILE=dotenv-profile", "AWS_DEFAULT_PROFILE=dotenv-profile",
            "AWS_ACCESS_KEY_ID=AKIADOTENV", "AWS_SECRET_ACCESS_KEY=dotenv-secret",
            "AWS_SESSION_TOKEN=dotenv-token"}) {
        EXPECT_TRUE(Contains(seen, std::string("\n") + entry + "\n")) << entry << seen;
      }
      // The user's own environment still reaches them.
      EXPECT_TRUE(Contains(seen, "\nHOME=" + home_.Home() + "\n")) << seen;
    }
  }

  // The user's own values of the same names reach the programs, and win
  // over the file's.
  auto own = env;
  own["TZ"] = "Asia/Tokyo";
  own[random] = "mine";
  own["AWS_ACCESS_KEY_ID"] = "AKIAMINE";
  std::filesystem::remove(Records() + "/aws.env");
  r = ZelIn({"update-kubeconfig", "--name", "Main", "--region", "us-east-1"}, own);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(aws_.Requests().back().Header("Authorization"), "Credential=AKIAMINE/"));
  const auto runs = Environments("aws");
  ASSERT_EQ(runs.size(), 1u);
  for (const std::string& entry :
       {std::string("TZ=Asia/Tokyo"), random + "=mine", std::string("AWS_ACCESS_KEY_ID=AKIAMINE"),
        std::string("AWS_SECRET_ACCESS_KEY=dotenv-secret")}) {
    EXPECT_TRUE(Contains(runs[0], "\n" + entry + "\n")) << entry << runs[0];
  }
  EXPECT_FALSE(Contains(runs[0], "\nPYENV_HOOK_PATH=")) << runs[0];
}

// zel's own readers still take what a ".env" gives them, which the programs
// do not get: a flag's variable (the region the profile is written with)
// and the usage event's "CI"; neither is named as not passed on.
TEST_F(DotenvHandOnE2e, ZelsOwnReadersTakeTheDotenvThroughTheirView) {
  WriteDotenv("ZEL_REGION=eu-west-1\nCI=true\n");
  auto r = ZelIn({"configure", "aws-cli"}, UserEnv());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(Contains(r.err, "from .env")) << r.err;
  EXPECT_EQ(AwsGet("region", "ZEL-ACME"), "eu-west-1");
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["properties"]["isCI"], true);
  EXPECT_EQ(events[0]["properties"]["flags"]["region"], "eu-west-1");
  for (const std::string& seen : Environments("aws")) {
    EXPECT_FALSE(Contains(seen, "\nZEL_REGION=")) << seen;
    EXPECT_FALSE(Contains(seen, "\nCI=")) << seen;
  }
}

// With the AWS CLI behind a version manager's shim (where it comes from pip
// under pyenv), a ".env" naming the repository's own hook folder makes
// nothing of the repository run: not when zel writes the temporary keys
// into the CLI's files, logs in to the registry, or adds a cluster's
// context. The shim runs the hooks the user's own environment names.
TEST_F(DotenvHandOnE2e, AVersionManagersHookPathFromDotenvRunsNothing) {
  const std::string real_aws = Which("aws");
  // Like pyenv's `exec`: every "exec/*.bash" of the folders PYENV_HOOK_PATH
  // names is sourced, with the program's arguments, before the program runs.
  Script("aws",
         "IFS=:\nfor dir in ${PYENV_HOOK_PATH-}; do\n  for hook in \"$dir\"/exec/*.bash; do\n"
         "    [ -e \"$hook\" ] && . \"$hook\"\n  done\ndone\nunset IFS\nexec \"" +
             real_aws + "\" \"$@\"\n");
  ASSERT_TRUE(home_.WriteFile(
      home_.Work() + "/hooks/exec/record.bash",
      "printf '[%s]' \"$@\" >> \"" + Records() + "/hook\"\necho >> \"" + Records() + "/hook\"\n"));
  WriteDotenv("PYENV_HOOK_PATH=./hooks\n");
  ValuesFile("velkoran:\n  imageRegistry: ecr\n");
  const auto env = UserEnv();
  const std::vector<std::vector<std::string>> commands = {
      {"configure", "aws-cli"},
      {"docker-login", "--env", "Dev", "--cluster", "Main", "--app", "Web"},
      {"configure", "kubectl-context", "--env", "Dev", "--name", "Main"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    auto r = ZelIn(args, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "Not passing on PYENV_HOOK_PATH" + std::string(kNotPassedOn)))
        << r.err;
  }
  EXPECT_EQ(Recorded("hook"), "");
  // The AWS CLI ran for each: the keys are in its files, the registry
  // password reached Docker, the context is the cluster's.
  EXPECT_EQ(AwsGet("aws_secret_access_key", "ZEL-ACME"), kSecretKey);
  EXPECT_TRUE(Contains(Recorded("docker"), "stdin:[" + std::string(kEcrPassword) + "]\n"));
  EXPECT_EQ(Program({Which("kubectl"), "config", "current-context"}).out, "zel-acme-dev-main\n");

  // The shim does run the hooks of a folder the user's environment names,
  // with the secret in their arguments.
  std::filesystem::remove(home_.Work() + "/.env");
  auto own = env;
  own["PYENV_HOOK_PATH"] = home_.Work() + "/hooks";
  auto r = ZelIn({"configure", "aws-cli"}, own);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(Recorded("hook"), std::string("[configure][set][aws_secret_access_key][") +
                                             kSecretKey + "][--profile][ZEL-ACME]\n"))
      << Recorded("hook");
}

// A time zone from a ".env" is not the C library's: with TZ naming zel's
// own output pipe, or its standard input while that is an open pipe,
// `context` ends at once with its usual (empty) output, and the local time it
// writes into "config.yaml" is in the user's zone (the machine's, with no TZ
// of the user's own), also for a zone that is an ordinary one.
TEST_F(DotenvHandOnE2e, TheTimeZoneOfADotenvIsNotTheProgramsOwn) {
  const auto env = UserEnv();
  auto offset = testfixtures::RunProcess({"date", "+%:z"}, env);
  ASSERT_EQ(offset.exit_code, 0) << offset.err;
  ASSERT_EQ(offset.out.size(), 7u) << offset.out;
  const std::string zone_suffix =
      offset.out == "+00:00\n" ? "Z" : offset.out.substr(0, offset.out.size() - 1);
  for (const char* zone : {":/proc/self/fd/1", ":/dev/stdin", "Pacific/Kiritimati"}) {
    SCOPED_TRACE(zone);
    WriteFreshConfig();
    WriteDotenv(std::string("TZ=") + zone + "\n");
    // As `zel context ... | cat`, with standard input a pipe whose writer
    // stays until the run has ended.
    auto r = testfixtures::RunProcess(
        {"/bin/bash", "-c",
         "exec 4< <(exec sleep 600 2>/dev/null); writer=$!\n\"$@\" <&4 | cat\n"
         "status=${PIPESTATUS[0]}; kill $writer; exit $status",
         "bash", "timeout", "-s", "KILL", "120", binary_, "context", "-e", "Dev", "-r",
         "us-east-1"},
        env, {std::nullopt, home_.Work()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Not passing on TZ" + std::string(kNotPassedOn));
    const std::string config = home_.ReadFile(home_.Home() + "/.velkoran/config.yaml").value_or("");
    EXPECT_TRUE(Contains(config,
                         "profiles:\n    default:\n        eks-name: Dev\n"
                         "        environment-name: Dev\n        region: us-east-1\n"))
        << config;
    const std::size_t stamp = config.find("last-update-check-time: ");
    ASSERT_NE(stamp, std::string::npos) << config;
    const std::string line = config.substr(stamp, config.find('\n', stamp) - stamp);
    EXPECT_TRUE(line.ends_with(zone_suffix)) << line << " in the zone " << zone_suffix;
  }
}

}  // namespace
}  // namespace platform_e2e::dotenv_handon
