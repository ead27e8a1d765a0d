// `app lambda` and `workflow` against the platform fake over TLS, their
// workflow log streams served on the API host.
#include <filesystem>

#include "tests/e2e/api_routes.h"

namespace platform_e2e {
namespace {

// The spec names no region, so the commands must take eu-west-1 from the image's host name.
// extraKey is a key of no meaning to these tests beyond that it must reach the platform unchanged.
// The text ends inside the spec mapping, so a test can append lines indented by two spaces to add
// more spec keys.
constexpr char kLambdaFile[] =
    "kind: lambda\n"
    "spec:\n"
    "  appName: fn\n"
    "  velkoranEnv: prod\n"
    "  imageURI: 123456789012.dkr.ecr.eu-west-1.amazonaws.com/fn:1\n"
    "  memorySize: 512\n"
    "  extraKey: kept\n";

// The answers set here are the good case for both commands. A test that needs another answer calls
// On again with the same route before its next run.
class LambdaE2e : public RoutedE2e {
 protected:
  void SetUp() override {
    RoutedE2e::SetUp();
    WriteWork("zel.lambda.yaml", kLambdaFile);
    // The text under yaml is what deploy is expected to write to fn.yaml and to send on as
    // lambdaTemplate, so the same string turns up in both checks of the deploy test.
    On("POST /serverless/lambda/build-sam-template",
       R"({"json":"{}","yaml":"Resources:\n  Fn: {}\n"})");
    // The metadata.name in a trigger's answer decides which log stream is followed: wf-deploy
    // leads to /api/v1/ws/argo-workflows/logs/wf-deploy. The names given to Stream must therefore
    // match these two.
    On("POST /argo-workflows/trigger/lambda-deploy", R"({"metadata":{"name":"wf-deploy"}})");
    On("POST /argo-workflows/trigger/lambda-delete", R"({"metadata":{"name":"wf-delete"}})");
  }
};

TEST_F(LambdaE2e, DeployBuildsTheTemplateStartsTheWorkflowAndFollowsIt) {
  // The stream must be in place before the run, because Zel returns with the exit code of a
  // process that has already followed it to the end. The handle is kept to see afterwards which
  // paths were asked for.
  auto stream = Stream("wf-deploy", {R"({"content":"building fn","podName":"p1"})",
                                     R"({"content":"deployed fn","podName":"p1"})"});
  auto r = Zel({"app", "lambda", "deploy", "-f", "zel.lambda.yaml", "--set", "spec.timeout=30"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The body is the spec mapping alone, without kind, its keys in alphabetical order and a newline
  // at the end. The --set value arrives as the number 30, not as a string, and region is added
  // from the image URI.
  EXPECT_EQ(BodyOf("POST /serverless/lambda/build-sam-template"),
            R"({"appName":"fn","extraKey":"kept","imageURI":"123456789012.dkr.ecr.eu-west-1.)"
            R"(amazonaws.com/fn:1","memorySize":512,"region":"eu-west-1","timeout":30,)"
            R"("velkoranEnv":"prod"})"
            "\n");
  // The trigger gets the same spec with two differences: the region is called awsRegion here, and
  // the template from the build step travels along as lambdaTemplate. The build must therefore
  // come first.
  EXPECT_EQ(BodyOf("POST /argo-workflows/trigger/lambda-deploy"),
            R"({"appName":"fn","awsRegion":"eu-west-1","extraKey":"kept","imageURI":)"
            R"("123456789012.dkr.ecr.eu-west-1.amazonaws.com/fn:1","lambdaTemplate":)"
            R"("Resources:\n  Fn: {}\n","memorySize":512,"timeout":30,"velkoranEnv":"prod"})"
            "\n");
  // The file takes its name from appName, here fn, and lands in the folder zel was started in.
  EXPECT_EQ(ReadWork("fn.yaml"), "Resources:\n  Fn: {}\n");
  EXPECT_NE(r.err.find("Generated file with name fn.yaml"), std::string::npos) << r.err;
  // Just the content of each message is printed, one per line and in the order sent; the pod name
  // is left out.
  EXPECT_NE(r.err.find("building fn\ndeployed fn\n"), std::string::npos) << r.err;
  // Comparing the whole list also proves that the stream was opened once, with nothing extra such
  // as a token in its path.
  EXPECT_EQ(stream->Targets(),
            std::vector<std::string>{"/api/v1/ws/argo-workflows/logs/wf-deploy"});
  // The identity provider's tokens all start with tok-, so this one search covers each token the
  // run may have been given.
  EXPECT_EQ(r.err.find("tok-"), std::string::npos);
}

// An explicit region, from the file or from --set, wins over the eu-west-1 in the image URI. The
// third case has no explicit region and an image on public.ecr.aws, whose host names none, and
// expects us-east-1.
TEST_F(LambdaE2e, RegionComesFromTheFileOrTheImage) {
  const struct {
    std::string spec_extra;  // lines added under spec
    std::vector<std::string> set;
    std::string region;
  } cases[] = {
      {"  region: ap-south-1\n", {}, "ap-south-1"},
      {"", {"--set", "spec.region=sa-east-1"}, "sa-east-1"},
      {"", {"--set", "spec.imageURI=public.ecr.aws/x/fn:1"}, "us-east-1"},
  };
  // One registration serves all four deletes of this test, since the trigger answers with
  // wf-delete each time.
  Stream("wf-delete", {R"({"content":"gone","podName":"p"})"});
  for (const auto& c : cases) {
    WriteWork("f.yaml", kLambdaFile + c.spec_extra);
    std::vector<std::string> args = {"app", "lambda", "delete", "-f", "f.yaml"};
    args.insert(args.end(), c.set.begin(), c.set.end());
    std::size_t before = api_.RequestCount();
    auto r = Zel(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto requests = api_.Requests();
    ASSERT_GT(requests.size(), before);
    const auto& sent = requests[requests.size() - 2];  // the trigger, before the stream
    EXPECT_EQ(sent.target, "/api/v1/argo-workflows/trigger/lambda-delete");
    EXPECT_NE(sent.body.find(R"("awsRegion":")" + c.region + "\""), std::string::npos) << sent.body;
    EXPECT_NE(r.err.find("gone\n"), std::string::npos) << r.err;
  }
  // The delete of the plain file takes the image's region, as the deploy did.
  std::size_t before = api_.RequestCount();
  auto r = Zel({"app", "lambda", "delete", "-f", "zel.lambda.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A delete sends the spec and awsRegion but no lambdaTemplate. The trigger sits at index
  // `before`, the first request of the run, which shows that no template was built ahead of it.
  EXPECT_EQ(api_.Requests()[before].body,
            R"({"appName":"fn","awsRegion":"eu-west-1","extraKey":"kept","imageURI":)"
            R"("123456789012.dkr.ecr.eu-west-1.amazonaws.com/fn:1","memorySize":512,)"
            R"("velkoranEnv":"prod"})"
            "\n");
}

// Bad input ends with one error line and exit 1 before anything is sent.
TEST_F(LambdaE2e, BadInputSendsNothing) {
  WriteWork("nospec.yaml", "appName: fn\n");
  WriteWork("badyaml.yaml", "spec: [unclosed\n");
  // The region is given so that the appName is the one thing wrong with this file.
  WriteWork("badpath.yaml", "spec:\n  appName: ../escape\n  region: us-east-1\n");
  // This image host is neither of the kinds that yield a region in the test above, so there is no
  // fallback to us-east-1 and the command must ask for one.
  WriteWork("nouri.yaml", "spec:\n  appName: fn\n  imageURI: registry/fn:1\n");
  // This is valid YAML but a list at the top level, and it must end with the same message as the
  // file that does not parse.
  WriteWork("list.yaml", "- spec\n");
  // `error` is the text of the final error line, left empty where its wording is not fixed, and
  // `logged` is what comes before it. Without -f the path is empty, hence the gap in "open : no
  // such file or directory".
  const struct {
    std::vector<std::string> args;
    std::string error;
    std::string logged;
  } cases[] = {
      {{"deploy", "-f", "nospec.yaml"}, "no 'spec' mapping found in nospec.yaml", ""},
      {{"delete", "-f", "nospec.yaml"}, "no 'spec' mapping found in nospec.yaml", ""},
      {{"deploy", "-f", "badpath.yaml"},
       R"(the appName "../escape" cannot name a file in the current folder)",
       ""},
      {{"deploy", "-f", "nouri.yaml"},
       "unable to figure out region from image uri=registry/fn:1, pass region explicitly",
       ""},
      {{"delete", "-f", "nouri.yaml"},
       "unable to figure out region from image uri=registry/fn:1, pass region explicitly",
       ""},
      {{"deploy", "-f", "zel.lambda.yaml", "--set", "spec.x"},
       R"(key "x" has no value)",
       "Could not merge values. Error key \"x\" has no value\nCould not override fields.\n"},
      {{"deploy", "-f", "badyaml.yaml"}, "", "Could not convert file to valid structure.\n"},
      {{"deploy", "-f", "list.yaml"}, "", "Could not convert file to valid structure.\n"},
      {{"deploy", "-f", "missing.yaml"}, "open missing.yaml: no such file or directory", ""},
      {{"deploy"}, "open : no such file or directory", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"app", "lambda"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Counted anew for each case, so a stray request is reported with the arguments that caused
    // it.
    std::size_t before = api_.RequestCount();
    auto r = Zel(args);
    ExpectFailure(r, c.error, c.logged);
    EXPECT_EQ(api_.RequestCount(), before) << testing::PrintToString(c.args);
  }
  // Deploy names its output after appName, so "../escape" would put escape.yaml above the work
  // folder. Both the temporary root and the work folder's parent are looked at.
  EXPECT_FALSE(std::filesystem::exists(home_.Root() + "/escape.yaml"));
  EXPECT_FALSE(std::filesystem::exists(home_.Work() + "/../escape.yaml"));
}

// The four parts share one server and each replaces an answer of the part before. The broken
// template build comes last because no later deploy could get past it to the trigger.
TEST_F(LambdaE2e, FailuresAfterTheTemplate) {
  // The trigger fails: its error is logged in red; the template stays.
  On("POST /argo-workflows/trigger/lambda-deploy", R"({"error":"workflow quota"})",
     "500 Internal Server Error");
  auto r = Zel({"app", "lambda", "deploy", "-f", "zel.lambda.yaml"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("\x1b[31mworkflow quota\x1b[0m\n"), std::string::npos) << r.err;
  EXPECT_EQ(ReadWork("fn.yaml"), "Resources:\n  Fn: {}\n");

  // The stream cannot be opened: the command fails.
  On("POST /argo-workflows/trigger/lambda-deploy", R"({"metadata":{"name":"no-stream"}})");
  // The trigger succeeds, but no Stream call was made for no-stream, so there is nothing to
  // connect to. The wording is left open and just an error line is required.
  r = Zel({"app", "lambda", "deploy", "-f", "zel.lambda.yaml"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_FALSE(ErrorLine(r.err).empty()) << r.err;

  // An answer without the started workflow's name: a clear error, no stream.
  On("POST /argo-workflows/trigger/lambda-deploy", R"({"metadata":{}})");
  r = Zel({"app", "lambda", "deploy", "-f", "zel.lambda.yaml"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(ErrorLine(r.err), "the platform's answer names no started workflow to follow")
      << r.err;

  // A failed template build stops before the workflow.
  On("POST /serverless/lambda/build-sam-template", "not json at all");
  std::size_t before = api_.RequestCount();
  r = Zel({"app", "lambda", "deploy", "-f", "zel.lambda.yaml"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // The one request is the template build itself; a second would mean that the workflow was
  // triggered without a template.
  EXPECT_EQ(api_.RequestCount(), before + 1);
}

TEST_F(LambdaE2e, GenerateConfigWritesTheSampleCreatingFolders) {
  OnCanned("GET /media/download-templates/zel.lambda.yaml",
           Canned::Text("200 OK", "text/plain", "spec:\n  appName: sample\n"));
  // Neither out nor out/sub exists yet, so the command has to create both before it can write.
  auto r = Zel({"app", "lambda", "generate-config", "-f", "out/sub/l.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadWork("out/sub/l.yaml"), "spec:\n  appName: sample\n");
  EXPECT_EQ(BodyOf("GET /media/download-templates/zel.lambda.yaml"), "{}\n");

  On("GET /media/download-templates/zel.lambda.yaml", R"({"error":"no"})", "404 Not Found");
  // Without -f the file at stake is zel.lambda.yaml, which SetUp has already written with the
  // user's own content.
  r = Zel({"app", "lambda", "generate-config"});
  EXPECT_EQ(r.exit_code, 1);
  // This passes if the file is absent or still holds kLambdaFile, and fails if anything else, such
  // as the error answer, took its place.
  EXPECT_FALSE(ReadWork("zel.lambda.yaml").has_value() &&
               *ReadWork("zel.lambda.yaml") != kLambdaFile);
}

// The three entries differ on purpose: grafana has a long text, loki has just a short one, and
// "../up" is a name that must not become a file path.
class WorkflowE2e : public RoutedE2e {
 protected:
  void SetUp() override {
    RoutedE2e::SetUp();
    On("GET /argo-workflows/list",
       R"({"workflows":[{"name":"grafana","short":"Installs grafana","long":"Grafana, long"},)"
       R"({"name":"loki","short":"Installs loki"},{"name":"../up","short":"odd"}]})");
    OnCanned("GET /media/download/workflows/grafana.yaml",
             Canned::Text("200 OK", "text/plain", "metadata:\n  name: grafana\n"));
    OnCanned("GET /media/download/workflows/loki.yaml",
             Canned::Text("200 OK", "text/plain", "metadata:\n  name: loki\n"));
  }
};

TEST_F(WorkflowE2e, ListShowsTheCatalogueOrOneWorkflowWithItsFile) {
  auto r = Zel({"workflow", "list"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The list shows the short texts, even for grafana, which has a long one too. The names are
  // printed in green.
  EXPECT_NE(r.err.find("Name --- Description\n\x1b[32mgrafana\x1b[0m --- Installs grafana\n"
                       "\x1b[32mloki\x1b[0m --- Installs loki\n"),
            std::string::npos)
      << r.err;
  // Listing alone fetches the catalogue and downloads no workflow file.
  EXPECT_EQ(Sent(), std::vector<std::string>{"GET /argo-workflows/list"});

  // The details prefer the long text and fall back to the short one: grafana shows "Grafana,
  // long", loki "Installs loki".
  const struct {
    std::string name;
    std::string details;
  } cases[] = {
      {"grafana", "> Name\n\x1b[32mgrafana\x1b[0m\n> Description\nGrafana, long\n\n"},
      {"loki", "> Name\n\x1b[32mloki\x1b[0m\n> Description\nInstalls loki\n\n"},
  };
  for (const auto& c : cases) {
    r = Zel({"workflow", "list", "--name", c.name});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("Name --- Description"), std::string::npos);
    EXPECT_NE(r.err.find(c.details + "Downloading " + c.name + " keeping file at workflows/" +
                         c.name + ".yaml\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadWork("workflows/" + c.name + ".yaml"), "metadata:\n  name: " + c.name + "\n");
  }

  r = Zel({"workflow", "list", "--name", "tempo"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(ErrorLine(r.err),
            "Workflow name does not exist. Run the command without passing the --name flag to "
            "list out the worklows");
  // A catalogue name that is not a plain file name downloads nothing.
  std::size_t before = api_.RequestCount();
  r = Zel({"workflow", "list", "--name", "../up"});
  EXPECT_EQ(r.exit_code, 1);
  // The one request is for the catalogue, which is needed to find the name; a download would have
  // made it two.
  EXPECT_EQ(api_.RequestCount(), before + 1);
}

TEST_F(WorkflowE2e, CreateStartsTheWorkflowAndFollowsItsLog) {
  // The metadata.name picks the trigger route, here trigger/grafana, while the spec alone becomes
  // the body. The keys are written out of order to show that they are sent sorted, host before
  // replicas.
  WriteWork("wf.yaml", "metadata:\n  name: grafana\nspec:\n  replicas: 2\n  host: g.example\n");
  On("POST /argo-workflows/trigger/grafana", R"({"metadata":{"name":"grafana-x1"}})");
  auto stream = Stream("grafana-x1", {R"({"content":"step one","podName":"p"})"});
  auto r = Zel({"workflow", "create", "-f", "wf.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(BodyOf("POST /argo-workflows/trigger/grafana"), R"({"host":"g.example","replicas":2})"
                                                            "\n");
  // "Created" is printed once the platform has accepted the workflow and before the first line of
  // its log.
  EXPECT_NE(r.err.find("Created\nstep one\n"), std::string::npos) << r.err;
  EXPECT_EQ(stream->Targets(),
            std::vector<std::string>{"/api/v1/ws/argo-workflows/logs/grafana-x1"});
  EXPECT_EQ(r.err.find("tok-"), std::string::npos);
}

// The first four cases fail on the trigger's answer, the last two on the input file, so the answer
// given for those two plays no part in the expected error. A numeric name such as 7 counts as no
// name.
TEST_F(WorkflowE2e, CreateFailures) {
  WriteWork("wf.yaml", "metadata:\n  name: grafana\n");
  WriteWork("list.yaml", "- a\n");
  const struct {
    const char* file;
    std::string answer;  // of the trigger
    std::string status;
    std::string error;  // "" when any one-line error will do
    std::string logged;
  } cases[] = {
      {"wf.yaml", R"({"kind":"Workflow"})", "200 OK",
       "the platform's answer names no started workflow to follow", ""},
      {"wf.yaml", R"({"metadata":{"name":7}})", "200 OK",
       "the platform's answer names no started workflow to follow", ""},
      {"wf.yaml", "[1,2]", "200 OK",
       "the platform's answer to the workflow trigger is not a JSON object", ""},
      {"wf.yaml", R"({"error":"no such workflow"})", "404 Not Found", "",
       "\x1b[31mno such workflow\x1b[0m\n"},
      {"list.yaml", "{}", "200 OK", "", ""},
      {"missing.yaml", "{}", "200 OK", "open missing.yaml: no such file or directory", ""},
  };
  for (const auto& c : cases) {
    On("POST /argo-workflows/trigger/grafana", c.answer, c.status);
    auto r = Zel({"workflow", "create", "-f", c.file});
    ExpectFailure(r, c.error, c.logged);
    EXPECT_EQ(r.err.find("Created"), std::string::npos) << r.err;
  }
  // No stream was asked for.
  for (const auto& s : Sent()) EXPECT_EQ(s.find("/ws/"), std::string::npos) << s;
}

}  // namespace
}  // namespace platform_e2e
