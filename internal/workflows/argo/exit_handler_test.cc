// The exit handler's script run by bash with the real zel: the access token
// comes from a loopback identity provider, the callback goes to a loopback
// API, and curl's arguments are recorded by a pass-through wrapper on PATH.
#include "internal/workflows/argo/exit_handler.h"

#include <gtest/gtest.h>

#include <atomic>

#include "internal/workflows/argo/wiring.h"
#include "pkg/config/envconf.h"
#include "pkg/strutil/quote.h"
#include "tests/fake_server.h"
#include "tests/free_port.h"
#include "tests/process_runner.h"
#include "tests/temp_dir_test.h"

namespace internal::workflows::argo {
namespace {

using testfixtures::CannedResponse;
using testfixtures::FakeServer;

class ExitHandlerTest : public testfixtures::TempDirTest {
 protected:
  void SetUp() override {
    const char* build = std::getenv("ZEL_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "ZEL_BUILD_DIR is not set (run through ctest)";
    zel_dir_ = std::string(build) + "/cmd/zel";
    ASSERT_EQ(::access((zel_dir_ + "/zel").c_str(), X_OK), 0) << "zel is not built";
    // curl on PATH records its arguments, then runs the real one with the same input.
    Put(Dir() + "/bin/curl",
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + Dir() +
            "/curl-args\"\nexec /usr/bin/curl \"$@\"\n",
        0755);
    idp_.SetHandler([this](const testfixtures::RecordedRequest&) {
      if (idp_refuses_) return CannedResponse::Json("401 Unauthorized", R"({"errors":["no"]})");
      return CannedResponse::Json("200 OK", R"({"accessToken":"tok-7f3a","expiresIn":3600})");
    });
    auto& env = config::GetEnvConf();
    env.ArgoWorkflows.OrgSecret = "org-secret";
    env.ArgoWorkflows.WorkflowSecret = "workflow-secret";
    env.Velkoran.FronteggHostUrl = "https://" + idp_.HostPort();
    SetWorkflowSettings({.WorkflowImage = "wf:1"});
  }

  // Runs the handler built for run "a123" against the API at `base_url`, as
  // the engine would: expressions filled, the container's environment set.
  testfixtures::ProcessResult Run(const std::string& base_url) {
    config::GetEnvConf().Tessary.HostUrl = base_url;
    auto handler = WorkflowExitHandler("a123");
    std::string script = handler["container"]["args"][0];
    strutil::ReplaceAll(script, "{{workflow.name}}", "eks-x1");
    strutil::ReplaceAll(script, "{{workflow.namespace}}", "a1b2c3");
    strutil::ReplaceAll(script, "{{workflow.uid}}", "u-1");
    strutil::ReplaceAll(script, "{{workflow.status}}", "Succeeded");
    auto env = testfixtures::CurrentEnvironment();
    for (auto it = env.begin(); it != env.end();) {
      it = it->first.rfind("ZEL_", 0) == 0 ? env.erase(it) : std::next(it);
    }
    env["PATH"] = Dir() + "/bin:" + zel_dir_ + ":/usr/bin:/bin";
    env["HOME"] = home_.Home();
    env["SSL_CERT_FILE"] = FakeServer::CaFile();
    env["ZEL_ANALYTICS_ENDPOINT"] = analytics_.BaseUrl();
    env["ZEL_TESSARY_SERVER"] = analytics_.HostPort();
    // What the organisation secret and the template give the container.
    env["ZEL_KEY"] = "key-1";
    env["ZEL_SECRET"] = "secret-1";
    env["ORGANIZATION_NAME"] = "a1b2c3";
    for (const auto& e : handler["container"]["env"]) env[e["name"]] = e["value"];
    auto argv = handler["container"]["command"].get<std::vector<std::string>>();
    argv.push_back(script);
    return testfixtures::RunProcess(argv, env, {std::nullopt, home_.Work()});
  }

  std::string zel_dir_;
  std::atomic<bool> idp_refuses_{false};
  FakeServer idp_{FakeServer::Scheme::kHttps};
  FakeServer api_;
  FakeServer analytics_;
};

TEST_F(ExitHandlerTest, TemplateMembers) {
  config::GetEnvConf().Tessary.HostUrl = "https://api.example/";
  auto h = WorkflowExitHandler("a123");
  EXPECT_EQ(h["name"], "default-exit-handler");
  EXPECT_EQ(h["container"]["image"], "wf:1");
  EXPECT_EQ(h["container"]["imagePullPolicy"], "IfNotPresent");
  EXPECT_EQ(h["container"]["env"],
            nlohmann::json::parse(R"([{"name":"ZEL_FRONTEGG_SERVER","value":")" + idp_.HostPort() +
                                  R"("}])"));
  EXPECT_EQ(h["container"]["envFrom"], nlohmann::json::parse(R"([
      {"secretRef":{"name":"org-secret","optional":true}},
      {"secretRef":{"name":"workflow-secret","optional":true}}])"));
  EXPECT_EQ(h["container"]["command"], nlohmann::json::parse(R"(["bash","-c"])"));
  // A base URL ending in "/" gives a doubled "/" before "api".
  EXPECT_NE(h["container"]["args"][0].get<std::string>().find(
                "'https://api.example//api/v1/workflow/a123/callback'"),
            std::string::npos);
  EXPECT_EQ(h.size(), 2u);  // name and container only
}

TEST_F(ExitHandlerTest, PostsTheOutcomeWithTheTokenOnStandardInput) {
  api_.Enqueue(CannedResponse::Json("200 OK", "{}"));
  auto r = Run(api_.BaseUrl());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" Workflow Run ExitHandler : \n\n\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n\n\n Workflow callback completed with silent mode"), std::string::npos);

  ASSERT_EQ(api_.RequestCount(), 1u);
  auto req = api_.Requests()[0];
  EXPECT_EQ(req.request_line, "POST /api/v1/workflow/a123/callback HTTP/1.1");
  EXPECT_EQ(req.body, "");
  std::vector<std::pair<std::string, std::string>> platform_headers;
  for (const auto& [name, value] : req.headers) {
    if (name.rfind("X-Tessary-", 0) == 0 || name == "Content-Type" || name == "Authorization") {
      platform_headers.emplace_back(name, value);
    }
  }
  EXPECT_EQ(platform_headers, (std::vector<std::pair<std::string, std::string>>{
                                  {"Content-Type", "application/json"},
                                  {"X-Tessary-Workflow-Name", "eks-x1"},
                                  {"X-Tessary-Workflow-Namespace", "a1b2c3"},
                                  {"X-Tessary-Workflow-UID", "u-1"},
                                  {"X-Tessary-Workflow-Status", "Succeeded"},
                                  {"X-Tessary-Event-Name", "WORKFLOW_EXIT"},
                                  {"Authorization", "tok-7f3a"},
                              }));
  // The token was asked for with the organisation's key and never became an argument.
  ASSERT_EQ(idp_.RequestCount(), 1u);
  EXPECT_NE(idp_.Requests()[0].body.find(R"("clientId":"key-1")"), std::string::npos);
  std::string args = Read(Dir() + "/curl-args");
  EXPECT_NE(args.find("@-"), std::string::npos) << args;
  EXPECT_EQ(args.find("tok-7f3a"), std::string::npos) << args;
}

