// `app kube deploy` (git, custom and add-on roads), `app generate-config`
// and `app envvars get` against the platform fake over TLS.
#include "tests/e2e/api_routes.h"

namespace platform_e2e {
namespace {

// Runs the built command line program against fake servers and judges it by exit status, output,
// files left behind and the exact requests recorded. A test first fills the route table, then
// starts the program, then reads the request log; setting a route again replaces its answer, which
// lets a loop reuse one path for different cases. The log grows through the whole test, so loops
// remember its length before a run and compare what was added.
constexpr char kValues[] = "appName: web\n";
// Encodes kValues including its final newline, 13 bytes in 20 characters. The body checks expect
// this text under "values", so the two constants must change together.
constexpr char kValuesBase64[] = "YXBwTmFtZTogd2ViCg==";

// Gives the deploy tests three values files to pick from with -f. The empty one is a case of its
// own: resync accepts it, while create and upsert refuse it with different messages.
class DeployE2e : public RoutedE2e {
 protected:
  void SetUp() override {
    RoutedE2e::SetUp();
    WriteWork("zel.yaml", kValues);
    WriteWork("chart.yaml", "x: 1\n");
    WriteWork("empty.yaml", "");
  }
  // Routes of an environment "prod" (id 7) whose cluster "c1" has the id
  // "cl-9", listed after a same-named resource of another type.
  void ProdCluster() {
    // The query plays no part in choosing this answer, so a request for "staging" gets the same
    // list and finds no match. With "prod-old" first, a prefix match or taking the first entry
    // would yield id 3, and the expected environment_id=7 would fail.
    On("GET /environments",
       "[" + EnvironmentJson(3, "prod-old") + "," + EnvironmentJson(7, "prod") + "]");
    // A look-up by name alone would stop at the first entry and ask for infra_id=db-1, so the
    // expected cl-9 shows that the resource type counts too.
    On("GET /infra",
       R"([{"id":"db-1","name":"c1","resource_type":"rds"},{"id":"cl-9","name":"c1","resource_type":"eks"}])");
  }
};

// Without --type, and also with "Custom" in this capitalisation, the deploy is one POST carrying
// the file as base64; the lower-case "custom" used further down takes the chart road instead. Set
// options are split at commas and gathered over repeated flags in order, so "a=1,b.c=x" and then
// "d=2" give three entries.
TEST_F(DeployE2e, GitRoadSendsTheValuesFileWithItsFlags) {
  const struct {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {{"app", "kube", "deploy", "-f", "zel.yaml"},
       std::string(R"({"dry_run":false,"setOptions":[],"values":")") + kValuesBase64 +
           R"(","wait":false})"},
      {{"app", "kube", "deploy", "-f", "zel.yaml", "--set", "a=1,b.c=x", "--set", "d=2", "-d",
        "--wait", "--type", "Custom"},
       std::string(R"({"dry_run":true,"setOptions":["a=1","b.c=x","d=2"],"values":")") +
           kValuesBase64 + R"(","wait":true})"},
  };
  On("POST /appDeploy",
     R"({"name":"web","configuration":{"kube_chart_config":{"chart":{"raw_values":"replicas: 2"}}}})");
  // Counts runs for the token number: run 0 expects tok-1 and run 1 expects tok-3. It is raised
  // inside that expression, so the expression must be evaluated once per run.
  int run = 0;
  for (const auto& c : cases) {
    std::size_t before = api_.RequestCount();
    auto r = Zel(c.args);
    // Each run takes two tokens: the API client's first, then the plain client's.
    const std::string token = "tok-" + std::to_string(2 * run++ + 1);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Sending request...\nRequest completed successfully. web is up. "
                         "ConfigMap is below \nreplicas: 2\n"),
              std::string::npos)
        << r.err;
    auto requests = api_.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().target, "/api/v1/appDeploy");
    // The program ends the JSON body with a newline, which the expected strings in the table leave
    // out.
    EXPECT_EQ(requests.back().body, c.body + "\n");
    EXPECT_EQ(requests.back().Header("Authorization"), token);
  }
}

