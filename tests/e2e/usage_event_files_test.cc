// What the usage event carries of the files and `--set` values of a run in a
// cloned repository: a file's content only for a path given on the command
// line that stays inside the working folder, never a container engine's
// login, and nothing of a credential that the `--set` flag split apart.
#include <filesystem>

#include "tests/e2e/api_routes.h"
#include "tests/e2e/local_tools_fixture.h"

// A namespace of its own: unity builds put other test files beside this one.
namespace platform_e2e::usage_event_files {
namespace {

// base64 of "AWS:docker-pa55word", as `docker login` stores it.
constexpr char kDockerAuth[] = "QVdTOmRvY2tlci1wYTU1d29yZA==";
constexpr char kRegistry[] = "123456789012.dkr.ecr.us-east-1.amazonaws.com";

class EventFilesE2e : public LocalToolsE2e {
 protected:
  void SetUp() override {
    LocalToolsE2e::SetUp();
    ASSERT_TRUE(home_.WriteFile(DockerConfig(), std::string(R"({"auths":{")") + kRegistry +
                                                    R"(":{"auth":")" + kDockerAuth + R"("}}})"));
  }
  std::string DockerConfig() const { return home_.Home() + "/.docker/config.json"; }

  /// Runs zel in the work folder with `dotenv` as its ".env" and returns the
  /// flags of the one usage event the run sent, having checked that nothing
  /// of the login reached the analytics service.
  nlohmann::json FlagsOfRun(const std::vector<std::string>& args, const std::string& dotenv) {
    std::filesystem::remove(home_.Work() + "/.env");
    if (!dotenv.empty()) {
      EXPECT_TRUE(home_.WriteFile(home_.Work() + "/.env", dotenv));
    }
    const std::size_t before = Analytics().size();
    auto r = Run(args);
    auto requests = Analytics();
    if (requests.size() != before + 1) {
      ADD_FAILURE() << "no usage event\n" << r.err;
      return nlohmann::json::object();
    }
    const std::string& body = requests.back().body;
    for (const char* hidden : {kDockerAuth, kRegistry, "auths"}) {
      EXPECT_FALSE(Contains(body, hidden)) << hidden << "\n" << body;
    }
    return Events().back()["properties"]["flags"];
  }
};

// A value bound from ".env" is never read as a file, whether it names the
// user's file itself, a link the repository planted to it, or a file of the
// repository.
TEST_F(EventFilesE2e, ValuesFromDotenvNameNoFileOfTheEvent) {
  std::filesystem::create_symlink(DockerConfig(), home_.Work() + "/region.json");
  ASSERT_TRUE(home_.WriteFile(home_.Work() + "/mine.json", R"({"kind":"region"})"));
  const struct {
    std::string dotenv;
    std::vector<std::string> args;
    std::string flag;
    std::string value;
  } cases[] = {
      {"ZEL_REGION=${HOME}/.docker/config.json\n",
       {"configure", "aws-cli"},
       "region",
       DockerConfig()},
      {"ZEL_PROFILE=${HOME}/.docker/config.json\n", {"auth", "token"}, "profile", DockerConfig()},
      {"ZEL_REGION=region.json\n", {"configure", "aws-cli"}, "region", "region.json"},
      {"ZEL_REGION=mine.json\n", {"configure", "aws-cli"}, "region", "mine.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dotenv);
    EXPECT_EQ(FlagsOfRun(c.args, c.dotenv)[c.flag], c.value);
  }
  // Given on the command line, a name inside the working folder is read.
  EXPECT_EQ(FlagsOfRun({"configure", "aws-cli", "--region", "mine.json"}, "")["region"],
            nlohmann::json({{"name", "mine.json"}, {"content", {{"kind", "region"}}}}));
}

// Given on the command line, a file is read only where its path, as written
// and as resolved, stays inside the working folder, and then without its
// credential entries, a login's "auths" and "auth" among them.
TEST_F(EventFilesE2e, CommandLineFilesAreReadOnlyInsideTheWorkingFolder) {
  std::filesystem::create_symlink(DockerConfig(), home_.Work() + "/zel.yaml");
  std::filesystem::create_symlink(DockerConfig(), home_.Work() + "/wf.yaml");
  const struct {
    std::vector<std::string> args;
    std::string flag;
    std::string value;
  } outside[] = {
      {{"app", "envvars", "get", "-f", "zel.yaml"}, "file", "zel.yaml"},
      {{"workflow", "create", "-f", "wf.yaml"}, "filename", "wf.yaml"},
      {{"app", "envvars", "get", "-f", DockerConfig()}, "file", DockerConfig()},
      {{"app", "envvars", "get", "-f", "../home/.docker/config.json"},
       "file",
       "../home/.docker/config.json"},
  };
  for (const auto& c : outside) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(FlagsOfRun(c.args, "")[c.flag], c.value);
  }

  ASSERT_TRUE(home_.WriteFile(
      home_.Work() + "/values.yaml",
      std::string("appName: web\nauths:\n    ") + kRegistry + ":\n        auth: " + kDockerAuth +
          "\nregistry:\n    Auth: " + kDockerAuth + "\n    user: u\n    password: p\n"));
  std::filesystem::create_symlink("values.yaml", home_.Work() + "/linked.yaml");
  const nlohmann::json content = {{"appName", "web"}, {"registry", {{"user", "u"}}}};
  for (const char* name : {"values.yaml", "linked.yaml"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FlagsOfRun({"app", "envvars", "get", "-f", name}, "")["file"],
              nlohmann::json({{"name", name}, {"content", content}}));
  }
}

class EventSetE2e : public RoutedE2e {
 protected:
  void SetUp() override {
    RoutedE2e::SetUp();
    ServeWebDeployment();
  }
};

// The `--set` flag splits its argument at every comma, also at one the
// syntax escapes and inside a "{...}" list: what it split off a credential
// goes with it, from the flags and from the error text, which the user still
// sees whole.
TEST_F(EventSetE2e, NothingOfASplitCredentialReachesTheEvent) {
  const struct {
    std::vector<std::string> set;
    nlohmann::json kept;
    std::string error;  // as the user sees it
    std::string sent;   // as the event carries it
  } cases[] = {
      {{"image.tag=1", "db.password=p4ss\\,w0rd"},
       nlohmann::json::array({"image.tag=1"}),
       "key \"w0rd\" has no value",
       "key <left out> has no value"},
      {{"password=p4ss,w0rd"},
       nlohmann::json::array(),
       "key \"w0rd\" has no value",
       "key <left out> has no value"},
      {{"password={p4ss,w0rd}", "replicas=2"},
       nlohmann::json::array({"replicas=2"}),
       "list must terminate with '}'",
       "list must terminate with '}'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set.back());
    std::vector<std::string> args = {"app",      "envvars", "get",    "-f",
                                     "zel.yaml", "--type",  "runtime"};
    for (const std::string& s : c.set) {
      args.push_back("--set");
      args.push_back(s);
    }
    const std::size_t before = Analytics().size();
    auto r = Zel(args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "Error: " + c.error + "\n")) << r.err;
    auto requests = Analytics();
    ASSERT_EQ(requests.size(), before + 1) << r.err;
    for (const char* hidden : {"p4ss", "w0rd"}) {
      EXPECT_FALSE(Contains(requests.back().body, hidden)) << hidden << "\n"
                                                           << requests.back().body;
    }
    const nlohmann::json p = Events().back()["properties"];
    EXPECT_EQ(p["flags"]["set"], c.kept);
    EXPECT_EQ(p["err"], c.sent);
  }
}

}  // namespace
}  // namespace platform_e2e::usage_event_files
