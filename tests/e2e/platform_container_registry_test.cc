// `container-registry generate-config`, `create` and `delete` against the
// fake platform.
#include "tests/e2e/command_helpers.h"
#include "tests/e2e/platform_fixture.h"

namespace platform_e2e {
namespace {

// Each route is written as method, path and query. The same string keys the canned answer in
// Platform() and appears in the expected call lists, so one change here moves both together.
constexpr char kEnvironments[] = "GET /api/v1/environments?name=prod";
constexpr char kClusters[] = "GET /api/v1/kube/clusters";
constexpr char kRegistries[] = "GET /api/v1/registries";
// This goes into the registry file or onto the command line, and ExpectPasswordKept() then
// searches for it. The body of the create request is where it is expected to show up.
constexpr char kRegistryPassword[] = "regi-pa55";

class ContainerRegistryE2e : public PlatformE2e {
 protected:
  void SetUp() override {
    PlatformE2e::SetUp();
    WriteFreshConfig();
  }
  // ModeOf() and chmod get this full path, while WriteFile() and ReadFile() are given the bare
  // name of the same file.
  std::string InWork(const std::string& name) const { return home_.Work() + "/" + name; }
  // A registry file for environment prod and the given cluster.
  void WriteRegistryFile(const std::string& cluster) {
    // The literals join into one YAML text, so the indentation inside them matters: clusterName
    // sits directly under spec, and accessToken one level deeper under container-registry. The
    // cluster is pasted in unquoted and must be a plain YAML word.
    ASSERT_TRUE(
        home_.WriteFile("cr.yaml",
                        "version: v1\nkind: container-registry\nspec:\n    environment:\n"
                        "        name: prod\n        region: us-east-1\n    clusterName: " +
                            cluster +
                            "\n    container-registry:\n        name: r1\n        username: bot\n"
                            "        url: registry.example:5000\n        accessToken: " +
                            kRegistryPassword + "\n"));
  }
  // The platform: environment prod (id 7) with two clusters named c1 (the
  // later one wins) and registries r1 (twice) and r2.
  void Platform(std::map<std::string, Canned> extra = {}) {
    // The ids tell the duplicates apart: c1 is both c-1 and c-2, and r1 is both r-a and r-c. There
    // is a DELETE route for r-a and r-c but none for r-b, which belongs to r2 and must survive.
    std::map<std::string, Canned> routes = {
        {kEnvironments, Canned::Json("200 OK", R"([{"id":7,"name":"prod"}])")},
        {kClusters, Canned::Json("200 OK", R"([{"id":"c-1","name":"c1"},{"id":"c-0","name":"c0"},)"
                                           R"({"id":"c-2","name":"c1"}])")},
        {"POST /api/v1/registries", Canned::Json("200 OK", R"({"id":"new","name":"r1"})")},
        {kRegistries,
         Canned::Json("200 OK", R"([{"id":"r-a","name":"r1"},{"id":"r-b","name":"r2"},)"
                                R"({"id":"r-c","name":"r1"}])")},
        {"DELETE /api/v1/registries/r-a", Canned::Json("200 OK", R"({"message":"ok"})")},
        {"DELETE /api/v1/registries/r-c", Canned::Json("200 OK", R"({"message":"ok"})")},
    };
    // Assignment through the key replaces a default answer, where insert() would keep the old one.
    // A test can therefore pass one failing route and leave the rest of the platform working.
    for (auto& [route, answer] : extra) routes[route] = answer;
    Routes(api_, std::move(routes));
  }
  // Two secrets are checked after a run: the registry password, against the process result and the
  // analytics, and the fixture's own secret.
  void ExpectPasswordKept(const testfixtures::ProcessResult& r) {
    ExpectKeptOut(kRegistryPassword, r, analytics_);
    ExpectSecretKept(r);
  }
};

TEST_F(ContainerRegistryE2e, GenerateConfigWritesAnOwnerOnlyFile) {
  // With no flags the command picks the file name itself and still writes every field, with "" for
  // each value that was not given.
  auto r = Zel({"container-registry", "generate-config"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(home_.ReadFile("container-registry.yaml").value_or(""),
            "version: v1\nkind: container-registry\nspec:\n    environment:\n        name: \"\"\n"
            "        region: \"\"\n    clusterName: \"\"\n    container-registry:\n"
            "        name: \"\"\n        username: \"\"\n        url: \"\"\n"
            "        accessToken: \"\"\n");
  // The file is meant to hold an access token, so group and others get no rights on it, even while
  // the token is still empty.
  EXPECT_EQ(ModeOf(InWork("container-registry.yaml")), 0600);

  // An existing file is made owner-only too; ".yml" becomes ".yaml".
  ASSERT_TRUE(home_.WriteFile("regs.yaml", "old"));
  // The mode is widened first because a mode passed when opening a file counts only if the file is
  // created. Without this step the check for 0600 below would not show that an existing file is
  // tightened.
  ASSERT_EQ(::chmod(InWork("regs.yaml").c_str(), 0644), 0);
  // The short flags are easy to mix up: -u is the url and -n the username, while -c names the
  // registry and --cluster-name the cluster. The expected file below pins each of them to its
  // field.
  r = Zel({"container-registry", "generate-config", "-f", "regs.yml", "-e", "prod", "-r",
           "us-east-1", "--cluster-name", "c1", "-c", "r1", "-a", kRegistryPassword, "-u",
           "registry.example", "-n", "bot"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(home_.ReadFile("regs.yaml").value_or(""),
            "version: v1\nkind: container-registry\nspec:\n    environment:\n        name: prod\n"
            "        region: us-east-1\n    clusterName: c1\n    container-registry:\n"
            "        name: r1\n        username: bot\n        url: registry.example\n"
            "        accessToken: " +
                std::string(kRegistryPassword) + "\n");
  EXPECT_EQ(ModeOf(InWork("regs.yaml")), 0600);
  // The file was asked for as regs.yml, so this shows that the name was changed rather than a
  // second file written.
  EXPECT_FALSE(home_.ReadFile("regs.yml").has_value());
  ExpectPasswordKept(r);
}

TEST_F(ContainerRegistryE2e, CreateSendsOnlyTheRegistry) {
  WriteRegistryFile("c1");
  Platform();
  auto r = Zel({"container-registry", "create", "-f", "cr.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Progress goes to stderr, and the four lines must follow each other without a gap. Other text
  // may stand before or after them.
  EXPECT_NE(r.err.find("Getting environment info\nGot environment info\ncreate container "
                       "registry -- in progress\ncreate container registry -- successful\n"),
            std::string::npos)
      << r.err;
  // The whole sequence is compared. Create looks up the environment and the cluster but does not
  // list the registries, so the r1 entries already on the platform play no part.
  EXPECT_EQ(Called(api_),
            (std::vector<std::string>{kEnvironments, kClusters, "POST /api/v1/registries"}));
  // The 7 is the id from the environments answer. It travels as a header on the following request,
  // which is why the environment must be looked up first.
  EXPECT_EQ(RequestOn(api_, kClusters).Header("environment-id"), "7");
  // An exact match also catches additional fields. The accessToken of the file is sent as
  // "password", the keys are in alphabetical order and the body ends with a newline.
  EXPECT_EQ(RequestOn(api_, "POST /api/v1/registries").body,
            R"({"name":"r1","password":"regi-pa55","url":"registry.example:5000","username":"bot"})"
            "\n");
  ExpectPasswordKept(r);
  // Nothing is written back.
  EXPECT_EQ(home_.ReadFile("cr.yaml")->find("clusterId"), std::string::npos);
}

TEST_F(ContainerRegistryE2e, DeleteRemovesEveryRegistryOfTheNameOnTheCluster) {
  WriteRegistryFile("c1");
  Platform();
  auto r = Zel({"container-registry", "delete", "-f", "cr.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Both r1 entries go, in the order of the listing: r-a, then r-c. The r-b between them is
  // skipped because its name is r2.
  EXPECT_EQ(Called(api_), (std::vector<std::string>{kEnvironments, kClusters, kRegistries,
                                                    "DELETE /api/v1/registries/r-a",
                                                    "DELETE /api/v1/registries/r-c"}));
  auto listing = RequestOn(api_, kRegistries);
  EXPECT_EQ(listing.Header("environment-id"), "7");
  // Two clusters are called c1, and the last one listed supplies the id, so c-2 is sent and not
  // c-1.
  EXPECT_EQ(listing.Header("cluster-id"), "c-2");
  EXPECT_NE(r.err.find("delete container registry -- successful\n"), std::string::npos) << r.err;
  ExpectPasswordKept(r);
}

TEST_F(ContainerRegistryE2e, FailuresOfCreateAndDelete) {
  // Each case overrides routes of the default platform and lists the calls expected up to the
  // failure. A refused cluster listing is reported with the error text of its body, a refused
  // create with its status line.
  const struct {
    const char* name;
    const char* command;
    const char* cluster;  // clusterName of the file
    std::map<std::string, Canned> platform;
    std::string error;
    std::vector<std::string> called;
  } cases[] = {
      // Deleting with an empty cluster id would reach same-named registries
      // of other clusters.
      {"delete: no such cluster",
       "delete",
       "nope",
       {},
       "Error: failed to find cluster with name : nope\n",
       {kEnvironments, kClusters}},
      {"delete: no such registry",
       "delete",
       "c1",
       {{kRegistries, Canned::Json("200 OK", R"([{"id":"r-b","name":"r2"}])")}},
       "Error: registry r1 not found\n",
       {kEnvironments, kClusters, kRegistries}},
      {"cluster listing refused",
       "create",
       "c1",
       {{kClusters, Canned::Json("400 Bad Request", R"({"error":"environment is archived"})")}},
       "Error: environment is archived\n",
       {kEnvironments, kClusters}},
      {"unknown environment",
       "create",
       "c1",
       {{kEnvironments, Canned::Json("200 OK", "[]")}},
       "Error: failed to find environment with name : prod\n",
       {kEnvironments}},
      {"create refused",
       "create",
       "c1",
       {{"POST /api/v1/registries", Canned::Json("400 Bad Request", R"({"error":"dup"})")}},
       "Error: 400 Bad Request\n",
       {kEnvironments, kClusters, "POST /api/v1/registries"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRegistryFile(c.cluster);
    Platform(c.platform);
    // The cases share one api_ whose record of requests keeps growing. Remembering its length lets
    // the comparison below look only at the calls of this run.
    std::size_t before = api_.Requests().size();
    auto r = Zel({"container-registry", c.command, "-f", "cr.yaml"});
    EXPECT_EQ(r.exit_code, 1);
    // This has to be fatal. If stderr were shorter than the expected text, the unsigned
    // subtraction below would wrap around and substr() would throw.
    ASSERT_GE(r.err.size(), c.error.size()) << r.err;
    // Only the end of stderr is compared, since progress lines may come before the error. The
    // error must be the last thing printed.
    EXPECT_EQ(r.err.substr(r.err.size() - c.error.size()), c.error) << r.err;
    std::vector<std::string> called = Called(api_);
    // Skipping by a count of requests works because Called() is expected to give one entry for
    // each request, in the same order.
    EXPECT_EQ(std::vector<std::string>(called.begin() + static_cast<long>(before), called.end()),
              c.called);
    ExpectPasswordKept(r);
  }

  // A file that is not a registry file: nothing is asked.
  ASSERT_TRUE(home_.WriteFile("cr.yaml", "spec: [1]\n"));
  // Requests from the cases above are still recorded, so "nothing is asked" means that this count
  // does not grow.
  std::size_t before = api_.Requests().size();
  auto r = Zel({"container-registry", "create", "-f", "cr.yaml"});
  EXPECT_EQ(r.exit_code, 1);
  // The spec is a list where a mapping is needed, so the run ends while reading the file, before
  // the environment lookup.
  EXPECT_NE(r.err.find("Error: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into "
                       "cli.CRSpec\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(api_.Requests().size(), before);
}

}  // namespace
}  // namespace platform_e2e
