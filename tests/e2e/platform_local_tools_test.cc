// `configure aws-cli`, `configure kubectl-context`, `update-kubeconfig` and
// `docker-login` with the real AWS CLI and kubectl, and Docker as a recording
// script.
#include "tests/e2e/local_tools_fixture.h"
#include "tests/terminal_process.h"

namespace platform_e2e {
namespace {

using LocalToolsCommandsE2e = LocalToolsE2e;

// The profile name is ZEL- followed by the organisation's name in upper case, so Acme gives
// ZEL-ACME. Each value is read back from the profile, since the messages alone would not prove
// that the settings were stored.
TEST_F(LocalToolsCommandsE2e, AwsCliWritesTheOrganisationsProfile) {
  auto r = Run({"configure", "aws-cli", "--region", "eu-west-1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.err,
                       "Org Details Loaded [Name : Acme]\n"
                       "Temporary Credentails Generated [OrgName : Acme, Region : "
                       "eu-west-1]\n"))
      << r.err;
  EXPECT_TRUE(
      Contains(r.err, "aws profile created/updated with name ZEL-ACME and region eu-west-1"))
      << r.err;
  // The secret key is written to the profile but must not show up in what the user sees.
  EXPECT_FALSE(Contains(r.err, kSecretKey)) << r.err;
  EXPECT_EQ(AwsGet("aws_access_key_id", "ZEL-ACME"), kAccessKey);
  EXPECT_EQ(AwsGet("aws_secret_access_key", "ZEL-ACME"), kSecretKey);
  EXPECT_EQ(AwsGet("aws_session_token", "ZEL-ACME"), kSessionToken);
  EXPECT_EQ(AwsGet("region", "ZEL-ACME"), "eu-west-1");

  // A named profile, the default region.
  r = Run({"configure", "aws-cli", "--aws-profile", "dev"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "aws profile created/updated with name dev and region us-east-2\n"))
      << r.err;
  EXPECT_EQ(AwsGet("region", "dev"), "us-east-2");
  EXPECT_EQ(AwsGet("aws_access_key_id", "dev"), kAccessKey);
  // The organisation and the credentials were asked once per run.
  EXPECT_EQ(ApiCalls("/api/v1/org"), 2);
  EXPECT_EQ(ApiCalls("/api/v1/cloud/integrations/-/temporary-credentials"), 2);
}

TEST_F(LocalToolsCommandsE2e, AFailingAwsRunEndsWithItsOutputAndStopsTheLaterRuns) {
  Script("aws",
         "echo \"aws says no to $3\"; [ \"$3\" = aws_secret_access_key ] && exit 1; "
         "echo \"[$*]\" >> \"" +
             Records() + "/aws\"\n");
  auto r = Run({"configure", "aws-cli"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.err, "Error: aws says no to aws_secret_access_key\n")) << r.err;
  // The record holds the first call alone. The second failed before it could be recorded, and a
  // third, had it been made, would have left its own line here.
  EXPECT_EQ(Recorded("aws"), "[configure set aws_access_key_id AKIAEXAMPLE --profile ZEL-ACME]\n");
}

TEST_F(LocalToolsCommandsE2e, KubectlContextAddsTheAliasedContextWithTheOrganisationsProfile) {
  // The profile has to exist first: kubectl-context refers to ZEL-ACME but does not create it, as
  // the next test shows.
  ASSERT_EQ(Run({"configure", "aws-cli", "--region", "us-east-1"}).exit_code, 0);
  auto r = Run({"configure", "kubectl-context", "--env", "Dev", "--name", "Main"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The alias joins zel, the organisation, the environment and the cluster in lower case: Acme,
  // Dev and Main give zel-acme-dev-main.
  EXPECT_TRUE(Contains(r.err, "Added new context zel-acme-dev-main to " + Kubeconfig())) << r.err;
  EXPECT_TRUE(Contains(r.err, "Kubeconfig context Created [Name :  zel-acme-dev-main]\n")) << r.err;
  // The real kubectl reads the file back. The exact match shows that the context is listed under
  // its alias alone, and the next check that it has become the current one.
  auto contexts = Program({Which("kubectl"), "config", "get-contexts", "-o", "name"});
  EXPECT_EQ(contexts.out, "zel-acme-dev-main\n");
  EXPECT_EQ(Program({Which("kubectl"), "config", "current-context"}).out, "zel-acme-dev-main\n");

  // The cluster was described with the organisation's profile, in the
  // environment's region; a region flag wins over it.
  r = Run(
      {"configure", "kubectl-context", "--env", "Dev", "--name", "Main", "--region", "eu-west-2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto requests = aws_.Requests();
  // One cluster lookup for each of the two runs. The fixed size also guards the indexing below.
  ASSERT_EQ(requests.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // The lower case is for the alias; the cluster is asked for under its name as typed.
    EXPECT_EQ(requests[i].target, "/clusters/Main");
    EXPECT_TRUE(Contains(requests[i].Header("Authorization"),
                         std::string("Credential=") + kAccessKey + "/"));
  }
  // An AWS signature carries its scope as Credential=key/date/region/service/..., so the part
  // before /eks/ tells which region the request was signed for.
  EXPECT_TRUE(Contains(requests[0].Header("Authorization"), "/us-east-1/eks/"));
  EXPECT_TRUE(Contains(requests[1].Header("Authorization"), "/eu-west-2/eks/"));
}

TEST_F(LocalToolsCommandsE2e, KubectlContextReliesOnTheProfileAndReportsTheAwsCliFailure) {
  // No region anywhere and no organisation profile yet: the AWS CLI's own
  // complaint is the command's error.
  Serve({{"/api/v1/environments", R"([{"id":7,"name":"Dev"}])"}});
  auto r = Run({"configure", "kubectl-context", "--env", "Dev", "--name", "Main"});
  EXPECT_EQ(r.exit_code, 1);
  // The line break after "Error: " belongs to the AWS CLI's output, which is passed on as it is.
  EXPECT_TRUE(Contains(r.err, "Error: \nThe config profile (ZEL-ACME) could not be found\n"))
      << r.err;
  // The AWS CLI gave up on the missing profile before it sent anything, so the fake endpoint saw
  // no request.
  EXPECT_EQ(aws_.RequestCount(), 0u);
  EXPECT_FALSE(Contains(r.err, "Kubeconfig context Created")) << r.err;
}

TEST_F(LocalToolsCommandsE2e, UpdateKubeconfigUsesTheDefaultProfileAndNeedsBothFlags) {
  // A missing flag must be caught before the AWS CLI is run, which the request count of zero
  // confirms.
  auto missing = Run({"update-kubeconfig", "--name", "Main"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(Contains(missing.err, "required flag(s) \"region\" not set")) << missing.err;
  EXPECT_EQ(aws_.RequestCount(), 0u);

  // The credentials are given through the environment and no profile is named, so the AWS CLI
  // falls back on them. AKIADEFAULT differs from kAccessKey, so the signature checked at the end
  // shows which were used.
  auto r = Run({"update-kubeconfig", "--name", "Main", "--region", "us-east-1"},
               {{"AWS_ACCESS_KEY_ID", "AKIADEFAULT"}, {"AWS_SECRET_ACCESS_KEY", "x"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // An rfind from position 0 that returns 0 means that the output starts with this text, so the
  // deprecation notice comes before anything else.
  EXPECT_EQ(r.err.rfind("Command \"update-kubeconfig\" is deprecated, it will be removed in future "
                        "releases\n",
                        0),
            0u)
      << r.err;
  EXPECT_TRUE(Contains(r.err, "Kubeconfig context updated with Main and region us-east-1\n"))
      << r.err;
  // No alias is set here, so the context keeps the AWS CLI's default name, the ARN of the cluster.
  EXPECT_EQ(Program({Which("kubectl"), "config", "get-contexts", "-o", "name"}).out,
            "arn:aws:eks:us-east-1:123456789012:cluster/Main\n");
  ASSERT_EQ(aws_.RequestCount(), 1u);
  EXPECT_TRUE(Contains(aws_.Requests()[0].Header("Authorization"), "Credential=AKIADEFAULT/"));
}

TEST_F(LocalToolsCommandsE2e, DockerLoginToEcrPipesTheAwsPasswordIntoDocker) {
  // The registry kind is read from the app's values file, which is found by environment and app:
  // Dev and Web give .zel/velkoran-Dev-Web.yaml.
  ValuesFile("velkoran:\n  imageRegistry: ecr\n");
  auto r = Run({"docker-login", "--env", "Dev", "--cluster", "Main", "--app", "Web"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The recording script writes each argument in brackets, then what it read from standard input.
  // The password must appear in the second part and not among the arguments, where other processes
  // could see it. The registry host is built from the account and the region.
  EXPECT_EQ(Recorded("docker"), std::string("[login][--username][AWS][--password-stdin][") +
                                    kAccount + ".dkr.ecr.us-east-1.amazonaws.com]\nstdin:[" +
                                    kEcrPassword + "]\n");
  EXPECT_TRUE(Contains(r.err,
                       "values file picked [fileName : ./.zel/velkoran-Dev-Web.yaml]\n"
                       "Container Registry to be used [environment : Dev, registry: ecr]\n"))
      << r.err;
  EXPECT_TRUE(Contains(r.err, "docker login completed : Login Succeeded\n")) << r.err;
  EXPECT_FALSE(Contains(r.err, kEcrPassword)) << r.err;
  // The profile was written with fresh credentials before the identity was asked.
  EXPECT_EQ(AwsGet("aws_secret_access_key", "ZEL-ACME"), kSecretKey);

  // Docker's refusal is the command's error.
  r = Run({"docker-login", "--env", "Dev", "--cluster", "Main", "--app", "Web"},
          {{"DOCKER_OUTPUT", "denied: bad token"}, {"DOCKER_EXIT", "1"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.err, "Error: denied: bad token\n")) << r.err;
}

TEST_F(LocalToolsCommandsE2e, DockerLoginToAPlatformRegistryAsksForAMaskedPassword) {
  ValuesFile("velkoran:\n  imageRegistry: hub\n");
  // The prompts need a terminal, so the command line and the server flags are put together here
  // for TerminalProcess instead of going through Run.
  std::vector<std::string> args = {binary_,     "docker-login", "--env", "Dev",
                                   "--cluster", "Main",         "--app", "Web"};
  for (const auto& f : Flags()) args.push_back(f);
  testfixtures::TerminalProcess zel(args, Env(ToolEnv()), home_.Work());
  ASSERT_TRUE(zel.started()) << zel.error();
  // Each answer is typed after its prompt has appeared, so that the input goes to the question it
  // is meant for. The \r stands for the Enter key.
  ASSERT_TRUE(zel.WaitForOutput("Username")) << zel.Output();
  zel.Type("me\r");
  ASSERT_TRUE(zel.WaitForOutput("password")) << zel.Output();
  // The space and the semicolon would split the password if it passed through a shell; the record
  // below expects it in one piece.
  zel.Type("pa ss;word\r");
  EXPECT_EQ(zel.Wait(), 0) << zel.Output();
  EXPECT_EQ(Recorded("docker"),
            "[login][--username][me][--password-stdin][registry.example.test]\n"
            "stdin:[pa ss;word]\n");
  EXPECT_TRUE(
      Contains(zel.Output(), "Initiating docker login for registry : registry.example.test"))
      << zel.Output();
  // The password has ten characters, and the mask shows one asterisk for each.
  EXPECT_TRUE(Contains(zel.Output(), "**********")) << zel.Output();
  EXPECT_FALSE(Contains(zel.Output(), "pa ss;word")) << zel.Output();
  // The registry came from the platform, asked for the environment's cluster.
  for (const auto& req : api_.Requests()) {
    if (req.Path() == "/api/v1/registries") {
      EXPECT_EQ(req.Header("cluster-id"), "c-9");
    }
  }
}

// Each case fails before docker is run. The name ecr is matched in lower case alone: ECR is looked
// up among the platform's registries and not found there.
TEST_F(LocalToolsCommandsE2e, DockerLoginFailures) {
  struct Case {
    const char* name;
    std::string values;  // "" for no values file
    std::string error;
    std::string log;
  } cases[] = {
      {"no registry in the values file", "velkoran:\n  serviceType: backend\n",
       "Error: uknown container registry [registry : ]\n", ""},
      {"ECR in upper case is a platform name", "velkoran:\n  imageRegistry: ECR\n",
       "Error: failed to find container registry with name : ECR\n",
       "failed to fetch container registry information [registry: ECR] \n"},
      {"no values file", "",
       "Error: open ./.zel/velkoran-Dev-Web.yaml: no such file or directory\n",
       "Failed to read values file[fileName : ./.zel/velkoran-Dev-Web.yaml]\n"},
      {"values file not a mapping", "- a\n- b\n", "cannot unmarshal",
       "Failed to read values file[fileName : ./.zel/velkoran-Dev-Web.yaml]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one work folder, so the file of the case before has to go, or "no values
    // file" would find it. Removing a file that does not exist is no error.
    std::filesystem::remove(home_.Work() + "/.zel/velkoran-Dev-Web.yaml");
    if (!c.values.empty()) ValuesFile(c.values);
    int clusters_before = ApiCalls("/api/v1/kube/clusters");
    auto r = Run({"docker-login", "--env", "Dev", "--cluster", "Main", "--app", "Web"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
    EXPECT_TRUE(Contains(r.err, c.log)) << r.err;
    // Organisation, environment and cluster were fetched first.
    EXPECT_EQ(ApiCalls("/api/v1/kube/clusters"), clusters_before + 1);
  }
  // Checked after the loop, so that an empty record speaks for all the cases.
  EXPECT_EQ(Recorded("docker"), "");
}

TEST_F(LocalToolsCommandsE2e, MissingProgramsAreReportedNotCrashedOn) {
  // The context, the chart repository, the server settings and the values file are all in place,
  // so that the absent program is what stops each command.
  KubeContext("ctx", "Dev");
  std::string repo = ChartRepository("charts", {"main"});
  Serve({{"/api/v1/zel/server-config",
          R"({"devspace":{"helm_repo":")" + repo + R"(","helm_branch":"main"}})"}});
  ValuesFile("velkoran:\n  imageRegistry: ecr\n");
  const std::vector<std::string> hook = {"devspace-hook", "--namespace", "Dev", "--context", "ctx"};
  // `present` lists the programs that stay on the PATH. The hook needs kubectl before git, so the
  // git case must supply kubectl to get as far as the second lookup.
  struct Case {
    const char* missing;
    std::vector<std::string> present;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"aws", {}, {"configure", "aws-cli"}, "Error: could not locate aws in $PATH : exec: \"aws\""},
      {"aws",
       {},
       {"configure", "kubectl-context", "--env", "Dev", "--name", "Main"},
       "Error: could not locate aws in $PATH"},
      {"aws",
       {},
       {"update-kubeconfig", "--name", "Main", "--region", "r"},
       "Error: could not locate aws in $PATH"},
      {"docker",
       {},
       {"docker-login", "--env", "Dev", "--cluster", "Main", "--app", "Web"},
       "Error: could not locate docker in $PATH : exec: \"docker\""},
      {"kubectl", {}, hook, "Error: exec: \"kubectl\": executable file not found in $PATH\n"},
      {"git", {"kubectl"}, hook, "Error: exec: \"git\": executable file not found in $PATH\n"},
  };
  for (const auto& c : cases) {
    // The aws case occurs three times, so the trace adds the command to tell them apart.
    SCOPED_TRACE(std::string(c.missing) + " for " + c.args[0]);
    // The PATH is replaced for this run alone, which keeps programs installed on the machine from
    // being found.
    auto r = Run(c.args, {{"PATH", OnlyPrograms(c.present)}});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
  }
}

}  // namespace
}  // namespace platform_e2e