TEST_F(DeployE2e, DeprecatedDeployAnnouncesItselfAndBehavesAlike) {
  // This answer has no configuration, so the run must cope with absent chart values; they print as
  // an empty line after the ConfigMap text.
  On("POST /appDeploy", R"({"name":"web"})");
  auto r = Zel({"app", "deploy", "-f", "zel.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A reverse search limited to position 0 can match only at the start, so the notice has to be
  // the first thing on standard error.
  EXPECT_EQ(r.err.rfind("Command \"deploy\" is deprecated, use `zel app kube deploy` instead\n", 0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("web is up. ConfigMap is below \n\n"), std::string::npos) << r.err;
  EXPECT_EQ(BodyOf("POST /appDeploy"),
            std::string(R"({"dry_run":false,"setOptions":[],"values":")") + kValuesBase64 +
                R"(","wait":false})" + "\n");
}

// What the deployment list returns and whether -u is given select the road: an empty list means
// create, a found deployment with -u means upsert, and one without -u means resync. Create posts a
// full record with name and cluster id, while the other two patch dep-1 with the configuration
// alone.
TEST_F(DeployE2e, ChartRoadsCreateUpsertOrResync) {
  // Holds members that tell upsert and resync apart. Upsert rebuilds the configuration from the
  // flags, so "extra", the manifests and namespace "ns" vanish; resync keeps them, removes
  // form_values and switches input_from to raw_values, while "old: 1" stays although the file
  // given is empty.
  const std::string kStored =
      R"([{"id":"dep-1","name":"web","configuration":{"kube_chart_config":{"additional_manifests":[],)"
      R"("chart":{"chart_name":"c","extra":"kept","form_values":{"a":1},"input_from":"form_values",)"
      R"("raw_values":"old: 1\n"},"kube_chart_config_type":"addon","namespace":"ns"}}}])";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string deployments;        // answer of the deployment list
    std::vector<std::string> sent;  // requests after the token
    std::string route;              // the request whose body is checked
    std::string body;
    std::string log;
  } cases[] = {
      {"custom create, cluster looked up",
       {"--type",
        "custom",
        "--chart",
        "repo/chart",
        "--chartVersion",
        "1.0",
        "--repoUrl",
        "https://charts",
        "--appName",
        "web",
        "--clusterName",
        "c1",
        "--environmentName",
        "prod",
        "--region",
        "us-east-1",
        "--namespace",
        "ns",
        "-f",
        "chart.yaml"},
       "[]",
       {"GET /environments?name=prod&region=us-east-1", "GET /infra?environment_id=7&name=c1",
        "GET /deployments?infra_id=cl-9&name=web", "POST /deployments"},
       "POST /deployments",
       R"({"config":{"kube_chart_config":{"chart":{"addon_id":"","chart_name":"chart",)"
       R"("input_from":"raw_values","raw_values":"x: 1\n","repo_name":"repo","repo_url":"https://charts",)"
       R"("version":"1.0"},"kube_chart_config_type":"custom","namespace":"ns"}},"infra_id":"cl-9",)"
       R"("name":"web","type":"kube-argocd"})",
       "App create triggered: ID[dep-new]"},
      {"add-on create without values file, cluster given",
       {"--type", "addon", "--addon", "redis", "--appName", "cache", "--cluster", "cl-2"},
       "[]",
       {"GET /deployments?infra_id=cl-2&name=cache", "POST /deployments"},
       "POST /deployments",
       R"({"config":{"kube_chart_config":{"chart":{"addon_id":"redis","chart_name":"",)"
       R"("form_values":{},"input_from":"form_values","raw_values":"","repo_name":"","repo_url":"",)"
       R"("version":""},"kube_chart_config_type":"addon","namespace":""}},"infra_id":"cl-2",)"
       R"("name":"cache","type":"kube-argocd"})",
       "App create triggered: ID[dep-new]"},
      {"upsert of an existing deployment",
       {"--type", "addon", "--addon", "redis", "--appName", "web", "--cluster", "cl-2", "-u", "-f",
        "chart.yaml"},
       kStored,
       {"GET /deployments?infra_id=cl-2&name=web", "PATCH /deployments/dep-1"},
       "PATCH /deployments/dep-1",
       R"({"config":{"kube_chart_config":{"chart":{"addon_id":"redis","chart_name":"",)"
       R"("input_from":"raw_values","raw_values":"x: 1\n","repo_name":"","repo_url":"","version":""},)"
       R"("kube_chart_config_type":"addon","namespace":""}}})",
       "App updated triggered: ID[dep-1]"},
      {"resync sends the stored chart without form values",
       {"--type", "addon", "--appName", "web", "--cluster", "cl-2", "-f", "empty.yaml"},
       kStored,
       {"GET /deployments?infra_id=cl-2&name=web", "PATCH /deployments/dep-1"},
       "PATCH /deployments/dep-1",
       R"({"config":{"kube_chart_config":{"additional_manifests":[],"chart":{"chart_name":"c",)"
       R"("extra":"kept","input_from":"raw_values","raw_values":"old: 1\n"},)"
       R"("kube_chart_config_type":"addon","namespace":"ns"}}})",
       "App resynced triggered : ID[dep-1]"},
  };
  // Needed by the case with --clusterName. A cluster id given through --cluster skips both
  // look-ups, so those cases begin with the deployment list.
  ProdCluster();
  On("POST /deployments", R"({"id":"dep-new"})");
  On("PATCH /deployments/dep-1", R"({"id":"dep-1"})");
  for (const auto& c : cases) {
    On("GET /deployments", c.deployments);
    std::size_t before = api_.RequestCount();
    std::vector<std::string> args = {"app", "kube", "deploy"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Zel(args);
    ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
    auto requests = api_.Requests();
    // Guards back() below: with nothing sent it would return the previous case's request, or be
    // undefined on an empty log.
    ASSERT_GT(requests.size(), before) << c.name;
    auto sent = Sent();
    // Skipping `before` entries works because Sent() lists API requests in step with the request
    // count; token requests are not among them.
    EXPECT_EQ(std::vector<std::string>(sent.begin() + before, sent.end()), c.sent) << c.name;
    EXPECT_EQ(requests.back().body, c.body + "\n") << c.name;
    EXPECT_NE(r.err.find(c.log), std::string::npos) << c.name << "\n" << r.err;
  }
}

// Each refusal ends with one error line and exit 1, before the request it
// guards is sent.
TEST_F(DeployE2e, RefusalsSendNothingFurther) {
  // Bad arguments and a missing file stop the run before any API request, hence the empty lists.
  // An empty values file is refused later, after the deployment list, because that list decides
  // which road's rules apply.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string deployments;
    std::string error;
    std::vector<std::string> sent;  // requests after the token
  } cases[] = {
      {"environment not found",
       {"--type", "custom", "--chart", "r/c", "--appName", "web", "--clusterName", "c1",
        "--environmentName", "staging", "--region", "eu-west-1", "-f", "chart.yaml"},
       "[]",
       R"(no environment named "staging" found in region "eu-west-1")",
       {"GET /environments?name=staging&region=eu-west-1"}},
      {"cluster not found",
       {"--type", "addon", "--appName", "web", "--clusterName", "c2", "--environmentName", "prod",
        "--region", "us-east-1"},
       "[]",
       R"(no cluster named "c2" found in environment "prod")",
       {"GET /environments?name=prod&region=us-east-1", "GET /infra?environment_id=7&name=c2"}},
      {"stored configuration without chart",
       {"--type", "addon", "--appName", "web", "--cluster", "cl-2", "-f", "chart.yaml"},
       R"([{"id":"dep-1","configuration":{"kube_chart_config":{"namespace":"ns"}}}])",
       R"(cannot resync deployment "web": its stored configuration has no chart)",
       {"GET /deployments?infra_id=cl-2&name=web"}},
      {"upsert with an empty file",
       {"--type", "addon", "--appName", "web", "--cluster", "cl-2", "-u", "-f", "empty.yaml"},
       R"([{"id":"dep-1"}])",
       "non empty values file needed for upsert",
       {"GET /deployments?infra_id=cl-2&name=web"}},
      {"create with an empty file",
       {"--type", "custom", "--chart", "r/c", "--appName", "web", "--cluster", "cl-2", "-f",
        "empty.yaml"},
       "[]",
       "error: empty values file passed for creating addon.",
       {"GET /deployments?infra_id=cl-2&name=web"}},
      {"chart not repo/chart",
       {"--type", "custom", "--chart", "a/b/c", "--appName", "web", "--cluster", "cl-2", "-f",
        "chart.yaml"},
       "[]",
       "invalid chart name: a/b/c. Must be of the format repoName/chartName",
       {}},
      {"no values file for a git deploy", {}, "[]", "values file is required for deployment", {}},
      {"values file missing",
       {"-f", "missing.yaml"},
       "[]",
       "open missing.yaml: no such file or directory",
       {}},
  };
  ProdCluster();
  for (const auto& c : cases) {
    On("GET /deployments", c.deployments);
    std::size_t before = api_.RequestCount();
    std::vector<std::string> args = {"app", "kube", "deploy"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Zel(args);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(ErrorLine(r.err), c.error) << c.name << "\n" << r.err;
    auto sent = Sent();
    EXPECT_EQ(std::vector<std::string>(sent.begin() + before, sent.end()), c.sent) << c.name;
    // A refusal is not treated as a usage mistake, so no help text may follow it.
    EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << c.name;
  }
}

TEST_F(DeployE2e, PlatformFailuresEndTheDeploy) {
  const struct {
    Canned answer;
    std::string error;
  } cases[] = {
      {Canned::Json("500 Internal Server Error", R"({"error":"deploy failed"})"),
       "500 Internal Server Error"},
      {Canned::Json("422 Unprocessable Entity", R"({"error":"bad values"})"),
       "422 Unprocessable Entity"},
      {Canned::Json("200 OK", "<html>not json</html>"), ""},
  };
  for (const auto& c : cases) {
    OnCanned("POST /appDeploy", c.answer);
    auto r = Zel({"app", "kube", "deploy", "-f", "zel.yaml"});
    ExpectFailure(r, c.error, "");
    // The third answer has status 200, so success may be announced only after the body has been
    // parsed, not on the status alone.
    EXPECT_EQ(r.err.find("Request completed successfully"), std::string::npos) << r.err;
  }
}

TEST_F(DeployE2e, GenerateConfigSavesTheSampleAndKeepsItOnAnErrorAnswer) {
  OnCanned("GET /media/download/zel.yaml",
           Canned::Text("200 OK", "text/plain", "appName: sample\n"));
  auto r = Zel({"app", "generate-config"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Downloading zel.yaml"), std::string::npos) << r.err;
  EXPECT_EQ(ReadWork("zel.yaml"), "appName: sample\n");

  // The file saved by the first run now plays the existing file: the JSON error body must not be
  // written over it, nor may the file be left empty.
  On("GET /media/download/zel.yaml", R"({"error":"gone"})", "404 Not Found");
  r = Zel({"app", "generate-config"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(ReadWork("zel.yaml"), "appName: sample\n");
}

// Serves runtime variables from a deployment's secrets and build-time variables from a build's
// secrets. The runtime keys arrive unsorted and "A" comes twice, so the JSON form can be seen to
// keep order and duplicates while dotenv sorts and keeps the later value.
class EnvVarsE2e : public RoutedE2e {
 protected:
  void SetUp() override {
    RoutedE2e::SetUp();
    ServeWebDeployment();
    On("GET /deployments/dep-1/secrets",
       R"({"kube":{"envs":[{"key":"B","value":"two words"},{"key":"A0","value":"<1&2>"},)"
       R"({"key":"A","value":"x"},{"key":"A","value":"later"}]}})");
    On("GET /build",
       R"([{"id":"b-1","name":"prod-c1-web","artifactory_type":"ecr","build_type":"docker"}])");
    // Once decoded, the value has a backslash followed by the letter n, a real newline, a carriage
    // return, double quotes, and then !, $ and a backtick. The literal backslash-n beside the real
    // newline shows whether escaping keeps the two distinct.
    On("GET /build/b-1/secrets",
       R"({"build_secrets_data":{"data":[{"key":"Q","value":"a\\nb\nc\r\"d\" !$`"}]}})");
  }
};

TEST_F(EnvVarsE2e, PrintsVariablesInEachForm) {
  const std::string kRuntimeJson =
      "[\n  {\n    \"is_build_var\": false,\n    \"is_runtime_var\": true,\n    \"key\": \"B\",\n"
      "    \"value\": \"two words\"\n  },\n  {\n    \"is_build_var\": false,\n"
      "    \"is_runtime_var\": true,\n    \"key\": \"A0\",\n"
      "    \"value\": \"\\u003c1\\u00262\\u003e\"\n  },\n  {\n    \"is_build_var\": false,\n"
      "    \"is_runtime_var\": true,\n    \"key\": \"A\",\n    \"value\": \"x\"\n  },\n"
      "  {\n    \"is_build_var\": false,\n    \"is_runtime_var\": true,\n    \"key\": \"A\",\n"
      "    \"value\": \"later\"\n  }\n]\n";
  // Dotenv order follows the finished lines rather than the keys: "A0=" comes before "A=" because
  // the digit 0 has a lower code than the equals sign. With --quote, backslashes are doubled,
  // newlines become \n, the shell characters gain a backslash and the last line has no newline.
  // Leaving out --type selects no variables, giving an empty array or no output.
  const struct {
    std::vector<std::string> flags;
    std::string out;
  } cases[] = {
      {{"--type", "runtime"}, kRuntimeJson},
      // Set values that parse change nothing printed.
      {{"--type", "runtime", "--set", "image.tag=2"}, kRuntimeJson},
      {{"--type", "runtime", "--format", "dotenv"}, "A0=<1&2>\nA=later\nB=two words\n"},
      {{"--type", "runtime", "--format", "dotenv", "--quote"},
       "A0=\"<1&2>\"\nA=\"later\"\nB=\"two words\""},
      {{"--type", "buildtime", "--format", "dotenv", "--quote"},
       "Q=\"a\\\\nb\\nc\\r\\\"d\\\" \\!\\$\\`\""},
      {{"--type", "buildtime"},
       "[\n  {\n    \"is_build_var\": true,\n    \"is_runtime_var\": false,\n    \"key\": \"Q\",\n"
       "    \"value\": \"a\\\\nb\\nc\\r\\\"d\\\" !$`\"\n  }\n]\n"},
      {{}, "[]\n"},
      {{"--format", "dotenv"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"app", "envvars", "get", "-f", "zel.yaml"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Zel(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.flags);
  }
  auto sent = Sent();
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4),
            (std::vector<std::string>{
                "GET /environments?name=prod&region=us-east-1",
                "GET /infra?environment_id=7&name=c1&resource_type=eks&resource_type=gke&"
                "resource_type=kube",
                "GET /deployments?infra_id=cl-9&name=web", "GET /deployments/dep-1/secrets"}));
  // Searched for anywhere, because its position depends on how many requests the earlier cases
  // made.
  EXPECT_NE(std::find(sent.begin(), sent.end(), "GET /build?name=prod-c1-web"), sent.end());
}

TEST_F(EnvVarsE2e, FailuresPrintNothing) {
  WriteWork("bad.yaml", "appName: [unclosed\n");
  WriteWork("noapp.yaml", "velkoran:\n  env: prod\n");
  // The region is present but is a number, and that is reported in the same way as a missing one.
  WriteWork("noregion.yaml", "appName: web\nvelkoran:\n  env: prod\n  region: 5\n");
  const struct {
    std::vector<std::string> args;
    std::string error;
    std::string logged;
  } cases[] = {
      {{"-f", "zel.yaml", "--format", "xml", "--type", "runtime"},
       "invalid format, can only be 'json' or 'dotenv'",
       ""},
      {{"-f", "missing.yaml"}, "open missing.yaml: no such file or directory", ""},
      {{"-f", "bad.yaml", "--type", "runtime"}, "", "Not a valid yaml file\n"},
      {{"-f", "noapp.yaml", "--type", "buildtime"}, "No 'appName' found in values file", ""},
      {{"-f", "noregion.yaml", "--type", "runtime"},
       "No region found in values file. Missing '$.velkoran.region'.",
       ""},
      {{"-f", "zel.yaml", "--type", "runtime", "--set", "broken"},
       R"(key "broken" has no value)",
       "Could not merge values. Error key \"broken\" has no value\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"app", "envvars", "get"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Zel(args);
    ExpectFailure(r, c.error, c.logged);
    EXPECT_EQ(r.out, "");
  }
  // The bad set value fails only after the deployment list was fetched.
  auto sent = Sent();
  ASSERT_FALSE(sent.empty());
  // Valid only while the case with the bad set value stays last in the table, since back() looks
  // at the final run.
  EXPECT_EQ(sent.back(), "GET /deployments?infra_id=cl-9&name=web");
}

TEST_F(EnvVarsE2e, LookUpFailuresNameWhatIsMissing) {
  On("GET /environments", "[]");
  auto r = Zel({"app", "envvars", "get", "-f", "zel.yaml", "--type", "runtime"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(ErrorLine(r.err), "No environment found with name 'prod' and region 'us-east-1' found");
  On("GET /build", "[]");
  // No environment or cluster is named here, and the build-time road still goes on: the build name
  // joins environment, cluster and application with dashes, so two empty parts and "web" give
  // "--web", which is sent and then reported as not found.
  WriteWork("plain.yaml", "appName: web\n");
  r = Zel({"app", "envvars", "get", "-f", "plain.yaml", "--type", "buildtime"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(ErrorLine(r.err), "Build config '--web' does not exist.");
  auto sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "GET /build?name=--web");
}

}  // namespace
}  // namespace platform_e2e
