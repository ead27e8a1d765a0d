// End-to-end fixture for the commands that drive programs on the user's
// machine: the platform fixture, plus
// - the real `aws` with its files in the test's folder, talking to a fake AWS
//   endpoint on loopback (STS caller identity, ECR login password, EKS
//   cluster description),
// - the real `kubectl` and `git` with a temporary KUBECONFIG and local bare
//   repositories,
// - `devspace` and `docker` as scripts first on PATH that record each run's
//   argument vector and standard input.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <sstream>

#include "tests/e2e/platform_fixture.h"

namespace platform_e2e {

/// Whether `part` occurs in `text`.
inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline constexpr char kAccount[] = "123456789012";
inline constexpr char kEcrPassword[] = "ecr-password";
inline constexpr char kAccessKey[] = "AKIAEXAMPLE";
inline constexpr char kSecretKey[] = "secret/key+value";
inline constexpr char kSessionToken[] = "session-token-value";

class LocalToolsE2e : public PlatformE2e {
 protected:
  void SetUp() override {
    PlatformE2e::SetUp();
    WriteFreshConfig();
    std::filesystem::create_directories(Bin());
    std::filesystem::create_directories(Records());
    Recorder("devspace");
    Recorder("docker");
    Serve({{"/api/v1/org", R"({"organization_id":"o-1","name":"Acme","tenant_id":"t-1"})"},
           {"/api/v1/environments", R"([{"id":7,"name":"Dev","region":"us-east-1"}])"},
           {"/api/v1/kube/clusters", R"([{"id":"c-9","name":"Main"}])"},
           {"/api/v1/registries", R"([{"name":"hub","url":"registry.example.test"}])"},
           {"/api/v1/cloud/integrations/-/temporary-credentials",
            std::string(R"({"cloud_access_key":")") + kAccessKey + R"(","cloud_access_token":")" +
                kSecretKey + R"(","cloud_session_token":")" + kSessionToken +
                R"(","expiry":"2030-01-01T00:00:00Z","provider":"aws"})"},
           {"/api/v1/zel/server-config",
            R"({"devspace":{"helm_repo":"","helm_branch":"main"},"cli_version_info":{}})"}});
    aws_.SetHandler([](const testfixtures::RecordedRequest& r) { return AwsAnswer(r); });
  }

  // --- the platform API ---

  /// Answers by path; paths not listed get 404.
  void Serve(std::map<std::string, std::string> bodies) {
    {
      std::lock_guard<std::mutex> lock(*api_mu_);
      for (auto& [path, body] : bodies) (*api_bodies_)[path] = body;
    }
    auto mu = api_mu_;
    auto table = api_bodies_;
    api_.SetHandler([mu, table](const testfixtures::RecordedRequest& r) {
      std::lock_guard<std::mutex> lock(*mu);
      auto it = table->find(r.Path());
      if (it == table->end()) return Canned::Json("404 Not Found", R"({"error":"no route"})");
      return Canned::Json("200 OK", it->second);
    });
  }
  /// How many API requests went to `path`.
  int ApiCalls(const std::string& path) const {
    int n = 0;
    for (const auto& r : api_.Requests()) n += r.Path() == path;
    return n;
  }

  // --- the fake AWS endpoint ---