// A base URL holding shell metacharacters reaches curl as one literal
// argument: nothing in it is run or expanded by the shell.
TEST_F(ExitHandlerTest, ShellMetacharactersInTheBaseUrlStayLiteral) {
  api_.Enqueue(CannedResponse::Json("200 OK", "{}"));
  const std::string marker = Dir() + "/ran";
  const std::string tail = "/a;$(touch$IFS" + marker + "1)'`touch$IFS" + marker + "2`\"&b|c$HOME*";
  auto r = Run(api_.BaseUrl() + tail);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_EQ(api_.RequestCount(), 1u);
  EXPECT_EQ(api_.Requests()[0].request_line,
            "POST " + tail + "/api/v1/workflow/a123/callback HTTP/1.1");
  EXPECT_NE(::access((marker + "1").c_str(), F_OK), 0);
  EXPECT_NE(::access((marker + "2").c_str(), F_OK), 0);
}

TEST_F(ExitHandlerTest, AFailedCallbackOrTokenFailsTheStep) {
  api_.SetHandler([](const testfixtures::RecordedRequest&) {
    return CannedResponse::Json("500 Internal Server Error", R"({"code":"ISE"})");
  });
  auto refused = Run(api_.BaseUrl());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("workflow callback failed"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out.find("completed"), std::string::npos);
  EXPECT_EQ(refused.err.find("ISE"), std::string::npos);  // the answer stays discarded

  auto unreachable = Run("http://127.0.0.1:" + std::to_string(testfixtures::FreePort()));
  EXPECT_EQ(unreachable.exit_code, 1);
  EXPECT_NE(unreachable.err.find("workflow callback failed"), std::string::npos);

  idp_refuses_ = true;
  size_t before = api_.RequestCount();
  auto no_token = Run(api_.BaseUrl());
  EXPECT_EQ(no_token.exit_code, 1);
  EXPECT_NE(no_token.err.find("could not obtain an access token"), std::string::npos)
      << no_token.err;
  EXPECT_EQ(api_.RequestCount(), before);  // no callback without a token
}

}  // namespace
}  // namespace internal::workflows::argo
