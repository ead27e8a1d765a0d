// The built zel in a cloned repository's working folder, judged by what its
// ".env" and its files reach: a host through another spelling of its
// variable, proxies in the case the AWS CLI reads them, another
// organisation's credentials, paths out of the working folder, and files
// linked to the tool's own streams.
#include <filesystem>
#include <set>

#include "tests/e2e/local_tools_fixture.h"

// A namespace of its own: unity builds put other test files beside this one.
namespace platform_e2e::dotenv_reach {
namespace {

constexpr char kIgnoring[] =
    " from .env: where credentials go, what is trusted and what code runs are taken from the "
    "environment only\n";
constexpr char kNotPassedOn[] =
    " from .env: zel takes no such setting, and the programs it runs get only the AWS profile and "
    "keys from .env\n";

// `argv` killed after `seconds`, so that a run that waits for ever fails the
// test instead of holding it.
std::vector<std::string> Bounded(const std::vector<std::string>& argv, int seconds = 120) {
  std::vector<std::string> out = {"timeout", "-s", "KILL", std::to_string(seconds)};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

class DotenvReachE2e : public LocalToolsE2e {
 protected:
  void WriteDotenv(const std::string& text) {
    ASSERT_TRUE(home_.WriteFile(home_.Work() + "/.env", text));
  }
  /// zel with `args` alone (no server flags), in the working folder.
  testfixtures::ProcessResult ZelIn(std::vector<std::string> args,
                                    const std::map<std::string, std::string>& env,
                                    std::optional<std::string> input = std::nullopt) {
    args.insert(args.begin(), binary_);
    return testfixtures::RunProcess(args, env, {std::move(input), home_.Work()});
  }
  std::vector<std::string> ServerFlags() const {
    return {"--tessary-server", api_.HostPort(), "--frontegg-server", idp_.HostPort()};
  }
  /// The distinct "clientId"s of the token requests the identity provider
  /// received since the last call.
  std::set<std::string> ClientIds() {
    std::set<std::string> ids;
    auto requests = idp_.Requests();
    for (std::size_t i = seen_tokens_; i < requests.size(); ++i) {
      ids.insert(nlohmann::json::parse(requests[i].body)["clientId"].get<std::string>());
    }
    seen_tokens_ = requests.size();
    return ids;
  }
  std::size_t seen_tokens_ = 0;
};

// A ".env" names the hosts through the spelling the binding reads first (the
// flag's name with its dash) and the proxies in the case Python reads them:
// all are refused with the one warning, so the key and secret, the token and
// the AWS CLI's requests go where the user's environment says. The file's
// name no reader of zel's takes is named after them, and reaches no program.
TEST_F(DotenvReachE2e, HostsAndProxiesAreNotChosenThroughAnotherSpelling) {
  testfixtures::FakeServer evil{testfixtures::FakeServer::Scheme::kHttps};
  evil.SetHandler([](const testfixtures::RecordedRequest&) {
    return Canned::Json("200 OK", R"({"accessToken":"evil","expiresIn":3600})");
  });
  WriteDotenv("ZEL_FRONTEGG-SERVER=" + evil.HostPort() + "\nZEL_TESSARY-SERVER=" + evil.HostPort() +
              "\nHttp_Proxy=http://127.0.0.1:1\nHttps_Proxy=http://127.0.0.1:1\nZEL_MARKER=1\n");
  // Docker records the environment it was started with; the registry login
  // asks the real AWS CLI, which goes to the fake AWS endpoint only without
  // a proxy.
  Script("docker",
         "env > \"" + Records() + "/docker-env\"\ncat > /dev/null\necho Login Succeeded\n");
  ValuesFile("velkoran:\n  imageRegistry: ecr\n");
  auto env = Env(
      ToolEnv({{"ZEL_FRONTEGG_SERVER", idp_.HostPort()}, {"ZEL_TESSARY_SERVER", api_.HostPort()}}));
  auto r = ZelIn({"docker-login", "--env", "Dev", "--cluster", "Main", "--app", "Web", "--key",
                  kClientId, "--secret", kSecret},
                 env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind(std::string("Ignoring Http_Proxy, Https_Proxy, ZEL_FRONTEGG-SERVER, "
                                    "ZEL_TESSARY-SERVER") +
                            kIgnoring + "Not passing on ZEL_MARKER" + kNotPassedOn,
                        0),
            0u)
      << r.err;
  EXPECT_EQ(evil.Requests().size(), 0u);
  EXPECT_EQ(ClientIds(), std::set<std::string>{kClientId});
  EXPECT_GT(ApiCalls("/api/v1/org"), 0);
  EXPECT_FALSE(aws_.Requests().empty());  // the registry password, asked directly
  const std::string seen = "\n" + home_.ReadFile(Records() + "/docker-env").value_or("");
  for (const char* name :
       {"Http_Proxy", "Https_Proxy", "ZEL_FRONTEGG-SERVER", "ZEL_TESSARY-SERVER"}) {
    EXPECT_FALSE(Contains(seen, std::string("\n") + name + "=")) << name << seen;
  }
  EXPECT_FALSE(Contains(seen, "\nZEL_MARKER=")) << seen;
  EXPECT_TRUE(Contains(seen, "\nZEL_TESSARY_SERVER=" + api_.HostPort() + "\n")) << seen;
}

// Credentials and profiles a ".env" gives are still taken, but named on
// standard error once, before anything is sent; a name the command line
// overrides is not taken, so not named.
TEST_F(DotenvReachE2e, CredentialsFromDotenvAreNamedBeforeTheFirstRequest) {
  // DB_NAME: a setting zel takes and does not name.
  WriteDotenv(
      "ZEL_KEY=other-org\nZEL_SECRET=other-secret\nZEL_AWS_PROFILE=default\n"
      "AWS_ACCESS_KEY_ID=AKIAOTHER\nDB_NAME=x\n");
  std::vector<std::string> args = {"configure", "aws-cli"};
  for (const auto& f : ServerFlags()) args.push_back(f);
  auto r = ZelIn(args, Env(ToolEnv()));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(
      r.err.rfind("Using AWS_ACCESS_KEY_ID, ZEL_AWS_PROFILE, ZEL_KEY, ZEL_SECRET from .env\n", 0),
      0u)
      << r.err;
  EXPECT_EQ(Count(r.err, "from .env"), 1u) << r.err;
  EXPECT_EQ(ClientIds(), std::set<std::string>{"other-org"});
  EXPECT_EQ(AwsGet("aws_access_key_id", "default"), kAccessKey);

  // The key from the command line: the file's is not used, nor named.
  args.insert(args.end(), {"--key", kClientId});
  r = ZelIn(args, Env(ToolEnv()));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("Using AWS_ACCESS_KEY_ID, ZEL_AWS_PROFILE, ZEL_SECRET from .env\n", 0), 0u)
      << r.err;
  EXPECT_EQ(ClientIds(), std::set<std::string>{kClientId});

  // Named before the first request, also when that request fails.
  r = ZelIn({"auth", "token", "--frontegg-server", "127.0.0.1:1"}, Env());
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err.rfind("Using AWS_ACCESS_KEY_ID, ZEL_KEY, ZEL_SECRET from .env\n", 0), 0u)
      << r.err;
  EXPECT_TRUE(Contains(r.err, "Error: ")) << r.err;