  static Canned AwsAnswer(const testfixtures::RecordedRequest& r) {
    if (r.method == "GET" && r.Path().rfind("/clusters/", 0) == 0) {
      std::string name = r.Path().substr(10);
      return Canned::Json("200 OK",
                          R"({"cluster":{"name":")" + name +
                              R"(","arn":"arn:aws:eks:us-east-1:123456789012:cluster/)" + name +
                              R"(","endpoint":"https://127.0.0.1:6443",)"
                              R"("certificateAuthority":{"data":"Y2E="},"status":"ACTIVE"}})");
    }
    if (r.Header("X-Amz-Target") == "AmazonEC2ContainerRegistry_V20150921.GetAuthorizationToken") {
      // base64 of "AWS:ecr-password"
      return Canned::Text(
          "200 OK", "application/x-amz-json-1.1",
          R"({"authorizationData":[{"authorizationToken":"QVdTOmVjci1wYXNzd29yZA==",)"
          R"("expiresAt":1700000000,"proxyEndpoint":"https://x"}]})");
    }
    if (r.body.find("Action=GetCallerIdentity") != std::string::npos) {
      return Canned::Text(
          "200 OK", "text/xml",
          std::string(
              "<GetCallerIdentityResponse "
              "xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><GetCallerIdentityResult>"
              "<Arn>arn:aws:iam::123456789012:user/dev</Arn><UserId>AID</UserId><Account>") +
              kAccount +
              "</Account></GetCallerIdentityResult><ResponseMetadata><RequestId>1</RequestId>"
              "</ResponseMetadata></GetCallerIdentityResponse>");
    }
    return Canned::Json("400 Bad Request", R"({"message":"unexpected request"})");
  }

  // --- programs ---

  std::string Bin() const { return home_.Root() + "/bin"; }
  std::string Records() const { return home_.Root() + "/records"; }
  std::string Kubeconfig() const { return home_.Root() + "/kubeconfig"; }

  /// A script named `name` in Bin() that appends each run to
  /// Records()/<name>: "[arg][arg]..." and "stdin:[...]" on two lines. It
  /// prints $<NAME>_OUTPUT (or "Login Succeeded") and exits with
  /// $<NAME>_EXIT (or 0).
  void Recorder(const std::string& name) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Script(name, "printf '[%s]' \"$@\" >> \"" + Records() + "/" + name + "\"\n" +
                     "printf '\\nstdin:[%s]\\n' \"$(cat)\" >> \"" + Records() + "/" + name +
                     "\"\n" + "echo \"${" + upper + "_OUTPUT:-Login Succeeded}\"\n" + "exit ${" +
                     upper + "_EXIT:-0}\n");
  }
  void Script(const std::string& name, const std::string& body) {
    std::string path = Bin() + "/" + name;
    ASSERT_TRUE(home_.WriteFile(path, "#!/bin/sh\n" + body));
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  /// What the recorder `name` saw, "" when it never ran.
  std::string Recorded(const std::string& name) const {
    return home_.ReadFile(Records() + "/" + name).value_or("");
  }

  /// The path of a program on the test's own PATH.
  static std::string Which(const std::string& program) {
    std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
      std::string candidate = dir + "/" + program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
  }

  /// A folder holding links to just `programs`, for a PATH without the others.
  std::string OnlyPrograms(const std::vector<std::string>& programs) {
    std::string dir = home_.Root() + "/only-" + std::to_string(++only_dirs_);
    std::filesystem::create_directories(dir);
    for (const auto& p : programs) {
      std::string real = Which(p);
      EXPECT_FALSE(real.empty()) << p;
      std::filesystem::create_symlink(real, dir + "/" + p);
    }
    return dir;
  }

  /// The run environment: the stand-ins first on PATH, the AWS CLI's files
  /// and kubeconfig in the test's folder, AWS calls to the fake endpoint.
  std::map<std::string, std::string> ToolEnv(const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> env = {
        {"PATH", Bin() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")},
        {"AWS_CONFIG_FILE", home_.Root() + "/aws-config"},
        {"AWS_SHARED_CREDENTIALS_FILE", home_.Root() + "/aws-credentials"},
        {"AWS_ENDPOINT_URL", aws_.BaseUrl()},
        {"AWS_EC2_METADATA_DISABLED", "true"},
        {"KUBECONFIG", Kubeconfig()},
    };
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }

  /// The environment of a script that runs zel itself (the pre-deploy
  /// script): zel first on PATH, the servers and credentials as ZEL_ settings.
  std::map<std::string, std::string> ScriptEnv() {
    std::string zel_dir = binary_.substr(0, binary_.find_last_of('/'));
    return {{"PATH", zel_dir + ":" + ToolEnv()["PATH"]},
            {"ZEL_TESSARY_SERVER", api_.HostPort()},
            {"ZEL_FRONTEGG_SERVER", idp_.HostPort()},
            {"ZEL_KEY", kClientId},
            {"ZEL_SECRET", kSecret}};
  }

  /// Runs zel (with the server flags) in the tool environment.
  testfixtures::ProcessResult Run(std::vector<std::string> args,
                                  const std::map<std::string, std::string>& extra = {}) {
    return Zel(std::move(args), ToolEnv(extra));
  }
  /// Runs another program in the tool environment, in the work folder.
  testfixtures::ProcessResult Program(std::vector<std::string> argv,
                                      const std::map<std::string, std::string>& extra = {},
                                      std::optional<std::string> input = std::nullopt) {
    return testfixtures::RunProcess(argv, Env(ToolEnv(extra)), {input, home_.Work()});
  }
  /// `aws configure get <key> --profile <profile>`, trimmed.
  std::string AwsGet(const std::string& key, const std::string& profile) {
    auto r = Program({Which("aws"), "configure", "get", key, "--profile", profile});
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  /// Writes the local values file of Dev/Web.
  void ValuesFile(const std::string& yaml) {
    ASSERT_TRUE(home_.WriteFile(home_.Work() + "/.zel/velkoran-Dev-Web.yaml", yaml));
  }

  /// A bare repository at Root()/<name>.git whose branches each hold
  /// charts/backend/Chart.yaml with the branch name; returns its path.
  std::string ChartRepository(const std::string& name, const std::vector<std::string>& branches) {
    std::string bare = home_.Root() + "/" + name + ".git";
    std::string work = home_.Root() + "/" + name + "-src";
    Git({"init", "-q", "--bare", "-b", branches.front(), bare});
    Git({"init", "-q", "-b", branches.front(), work});
    for (const auto& b : branches) {
      if (b != branches.front()) Git({"-C", work, "checkout", "-q", "-b", b});
      EXPECT_TRUE(home_.WriteFile(work + "/charts/backend/Chart.yaml", "branch: " + b + "\n"));
      Git({"-C", work, "add", "."});
      Git({"-C", work, "commit", "-q", "-m", b});
      Git({"-C", work, "push", "-q", bare, b});
    }
    return bare;
  }
  void Git(std::vector<std::string> args) {
    args.insert(args.begin(), Which("git"));
    auto r = testfixtures::RunProcess(args, Env({{"GIT_AUTHOR_NAME", "t"},
                                                 {"GIT_AUTHOR_EMAIL", "t@example.test"},
                                                 {"GIT_COMMITTER_NAME", "t"},
                                                 {"GIT_COMMITTER_EMAIL", "t@example.test"}}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  /// A kubeconfig whose current context is `context` with `name_space`.
  void KubeContext(const std::string& context, const std::string& name_space) {
    std::string kubectl = Which("kubectl");
    for (std::vector<std::string> args :
         {std::vector<std::string>{kubectl, "config", "set-cluster", "c",
                                   "--server=https://127.0.0.1:6443"},
          std::vector<std::string>{kubectl, "config", "set-credentials", "u", "--token=t"},
          std::vector<std::string>{kubectl, "config", "set-context", context, "--cluster=c",
                                   "--user=u", "--namespace=" + name_space},
          std::vector<std::string>{kubectl, "config", "use-context", context}}) {
      auto r = Program(args);
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
  }

  testfixtures::FakeServer aws_;
  std::shared_ptr<std::mutex> api_mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<std::string, std::string>> api_bodies_ =
      std::make_shared<std::map<std::string, std::string>>();
  int only_dirs_ = 0;
};

}  // namespace platform_e2e
