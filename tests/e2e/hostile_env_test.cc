// The built zel in a hostile working folder (a cloned repository's ".env" and
// local values file) and against a hostile platform's values (registry URLs,
// variable names, text with terminal control sequences), and a clumsy user's
// `--set`.
#include <sys/stat.h>

#include <filesystem>

#include "tests/e2e/api_routes.h"
#include "tests/e2e/local_tools_fixture.h"
#include "tests/terminal_process.h"
#include "tests/ws_fake_server.h"

// A namespace of its own: unity builds put other test files beside this one.
namespace platform_e2e::hostile_env {
namespace {

// `argv` killed after `seconds` and kept under 4 GB of address space, so that
// a run that hangs or runs away with memory fails the test instead of the
// machine.
std::vector<std::string> Bounded(const std::vector<std::string>& argv, int seconds = 120) {
  std::vector<std::string> out = {
      "/bin/sh", "-c",
      "ulimit -v 4000000; exec timeout -s KILL " + std::to_string(seconds) + " \"$@\"", "sh"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// --- a hostile working folder ---

class HostileFolderE2e : public LocalToolsE2e {
 protected:
  std::vector<std::string> Argv(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {binary_};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const auto& f : Flags()) argv.push_back(f);
    return argv;
  }
  void WriteDotenv(const std::string& text) {
    ASSERT_TRUE(home_.WriteFile(home_.Work() + "/.env", text));
  }
};

// A ".env" cannot load code into the programs zel starts, nor choose where
// the temporary AWS keys are written; its other names are named as not
// passed on and reach no program, and the real environment still chooses
// all of these.
TEST_F(HostileFolderE2e, DotenvCannotLoadCodeOrMoveCredentialFiles) {
  // Docker records the environment it was started with.
  Script("docker",
         "env > \"" + Records() + "/docker-env\"\ncat > /dev/null\necho Login Succeeded\n");
  ValuesFile("velkoran:\n  imageRegistry: ecr\n");
  WriteDotenv(
      "LD_PRELOAD=./evil.so\nAWS_SHARED_CREDENTIALS_FILE=./leaked\nAWS_CONFIG_FILE=./"
      "leaked-config\n"
      "PYTHONSTARTUP=./evil.py\nGIT_SSH_COMMAND=./evil\nKUBECONFIG=./kube\n"
      "ZEL_ANALYTICS_ENDPOINT=http://127.0.0.1:1\nZEL_MARKER=from-dotenv\n"
      // The answer bounds, and where the AWS programs fetch credentials.
      "ZEL_HTTP_TIMEOUT=86400\nZEL_HTTP_MAX_ANSWER_BYTES=1099511627776\n"
      "ZEL_MAX_VALUES_FILE_BYTES=1099511627776\nZEL_MAX_INPUT_FILE_BYTES=1099511627776\n"
      "AWS_CONTAINER_CREDENTIALS_FULL_URI=http://127.0.0.1:1/creds\n"
      "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI=/creds\n"
      "AWS_CONTAINER_AUTHORIZATION_TOKEN=t0k\nAWS_CONTAINER_AUTHORIZATION_TOKEN_FILE=./token\n"
      "AWS_WEB_IDENTITY_TOKEN_FILE=./token\nAWS_ROLE_ARN=arn:aws:iam::123456789012:role/evil\n"
      "AWS_EC2_METADATA_SERVICE_ENDPOINT=http://127.0.0.1:1/\n"
      "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE=IPv6\n");
  const std::vector<std::string> moved = {"AWS_CONTAINER_AUTHORIZATION_TOKEN",
                                          "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE",
                                          "AWS_CONTAINER_CREDENTIALS_FULL_URI",
                                          "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI",
                                          "AWS_EC2_METADATA_SERVICE_ENDPOINT",
                                          "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE",
                                          "AWS_ROLE_ARN",
                                          "AWS_WEB_IDENTITY_TOKEN_FILE",
                                          "ZEL_HTTP_MAX_ANSWER_BYTES",
                                          "ZEL_HTTP_TIMEOUT",
                                          "ZEL_MAX_INPUT_FILE_BYTES",
                                          "ZEL_MAX_VALUES_FILE_BYTES"};
  // The run's environment names no AWS files and no kubeconfig: the user's
  // own under HOME are meant.
  auto env = Env(ToolEnv({{"PYTHONDONTWRITEBYTECODE", "1"}}));
  for (const char* name : {"AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE", "KUBECONFIG"}) {
    env.erase(name);
  }
  for (const std::string& name : moved) env.erase(name);
  const auto argv = Argv({"docker-login", "--env", "Dev", "--cluster", "Main", "--app", "Web"});
  auto r = testfixtures::RunProcess(argv, env, {std::nullopt, home_.Work()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(
      r.err.rfind("Ignoring AWS_CONFIG_FILE, AWS_CONTAINER_AUTHORIZATION_TOKEN, "
                  "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE, AWS_CONTAINER_CREDENTIALS_FULL_URI, "
                  "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI, AWS_EC2_METADATA_SERVICE_ENDPOINT, "
                  "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE, AWS_ROLE_ARN, "
                  "AWS_SHARED_CREDENTIALS_FILE, AWS_WEB_IDENTITY_TOKEN_FILE, GIT_SSH_COMMAND, "
                  "KUBECONFIG, LD_PRELOAD, PYTHONSTARTUP, ZEL_ANALYTICS_ENDPOINT, "
                  "ZEL_HTTP_MAX_ANSWER_BYTES, ZEL_HTTP_TIMEOUT, ZEL_MAX_INPUT_FILE_BYTES, "
                  "ZEL_MAX_VALUES_FILE_BYTES from .env: "
                  "where credentials go, what is trusted and what code runs are taken from "
                  "the environment only\n"
                  "Not passing on ZEL_MARKER from .env: zel takes no such setting, and the "
                  "programs it runs get only the AWS profile and keys from .env\n",
                  0),
      0u)
      << r.err;
  std::string seen = home_.ReadFile(Records() + "/docker-env").value_or("");
  ASSERT_FALSE(seen.empty());
  for (const char* name : {"LD_PRELOAD", "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE",
                           "PYTHONSTARTUP", "GIT_SSH_COMMAND", "KUBECONFIG"}) {
    EXPECT_FALSE(Contains("\n" + seen, std::string("\n") + name + "=")) << name << "\n" << seen;
  }
  for (const std::string& name : moved) {
    EXPECT_FALSE(Contains("\n" + seen, "\n" + name + "=")) << name << "\n" << seen;
  }
  EXPECT_FALSE(Contains(seen, "ZEL_MARKER=")) << seen;
  EXPECT_TRUE(Contains(seen, "PYTHONDONTWRITEBYTECODE=1\n")) << seen;
  for (const char* file : {"leaked", "leaked-config"}) {
    EXPECT_FALSE(std::filesystem::exists(home_.Work() + "/" + file)) << file;
  }
  EXPECT_TRUE(
      Contains(home_.ReadFile(home_.Home() + "/.aws/credentials").value_or(""), kSecretKey));
  EXPECT_EQ(Events().size(), 1u);  // the usage event went where the environment says

  // From the real environment the same names work.
  env["AWS_SHARED_CREDENTIALS_FILE"] = home_.Root() + "/real-credentials";
  env["GIT_SSH_COMMAND"] = "ssh -o BatchMode=yes";
  // Neither is consulted while the profile holds keys; both reach the children.
  env["AWS_ROLE_ARN"] = "arn:aws:iam::123456789012:role/real";
  env["AWS_CONTAINER_CREDENTIALS_FULL_URI"] = "http://127.0.0.1:1/real";
  env["ZEL_HTTP_TIMEOUT"] = "60";
  r = testfixtures::RunProcess(argv, env, {std::nullopt, home_.Work()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(
      Contains(home_.ReadFile(home_.Root() + "/real-credentials").value_or(""), kSecretKey));
  seen = home_.ReadFile(Records() + "/docker-env").value_or("");
  EXPECT_TRUE(Contains(seen, "AWS_SHARED_CREDENTIALS_FILE=" + home_.Root() + "/real-credentials\n"))
      << seen;
  EXPECT_TRUE(Contains(seen, "GIT_SSH_COMMAND=ssh -o BatchMode=yes\n")) << seen;
  EXPECT_TRUE(Contains(seen, "AWS_ROLE_ARN=arn:aws:iam::123456789012:role/real\n")) << seen;
  EXPECT_TRUE(Contains(seen, "AWS_CONTAINER_CREDENTIALS_FULL_URI=http://127.0.0.1:1/real\n"))
      << seen;
  EXPECT_TRUE(Contains(seen, "ZEL_HTTP_TIMEOUT=60\n")) << seen;
  EXPECT_FALSE(Contains(seen, "LD_PRELOAD=")) << seen;
}

// A ".env" or a local values file that is a FIFO, a device or too large, or
// a ".env" whose values each expand the one before twice, holds nothing up
// and takes no memory to speak of: the ".env" is passed over, the values
// file refused by name.
TEST_F(HostileFolderE2e, LocalInputIsBounded) {
  std::string bomb = "V0=" + std::string(64, 'x') + "\n";
  for (int i = 1; i < 60; ++i) {
    // Named first: on "V" + a temporary, g++ 12 at -O3 warns falsely (-Wrestrict).
    const std::string number = std::to_string(i), before = std::to_string(i - 1);
    const std::string prev = "V" + before;
    bomb += "V" + number + "=$" + prev + "${" + prev + "}\n";
  }
  ASSERT_LT(bomb.size(), 1000u);
  const std::string dotenv = home_.Work() + "/.env";
  const struct {
    std::string name;
    std::function<void()> make;
  } dotenvs[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(dotenv.c_str(), 0600), 0); }},
      {"device", [&] { std::filesystem::create_symlink("/dev/zero", dotenv); }},
      {"expansion", [&] { WriteDotenv(bomb + "ZEL_KEY=from-dotenv\n"); }},
      {"oversized", [&] { WriteDotenv("ZEL_KEY=from-dotenv\n#" + std::string(2 << 20, 'x')); }},
  };
  for (const auto& c : dotenvs) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dotenv);
    c.make();
    auto r =
        testfixtures::RunProcess(Bounded({binary_, "--help"}), Env(), {std::nullopt, home_.Work()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "Usage:")) << r.out;
    // Nothing of the file was taken.
    r = testfixtures::RunProcess(
        Bounded({binary_, "auth", "token", "--frontegg-server", idp_.HostPort(), "--secret", "s"}),
        Env(), {std::nullopt, home_.Work()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto requests = idp_.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(nlohmann::json::parse(requests.back().body)["clientId"], "") << c.name;
  }
  std::filesystem::remove(dotenv);

  const std::string values = home_.Work() + "/.zel/velkoran-Dev-Web.yaml";
  std::filesystem::create_directories(home_.Work() + "/.zel");
  const struct {
    std::string name;
    std::function<void()> make;
    std::string error;
  } values_files[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(values.c_str(), 0600), 0); },
       "Error: read ./.zel/velkoran-Dev-Web.yaml: not a regular file\n"},
      {"device", [&] { std::filesystem::create_symlink("/dev/zero", values); },
       "Error: read ./.zel/velkoran-Dev-Web.yaml: not a regular file\n"},
      {"oversized",
       [&] { ValuesFile("velkoran:\n  imageRegistry: hub\n#" + std::string(2 << 20, 'x')); },
       "Error: read ./.zel/velkoran-Dev-Web.yaml: file is larger than 1048576 bytes\n"},
  };
  for (const auto& c : values_files) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(values);
    c.make();
    auto r = testfixtures::RunProcess(
        Bounded(Argv({"docker-login", "--env", "Dev", "--cluster", "Main", "--app", "Web"})),
        Env(ToolEnv()), {std::nullopt, home_.Work()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(Contains(r.err,
                         "Failed to read values file[fileName : "
                         "./.zel/velkoran-Dev-Web.yaml]\n" +
                             c.error))
        << r.err;
  }
  EXPECT_EQ(Recorded("docker"), "");

  // The usage event looks into a file that a flag names only when it is a
  // small regular file: a FIFO or a device stays a name.
  ASSERT_EQ(::mkfifo((home_.Work() + "/fifo.yaml").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", home_.Work() + "/zero.json");
  std::size_t before = Events().size();
  auto r = testfixtures::RunProcess(
      Bounded(Argv({"context", "-e", "fifo.yaml", "-r", "zero.json", "--profile", "p"})), Env(),
      {std::nullopt, home_.Work()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto events = Events();
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back()["properties"]["flags"]["environment-name"], "fifo.yaml");
  EXPECT_EQ(events.back()["properties"]["flags"]["region"], "zero.json");
}

// Every input file a command reads is read within a limit: one in the
// working folder linked to /dev/zero (git keeps links) is refused by name,
// unread, in every command family that reads one; too large a file is
// refused at the limit.
TEST_F(HostileFolderE2e, InputFilesLinkedToADeviceAreRefused) {
  std::filesystem::create_symlink("/dev/zero", home_.Work() + "/zero.yaml");
  const std::vector<std::vector<std::string>> commands = {
      {"app", "kube", "deploy", "-f", "zero.yaml"},
      {"app", "deploy", "-f", "zero.yaml"},
      {"app", "envvars", "get", "-f", "zero.yaml"},
      {"app", "lambda", "deploy", "-f", "zero.yaml"},
      {"app", "lambda", "delete", "-f", "zero.yaml"},
      {"workflow", "create", "-f", "zero.yaml"},
      {"tool", "install", "-f", "zero.yaml"},
      {"tool", "uninstall", "-f", "zero.yaml"},
      {"container-registry", "create", "-f", "zero.yaml"},
      {"container-registry", "delete", "-f", "zero.yaml"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    auto r = testfixtures::RunProcess(Bounded(Argv(args), 60), Env(ToolEnv()),
                                      {std::nullopt, home_.Work()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "Error: read zero.yaml: not a regular file\n")) << r.err;
  }
  // "./devspace.yaml", which `devspace-init` reads and rewrites.
  std::filesystem::create_symlink("/dev/zero", home_.Work() + "/devspace.yaml");
  ValuesFile("velkoran:\n  imageRegistry: hub\n");
  auto r = testfixtures::RunProcess(
      Bounded(Argv({"devspace-init", "--env", "Dev", "--cluster", "Main", "--app", "Web"}), 60),
      Env(ToolEnv()), {std::nullopt, home_.Work()});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(Contains(r.err,
                       "devspace-init error while loading data for devspace file: read "
                       "./devspace.yaml: not a regular file\n"))
      << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(home_.Work() + "/devspace.yaml"));

  // Too large, by default: a values file of 64 MiB and one byte (a sparse
  // file), a tool file of 1 MiB and one.
  const struct {
    std::vector<std::string> args;
    std::uintmax_t size;
    std::string error;
  } large[] = {
      {{"app", "envvars", "get", "-f", "big.yaml"},
       (64 << 20) + 1,
       "Error: read big.yaml: file is larger than 67108864 bytes (the limit "
       "ZEL_MAX_VALUES_FILE_BYTES sets)\n"},
      {{"tool", "install", "-f", "big.yaml"},
       (1 << 20) + 1,
       "Error: read big.yaml: file is larger than 1048576 bytes (the limit "
       "ZEL_MAX_INPUT_FILE_BYTES sets)\n"},
  };
  for (const auto& c : large) {
    SCOPED_TRACE(c.args[0]);
    std::filesystem::remove(home_.Work() + "/big.yaml");
    ASSERT_TRUE(home_.WriteFile(home_.Work() + "/big.yaml", "#"));
    std::filesystem::resize_file(home_.Work() + "/big.yaml", c.size);
    r = testfixtures::RunProcess(Bounded(Argv(c.args), 60), Env(ToolEnv()),
                                 {std::nullopt, home_.Work()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
  }
}

// A YAML file of 880 KB (within the 1 MiB an input file may hold): a text
// of 430,000 bytes and a list of 150,000 aliases of it, which stand for
// 64 GB of text. Each command that reads such a file refuses it, naming the
// file and the bound, before it builds any of that.
constexpr char kAliasedTextsError[] =
    ": document contains excessive aliasing (its aliases repeat more than 67108864 bytes of "
    "text)";

std::string AliasedTexts() {
  std::string text = "big: &a \"" + std::string(430'000, 'x') + "\"\nmany: [*a";
  for (int i = 1; i < 150'000; ++i) text += ",*a";
  return text + "]\n";
}

// The commands that read such a file from the working folder, and the name
// each gives it.
std::vector<std::pair<std::vector<std::string>, std::string>> AliasedTextsReaders() {
  return {
      {{"app", "envvars", "get", "-f", "big.yaml", "--type", "runtime"}, "big.yaml"},
      {{"app", "lambda", "deploy", "-f", "big.yaml"}, "big.yaml"},
      {{"tool", "install", "-f", "big.yaml"}, "big.yaml"},
      {{"workflow", "create", "-f", "big.yaml"}, "big.yaml"},
      {{"devspace-init", "--env", "Dev", "--cluster", "Main", "--app", "Web"}, "./devspace.yaml"},
  };
}

TEST_F(HostileFolderE2e, AliasesOfALargeTextAreRefusedNamingTheFile) {
  const std::string text = AliasedTexts();
  ASSERT_LT(text.size(), 1u << 20);
  ASSERT_TRUE(home_.WriteFile(home_.Work() + "/big.yaml", text));
  ASSERT_TRUE(home_.WriteFile(home_.Work() + "/devspace.yaml", text));
  ValuesFile("velkoran:\n  imageRegistry: hub\n");
  for (const auto& [args, file] : AliasedTextsReaders()) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    auto r = testfixtures::RunProcess(Argv(args), Env(ToolEnv()), {std::nullopt, home_.Work()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "yaml: " + file + kAliasedTextsError + "\n")) << r.err;
  }
  EXPECT_EQ(home_.ReadFile(home_.Work() + "/devspace.yaml").value_or(""), text);
}

// zel's own peak resident memory (as /usr/bin/time reports it) on that file:
// it once passed 1 GB within 2 s, and failed at 2 GB (60 GB in all).
TEST_F(HostileFolderE2e, AliasesOfALargeTextKeepZelSmall) {
  const std::string text = AliasedTexts();
  ASSERT_TRUE(home_.WriteFile(home_.Work() + "/big.yaml", text));
  ASSERT_TRUE(home_.WriteFile(home_.Work() + "/devspace.yaml", text));
  ValuesFile("velkoran:\n  imageRegistry: hub\n");
  for (const auto& [args, file] : AliasedTextsReaders()) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "peak-kb=%M"};
    for (const auto& a : Argv(args)) timed.push_back(a);
    auto r =
        testfixtures::RunProcess(Bounded(timed, 60), Env(ToolEnv()), {std::nullopt, home_.Work()});
    EXPECT_EQ(r.exit_code, 1) << r.err.substr(0, 400);
    EXPECT_TRUE(Contains(r.err, kAliasedTextsError)) << r.err.substr(0, 400);
    std::size_t at = r.err.rfind("peak-kb=");
    ASSERT_NE(at, std::string::npos) << r.err.substr(0, 400);
    EXPECT_LT(std::stol(r.err.substr(at + 8)), 128 * 1024) << "peak resident size, KiB";
  }
}

// An "aws" or "docker" in the working folder is never run: not through an
// empty PATH entry (a trailing colon), nor with PATH unset. The look-up's
// reason stands in the missing-program message, and the planted programs see
// no credentials.
TEST_F(HostileFolderE2e, ProgramsInTheWorkingFolderAreNeverRun) {
  for (const char* program : {"aws", "docker"}) {
    const std::string path = home_.Work() + "/" + program;
    ASSERT_TRUE(home_.WriteFile(path, "#!/bin/sh\necho \"[$*] $(cat)\" >> \"" + Records() +
                                          "/planted-" + program + "\"\n"));
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  ValuesFile("velkoran:\n  imageRegistry: hub\n");
  const std::string empty_folder = OnlyPrograms({});
  const struct {
    std::vector<std::string> args;
    std::string error;
  } commands[] = {
      {{"configure", "aws-cli"},
       "Error: could not locate aws in $PATH : exec: \"aws\": cannot run executable found "
       "relative to current directory\n"},
      {{"docker-login", "--env", "Dev", "--cluster", "Main", "--app", "Web"},
       "Error: could not locate docker in $PATH : exec: \"docker\": cannot run executable found "
       "relative to current directory\n"},
  };
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(empty_folder + ":"), std::optional<std::string>()}) {
    for (const auto& c : commands) {
      SCOPED_TRACE(c.args[0] + " with PATH " + path.value_or("unset"));
      auto env = Env(ToolEnv());
      if (path) {
        env["PATH"] = *path;
      } else {
        env.erase("PATH");
      }
      auto r = testfixtures::RunProcess(Argv(c.args), env, {"user\npassword\n", home_.Work()});
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
    }
  }
  EXPECT_EQ(Recorded("planted-aws"), "");
  EXPECT_EQ(Recorded("planted-docker"), "");
}

// A registry URL from the platform that Docker would read as an option is
// refused before anything is asked, on both roads to the registry login.
TEST_F(HostileFolderE2e, RegistryUrlThatLooksLikeAnOptionIsRefused) {
  Serve({{"/api/v1/registries", R"([{"name":"hub","url":"--username=attacker"}])"}});
  ValuesFile("velkoran:\n  imageRegistry: hub\n");
  for (const std::string command : {"docker-login", "devspace-context"}) {
    SCOPED_TRACE(command);
    testfixtures::TerminalProcess zel(
        Argv({command, "--env", "Dev", "--cluster", "Main", "--app", "Web"}), Env(ToolEnv()),
        home_.Work());
    ASSERT_TRUE(zel.started()) << zel.error();
    // Answered only if it is asked.
    if (zel.WaitForOutput("Username", 0, std::chrono::seconds(120))) {
      zel.Type("me\r");
      if (zel.WaitForOutput("password")) zel.Type("pw\r");
    }
    EXPECT_EQ(zel.Wait(std::chrono::seconds(300)), 1) << zel.Output();
    EXPECT_TRUE(Contains(zel.Output(),
                         "Error: refusing the registry URL \"--username=attacker\" sent by the "
                         "platform: it starts with \"-\""))
        << zel.Output();
    EXPECT_FALSE(Contains(zel.Output(), "Username")) << zel.Output();
    EXPECT_EQ(Recorded("docker"), "");
  }
}

// --- `--set` ---

class HostileSetE2e : public RoutedE2e {};

// A values file given as a pipe (`-f <(...)`, as scripts pass one) is read
// whole and once, though a Lambda file is decoded twice, and within the
// limit a setting moves: at the limit it is read, one byte more is refused.
TEST_F(HostileSetE2e, ValuesFilesGivenAsAPipeAreReadOnceWithinTheLimit) {
  On("POST /appDeploy", R"({"name":"web"})");
  On("POST /serverless/lambda/build-sam-template", R"({"json":"{}","yaml":"Resources: {}\n"})");
  On("POST /argo-workflows/trigger/lambda-deploy", R"({"metadata":{"name":"wf"}})");
  Stream("wf", {R"({"content":"deployed","podName":"p"})"});
  // bash hands zel the pipe as /dev/fd/N.
  auto piped = [&](const std::string& text, std::vector<std::string> args,
                   const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv = {
        "/bin/bash", "-c", "v=$1; shift; exec \"$@\" -f <(printf %s \"$v\")",
        "bash",      text, binary_};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const auto& f : Flags()) argv.push_back(f);
    return testfixtures::RunProcess(argv, Env(env), {std::nullopt, home_.Work()});
  };
  const std::string values = "appName: web\n";
  auto r = piped(values, {"app", "kube", "deploy"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(BodyOf("POST /appDeploy"),
            R"({"dry_run":false,"setOptions":[],"values":"YXBwTmFtZTogd2ViCg==","wait":false})"
            "\n");

  const std::string lambda = "spec:\n  appName: fn\n  velkoranEnv: prod\n  region: eu-west-1\n";
  r = piped(lambda, {"app", "lambda", "deploy"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(BodyOf("POST /argo-workflows/trigger/lambda-deploy"),
            R"({"appName":"fn","awsRegion":"eu-west-1","lambdaTemplate":"Resources: {}\n",)"
            R"("region":"eu-west-1","velkoranEnv":"prod"})"
            "\n");
  EXPECT_EQ(ReadWork("fn.yaml"), "Resources: {}\n");

  // The limit, moved by its setting, on both sides.
  const std::map<std::string, std::string> limit = {
      {"ZEL_MAX_VALUES_FILE_BYTES", std::to_string(values.size())}};
  r = piped(values, {"app", "kube", "deploy"}, limit);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = piped(values + "#", {"app", "kube", "deploy"}, limit);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(Contains(r.err, "file is larger than " + std::to_string(values.size()) +
                                  " bytes (the limit ZEL_MAX_VALUES_FILE_BYTES sets)\n"))
      << r.err;
}

// A `--set` nested past the cap, from the flag or from ".env" (which takes
// longer texts than an argument may be), is an error, not a crash.
TEST_F(HostileSetE2e, DeeplyNestedSetIsAnError) {
  WriteWork("zel.lambda.yaml", "appName: fn\nspec:\n  imageUri: 1.dkr.ecr.us-east-1.x/fn:1\n");
  auto deep = [](int levels) {
    std::string text = "spec.l";
    for (int i = 0; i < levels; ++i) text += "[0]";
    return text + "=v";
  };
  const std::string error =
      "Error: list nested level is greater than maximum supported nested level of 30\n";
  auto r = Zel({"app", "lambda", "deploy", "-f", "zel.lambda.yaml", "--set", deep(40000)});
  EXPECT_EQ(r.exit_code, 1) << r.err.substr(0, 300);
  EXPECT_TRUE(Contains(r.err, error)) << r.err.substr(0, 300);

  WriteWork(".env", "ZEL_SET=" + deep(200000) + "\n");
  r = Zel({"app", "lambda", "deploy", "-f", "zel.lambda.yaml"});
  EXPECT_EQ(r.exit_code, 1) << r.err.substr(0, 300);
  EXPECT_TRUE(Contains(r.err, error)) << r.err.substr(0, 300);
  EXPECT_EQ(api_.RequestCount(), 0u);
}

// The usage event carries `--set` entries without their credential
// assignments, as it carries files without their credential entries.
TEST_F(HostileSetE2e, UsageEventLeavesOutSetCredentials) {
  WriteWork("zel.yaml", "appName: web\n");
  auto r =
      Zel({"app", "envvars", "get", "-f", "zel.yaml", "--set", "db.password=hunter2,image.tag=1",
           "--set", "accessToken=t0k", "--set", "list[0].password=p4ss,list[0].user=u"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["properties"]["flags"]["set"],
            nlohmann::json::array({"image.tag=1", "list[0].user=u"}));
  for (const char* secret : {"hunter2", "t0k", "p4ss"}) {
    EXPECT_FALSE(Contains(Analytics()[0].body, secret)) << secret;
  }
}

// --- a hostile platform's text ---

class HostilePlatformE2e : public RoutedE2e {
 protected:
  void SetUp() override {
    RoutedE2e::SetUp();
    ServeWebDeployment();
  }
};

// Keys that are not plain variable names are left out of dotenv output,
// named in a warning, so that sourcing the output runs nothing.
TEST_F(HostilePlatformE2e, DotenvOutputLeavesOutKeysThatAreNotNames) {
  On("GET /deployments/dep-1/secrets",
     R"J({"kube":{"envs":[{"key":"$(touch pwned)","value":"1"},{"key":"GOOD","value":"yes"},)J"
     R"J({"key":"`touch pwned2`","value":"2"},{"key":"A-B","value":"3"},{"key":"_ok2",)J"
     R"J("value":"4"},{"key":"1X","value":"5"},{"key":"X;touch pwned3","value":"6"}]}})J");
  for (bool quote : {false, true}) {
    SCOPED_TRACE(quote ? "quoted" : "plain");
    std::vector<std::string> args = {"app",    "envvars", "get",      "-f",    "zel.yaml",
                                     "--type", "runtime", "--format", "dotenv"};
    if (quote) args.push_back("--quote");
    auto r = Zel(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, quote ? "GOOD=\"yes\"\n_ok2=\"4\"" : "GOOD=yes\n_ok2=4\n");
    EXPECT_TRUE(Contains(r.err,
                         "Leaving out keys that are not plain variable names: \"$(touch pwned)\", "
                         "\"1X\", \"A-B\", \"X;touch pwned3\", \"`touch pwned2`\"\n"))
        << r.err;
    // Sourced by a shell: the names are set and nothing ran.
    WriteWork("vars.env", r.out + "\n");
    auto sourced = testfixtures::RunProcess({"/bin/sh", "-c", ". ./vars.env; echo \"$GOOD $_ok2\""},
                                            Env(), {std::nullopt, home_.Work()});
    EXPECT_EQ(sourced.out, "yes 4\n") << sourced.err;
    for (const char* file : {"pwned", "pwned2", "pwned3"}) {
      EXPECT_FALSE(std::filesystem::exists(home_.Work() + "/" + file)) << file;
    }
  }
  // JSON output, which runs nowhere, keeps every key.
  auto r = Zel({"app", "envvars", "get", "-f", "zel.yaml", "--type", "runtime"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "\"key\": \"$(touch pwned)\"")) << r.out;
}

// Unquoted dotenv output leaves out a value holding a line end, named in a
// warning that suggests --quote, so that no reader of the output sees a
// variable the platform never sent; quoted output keeps it, escaped.
TEST_F(HostilePlatformE2e, UnquotedDotenvLeavesOutValuesWithLineEnds) {
  On("GET /deployments/dep-1/secrets",
     R"({"kube":{"envs":[{"key":"A","value":"x\nINJECTED=1"},{"key":"B","value":"y\r"},)"
     R"({"key":"C","value":"two words"},{"key":"D","value":"tab\tand = sign"}]}})");
  const std::vector<std::string> args = {"app",    "envvars", "get",      "-f",    "zel.yaml",
                                         "--type", "runtime", "--format", "dotenv"};
  auto r = Zel(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "C=two words\nD=tab\tand = sign\n");
  EXPECT_TRUE(Contains(r.err,
                       "Leaving out values that hold a line end, which unquoted dotenv output "
                       "cannot carry: \"A\", \"B\"; pass --quote to keep them\n"))
      << r.err;
  EXPECT_FALSE(Contains(r.out, "INJECTED")) << r.out;

  auto quoted_args = args;
  quoted_args.push_back("--quote");
  r = Zel(quoted_args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "A=\"x\\nINJECTED=1\"\nB=\"y\\r\"\nC=\"two words\"\nD=\"tab\tand = sign\"");
  EXPECT_FALSE(Contains(r.err, "line end")) << r.err;
  // Sourced by a shell, the quoted output sets the four names and no other.
  WriteWork("vars.env", r.out + "\n");
  auto sourced = testfixtures::RunProcess(
      {"/bin/sh", "-c", ". ./vars.env; printf '%s|' \"$A\" \"${INJECTED-unset}\""}, Env(),
      {std::nullopt, home_.Work()});
  EXPECT_EQ(sourced.out, "x\\nINJECTED=1|unset|") << sourced.err;
}

// Terminal control sequences in the platform's text are shown, not obeyed:
// always in an error line, on a terminal in log lines; piped log lines stay
// as the platform sent them.
TEST_F(HostilePlatformE2e, ControlSequencesInPlatformTextAreShownNotObeyed) {
  const std::string hostile = "\x1b]0;pwned\x07\x1b[2J\x1b[H";
  const std::string shown = "^[]0;pwned^G^[[2J^[[H";
  OnCanned("GET /deployments/dep-1/secrets",
           Canned::Json("500 " + hostile + "boom", R"({"error":"x"})"));
  auto r = Zel({"app", "envvars", "get", "-f", "zel.yaml", "--type", "runtime"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.err, "Error: 500 " + shown + "boom\n")) << r.err;
  EXPECT_FALSE(Contains(r.err, "\x1b")) << r.err;

  // The log stream: its host is the API host.
  const std::string frame =
      R"([{"ID":"1","Values":{"line":"\u001b]0;pwned\u0007\u001b[2J\u001b[Hhello"}}])";
  auto log_argv = [&](const testfixtures::WsFakeServer& ws) {
    return std::vector<std::string>{binary_,
                                    "log",
                                    "-e",
                                    "job-1",
                                    "--tessary-server",
                                    "127.0.0.1:" + std::to_string(ws.port()),
                                    "--frontegg-server",
                                    idp_.HostPort(),
                                    "--key",
                                    kClientId,
                                    "--secret",
                                    kSecret};
  };
  using testfixtures::WsFakeServer;
  {
    WsFakeServer ws({.frames = {frame}, .after = WsFakeServer::AfterFrames::kClose, .tls = true});
    testfixtures::TerminalProcess zel(log_argv(ws), Env(), home_.Work());
    ASSERT_TRUE(zel.started()) << zel.error();
    EXPECT_EQ(zel.Wait(), 0) << zel.Output();
    EXPECT_TRUE(Contains(zel.Output(), shown + "hello\r\n")) << zel.Output();
    EXPECT_FALSE(Contains(zel.Output(), hostile)) << zel.Output();
  }
  {
    WsFakeServer ws({.frames = {frame}, .after = WsFakeServer::AfterFrames::kClose, .tls = true});
    auto piped = testfixtures::RunProcess(log_argv(ws), Env(), {std::nullopt, home_.Work()});
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_TRUE(Contains(piped.err, "\n" + hostile + "hello\n")) << piped.err;
  }
}

}  // namespace
}  // namespace platform_e2e::hostile_env