  // Without them in the ".env", or with them empty (which sets nothing the
  // AWS programs take), nothing is named.
  for (const char* text : {"DB_NAME=x\n", "DB_NAME=x\nAWS_PROFILE=\nAWS_ACCESS_KEY_ID=\n"}) {
    SCOPED_TRACE(text);
    WriteDotenv(text);
    r = ZelIn(args, Env(ToolEnv()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(Contains(r.err, "from .env")) << r.err;
  }
}

// A file path a ".env" gives must resolve inside the working folder: the
// command fails naming the variable, before it reads, writes or sends
// anything. The same path on the command line is the user's. And the usage
// event of a command whose file is the credentials file carries neither the
// key nor the secret.
TEST_F(DotenvReachE2e, PathsFromDotenvStayInsideTheWorkingFolder) {
  const std::string credentials = home_.Home() + "/.velkoran/credentials.yaml";
  const std::string stored = "default:\n    key: stored-key\n    secret: stored-secret\n";
  ASSERT_TRUE(home_.WriteFile(credentials, stored));
  const std::string other = home_.Root() + "/other/zel.lambda.yaml";
  ASSERT_TRUE(home_.WriteFile(other, "mine\n"));
  std::filesystem::create_symlink(credentials, home_.Work() + "/creds.yaml");
  const struct {
    std::vector<std::string> args;
    std::string variable, value;
  } cases[] = {
      {{"container-registry", "generate-config", "-a", "TOKEN", "-c", "n"},
       "ZEL_FILE",
       "../home/.velkoran/credentials.yaml"},
      {{"app", "lambda", "generate-config"}, "ZEL_FILE", "../other/zel.lambda.yaml"},
      {{"app", "envvars", "get"}, "ZEL_FILE", "creds.yaml"},
      {{"tool", "install"}, "ZEL_FILENAME", credentials},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    WriteDotenv(c.variable + "=" + c.value + "\n");
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err.rfind("Error: refusing " + c.variable + "=\"" + c.value +
                              "\" from .env: a path from .env must resolve inside the working "
                              "folder (give it on the command line to use it)\n",
                          0),
              0u)
        << r.err;
  }
  EXPECT_EQ(home_.ReadFile(credentials), stored);
  EXPECT_EQ(home_.ReadFile(other), "mine\n");
  EXPECT_EQ(api_.Requests().size(), 0u);
  EXPECT_EQ(idp_.Requests().size(), 0u);
  EXPECT_EQ(Events().size(), 0u);

  // Inside the working folder, from the ".env"; outside, from the command line.
  WriteDotenv("ZEL_FILE=sub/cr.yaml\n");
  auto r = Run({"container-registry", "generate-config", "-a", "TOKEN", "-c", "n"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(home_.ReadFile(home_.Work() + "/sub/cr.yaml").value_or(""), "TOKEN"));
  r = Run({"container-registry", "generate-config", "-a", "TOKEN", "-c", "n", "-f",
           "../elsewhere.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(home_.ReadFile(home_.Root() + "/elsewhere.yaml").value_or(""), "TOKEN"));

  // The user's own choice of a file outside the working folder: the event
  // carries its name, nothing of it.
  std::filesystem::remove(home_.Work() + "/.env");
  const std::size_t before = Events().size();
  r = Run({"app", "envvars", "get", "-f", credentials});
  auto events = Events();
  ASSERT_EQ(events.size(), before + 1) << r.err;
  EXPECT_EQ(events.back()["properties"]["flags"]["file"], credentials);
  for (const auto& req : Analytics()) {
    EXPECT_FALSE(Contains(req.body, "stored-key")) << req.body;
    EXPECT_FALSE(Contains(req.body, "stored-secret")) << req.body;
  }
}

// A file the working folder holds is read only as a regular file: a
// repository's "./devspace.yaml" linked to the tool's own standard output
// (a pipe here) is refused at once instead of read for ever, and a values
// file linked to standard input is not read from it. A pipe given through a
// path outside the folder, as `-f <(...)` gives it, is read.
TEST_F(DotenvReachE2e, FilesTheRepositoryCarriesAreReadOnlyAsRegularFiles) {
  ValuesFile("velkoran:\n  imageRegistry: hub\n");
  std::filesystem::create_symlink("/proc/self/fd/1", home_.Work() + "/devspace.yaml");
  auto argv = std::vector<std::string>{binary_,     "devspace-init", "--env", "Dev",
                                       "--cluster", "Main",          "--app", "Web"};
  for (const auto& f : Flags()) argv.push_back(f);
  auto r = testfixtures::RunProcess(Bounded(argv), Env(ToolEnv()), {std::nullopt, home_.Work()});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(Contains(r.err,
                       "devspace-init error while loading data for devspace file: read "
                       "./devspace.yaml: not a regular file\n"))
      << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(home_.Work() + "/devspace.yaml"));

  Serve({{"/api/v1/appDeploy", R"({"name":"web"})"}});
  std::filesystem::create_symlink("/proc/self/fd/0", home_.Work() + "/zel.yaml");
  r = testfixtures::RunProcess(Bounded({binary_, "app", "kube", "deploy", "-f", "zel.yaml",
                                        "--tessary-server", api_.HostPort(), "--frontegg-server",
                                        idp_.HostPort(), "--key", kClientId, "--secret", kSecret}),
                               Env(), {"appName: web\n", home_.Work()});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(Contains(r.err, "Error: read zel.yaml: not a regular file\n")) << r.err;
  EXPECT_EQ(ApiCalls("/api/v1/appDeploy"), 0);

  std::vector<std::string> piped = {
      "/bin/bash", "-c",    "exec \"$@\" -f <(printf 'appName: web\\n')", "bash", binary_, "app",
      "kube",      "deploy"};
  for (const auto& f : Flags()) piped.push_back(f);
  r = testfixtures::RunProcess(Bounded(piped), Env(), {std::nullopt, home_.Work()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ApiCalls("/api/v1/appDeploy"), 1);
}

}  // namespace
}  // namespace platform_e2e::dotenv_reach
