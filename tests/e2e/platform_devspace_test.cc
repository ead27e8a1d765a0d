// `devspace-init`, `devspace-context`, `devspace-hook`, `server-config` and
// the pre-deploy script, with the real AWS CLI, kubectl and git, and DevSpace
// and Docker as recording scripts.
#include <sys/stat.h>

#include "tests/e2e/local_tools_fixture.h"
#include "tests/terminal_process.h"

namespace platform_e2e {
namespace {

class DevspaceE2e : public LocalToolsE2e {
 protected:
  std::string DevspaceYaml() const { return home_.ReadFile("devspace.yaml").value_or(""); }
  // The hook clones into this folder, and the profile from devspace-init names the chart below it,
  // so both must agree on the path.
  std::string Chart() const { return home_.Work() + "/.devspace/chart-repo"; }
  // A missing chart reads as an empty string. ChartRepository() puts the branch name into the
  // file, which tells the tests which branch was fetched.
  std::string ChartFile() const {
    return home_.ReadFile(Chart() + "/charts/backend/Chart.yaml").value_or("");
  }
  // Both values are pasted into the JSON without escaping, so they must contain no quotes or
  // backslashes. Calling this again changes what the platform answers from then on.
  void ServerConfig(const std::string& repo, const std::string& branch) {
    Serve({{"/api/v1/zel/server-config", R"({"devspace":{"helm_repo":")" + repo +
                                             R"(","helm_branch":")" + branch +
                                             R"("},"cli_version_info":{}})"}});
  }
  // The hook with the given expected namespace and context.
  std::vector<std::string> Hook(const std::string& name_space, const std::string& context) {
    // Environment, cluster and application are fixed, and only the two values compared with the
    // kubeconfig vary. These are the arguments of the before:deploy command in Profile().
    return {"devspace-hook", "--env",       "Dev",      "--cluster", "Main", "--app",
            "Web",           "--namespace", name_space, "--context", context};
  }
};

// The profile written for Acme/Dev/Main/Web with a given image.
std::string Profile(const std::string& image_var, const std::string& registry) {
  // The profile name keeps the capitals of its parts, while the kube context in the hook command
  // is all lower case. The text is one entry of the profiles list, indented to follow
  // kDefaultHead, and its port 3000 must match the values file of the test.
  return "    - name: zel-Acme-Dev-Main-Web\n"
         "      replace:\n"
         "          vars:\n"
         "              - name: IMAGE\n"
         "                value: " +
         image_var +
         "\n"
         "          pullSecrets:\n"
         "              - registry: " +
         registry +
         "\n"
         "          images:\n"
         "              Web:\n"
         "                  image: ${IMAGE}\n"
         "                  tags:\n"
         "                      - ds_${devspace.git.commit}\n"
         "                  createPullSecret: true\n"
         "          deployments:\n"
         "              - name: Web\n"
         "                helm:\n"
         "                    chart:\n"
         "                        name: .devspace/chart-repo/charts/backend\n"
         "                    values:\n"
         "                        image: ${runtime.images.Web.image}\n"
         "                        imageTag: ${runtime.images.Web.tag}\n"
         "                    valuesFiles:\n"
         "                        - ./.zel/velkoran-Dev-Web.yaml\n"
         "          hooks:\n"
         "              - events:\n"
         "                    - before:deploy\n"
         "                command: zel devspace-hook --env Dev --cluster Main --app Web "
         "--namespace Dev --context zel-acme-dev-main\n"
         "      merge:\n"
         "          dev:\n"
         "              ports:\n"
         "                  - imageSelector: ${IMAGE}\n"
         "                    forward:\n"
         "                        - port: 3000\n";
}

// This is the start of a devspace.yaml created from nothing. It ends inside the profiles list,
// after the entry "dummy", so that the text of Profile() can be appended directly.
constexpr char kDefaultHead[] =
    "version: v1beta11\n"
    "vars: []\n"
    "pullSecrets: []\n"
    "images: {}\n"
    "deployments: []\n"
    "hooks: []\n"
    "dev:\n"
    "    ports: []\n"
    "    sync:\n"
    "        - imageSelector: ${IMAGE}\n"
    "          excludePaths:\n"
    "              - .zel/\n"
    "              - .github/\n"
    "              - .devspace/\n"
    "              - Dockerfile\n"
    "          uploadExcludePaths:\n"
    "              - Dockerfile\n"
    "profiles:\n"
    "    - name: dummy\n";

TEST_F(DevspaceE2e, InitWithEcrWritesTheProfileAndSetsUpEveryTool) {
  // Two values reach the profile from here: "ecr" decides the registry and the image prefix, and
  // port 3000 becomes the forwarded port.
  ValuesFile(
      "velkoran:\n  imageRegistry: ecr\n  serviceType: backend\nservices:\n  - port: 3000\n");
  auto r = Run({"devspace-init", "--env", "Dev", "--cluster", "Main", "--app", "Web"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string ecr = std::string(kAccount) + ".dkr.ecr.us-east-1.amazonaws.com";
  // The full text is compared, so order and indentation count. The image is the registry host
  // followed by /velkoran/ and the application name.
  EXPECT_EQ(DevspaceYaml(), kDefaultHead + Profile(ecr + "/velkoran/Web", ecr));
  struct stat st;
  ASSERT_EQ(::stat((home_.Work() + "/pre_deploy_script.sh").c_str(), &st), 0);
  // The mask keeps only the three execute bits, and all of them must be set. The read and write
  // bits are left open.
  EXPECT_EQ(st.st_mode & 0111, 0111u);
  EXPECT_TRUE(Contains(r.err,
                       "Devspace intialized successfully [profile : zel-Acme-Dev-Main-Web]\n"
                       "Auto configuring devspace context for use....\n"))
      << r.err;

  // DevSpace, kubectl, the AWS CLI and Docker were each set up.
  EXPECT_EQ(Recorded("devspace"),
            "[use][profile][zel-Acme-Dev-Main-Web]\nstdin:[]\n"
            "[use][context][zel-acme-dev-main]\nstdin:[]\n"
            "[use][namespace][Dev]\nstdin:[]\n");
  EXPECT_TRUE(Contains(r.err, "devpsace namespace set for use [namespace : Dev]\n")) << r.err;
  // The password arrives on standard input and not among the arguments, where other processes
  // could see it.
  EXPECT_EQ(Recorded("docker"), "[login][--username][AWS][--password-stdin][" + ecr + "]\nstdin:[" +
                                    kEcrPassword + "]\n");
  EXPECT_EQ(AwsGet("region", "ZEL-ACME"), "us-east-1");
  // The real kubectl is asked here, so the kubeconfig must be one that it can read and not merely
  // contain the expected text.
  EXPECT_EQ(Program({Which("kubectl"), "config", "current-context"}).out, "zel-acme-dev-main\n");
  // The organisation, the environment and the credentials were each asked once.
  EXPECT_EQ(ApiCalls("/api/v1/org"), 1);
  // Several steps need these answers, so a count of one shows that they share a single lookup
  // within the run.
  EXPECT_EQ(ApiCalls("/api/v1/environments"), 1);
  EXPECT_EQ(ApiCalls("/api/v1/cloud/integrations/-/temporary-credentials"), 1);

  // A second run for the same application replaces its profile in place
  // and keeps the others; with no registry the last step, Docker's login,
  // fails, and what was written stays.
  std::string with_mine = DevspaceYaml() + "    - name: mine\n      merge: {}\n";
  // The profile "mine" is added after the generated one. If a rerun removed the old profile and
  // appended the new one, the order would change and the comparison below would fail.
  ASSERT_TRUE(home_.WriteFile("devspace.yaml", with_mine));
  // Without imageRegistry the profile is still written, but with a placeholder host. This makes
  // the second profile differ from the first, so the replacement can be seen.
  ValuesFile("velkoran:\n  serviceType: backend\nservices:\n  - port: 3000\n");
  r = Run({"devspace-init", "--env", "Dev", "--cluster", "Main", "--app", "Web"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.err,
                       "failed to docker login to container registry\n"
                       "Error: uknown container registry [registry : ]\n"))
      << r.err;
  // The order is still dummy, the generated profile, then mine, and the generated profile occurs
  // once. Exit code 1 does not undo the write.
  EXPECT_EQ(DevspaceYaml(),
            kDefaultHead + Profile("uknown.container.registry/Web", "uknown.container.registry") +
                "    - name: mine\n      merge: {}\n");
}

TEST_F(DevspaceE2e, AnInvalidDevspaceFileIsLeftUnchanged) {
  ValuesFile("velkoran:\n  serviceType: backend\n");
  // The list is opened but never closed, so the file cannot be parsed.
  ASSERT_TRUE(home_.WriteFile("devspace.yaml", "profiles: [\n"));
  auto r = Run({"devspace-init", "--env", "Dev", "--cluster", "Main", "--app", "Web"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(
      Contains(r.err, "Error: failed to initialize devspace  [profile:zel-Acme-Dev-Main-Web]\n"))
      << r.err;
  // The expected text stops before the line number, which is left to the YAML parser.
  EXPECT_TRUE(
      Contains(r.err, "devspace-init error while loading data for devspace file: yaml: line"))
      << r.err;
  EXPECT_EQ(DevspaceYaml(), "profiles: [\n");
  // Loading the file comes before the script is written and before DevSpace is called, so a failed
  // load leaves no trace of the later steps.
  EXPECT_FALSE(home_.ReadFile("pre_deploy_script.sh").has_value());
  EXPECT_EQ(Recorded("devspace"), "");
}

TEST_F(DevspaceE2e, ContextStopsAtAFailingOrMissingDevspace) {
  ValuesFile("velkoran:\n  imageRegistry: ecr\n");
  // The two variables steer the recording script: what it prints and the status it exits with. The
  // printed text becomes the error message.
  auto r = Run({"devspace-context", "--env", "Dev", "--cluster", "Main", "--app", "Web"},
               {{"DEVSPACE_OUTPUT", "unknown profile"}, {"DEVSPACE_EXIT", "2"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.err, "Error: unknown profile\n")) << r.err;
  // Only the first of the three DevSpace calls was made. After the failure neither the context nor
  // the namespace is set.
  EXPECT_EQ(Recorded("devspace"), "[use][profile][zel-Acme-Dev-Main-Web]\nstdin:[]\n");

  // Removing the script from the tools folder makes the lookup in PATH fail, which is a different
  // error from a program that runs and fails.
  std::filesystem::remove(Bin() + "/devspace");
  r = Run({"devspace-context", "--env", "Dev", "--cluster", "Main", "--app", "Web"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.err, "Error: exec: \"devspace\": executable file not found in $PATH\n"))
      << r.err;
  // Docker's login comes after DevSpace, so neither of the two runs may reach it.
  EXPECT_EQ(Recorded("docker"), "");
}

TEST_F(DevspaceE2e, HookClonesPullsAndReclonesWhenThePlatformSwitchesBranch) {
  // Context and namespace equal the values passed to Hook(), so the runs below go ahead without a
  // question and need no terminal.
  KubeContext("zel-acme-dev-main", "Dev");
  // The repository has both branches from the start, so only the platform's answer decides which
  // one is fetched.
  std::string repo = ChartRepository("charts", {"main", "v2"});
  ServerConfig(repo, "main");

  auto r = Run(Hook("Dev", "zel-acme-dev-main"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.err,
                       "Current Context : zel-acme-dev-main Current Namespace : Dev\n"
                       "Local Repo not found, loading charts from remote repo...\n"))
      << r.err;
  EXPECT_EQ(ChartFile(), "branch: main\n");

  // Same repository and branch: a pull, whose output is passed on.
  r = Run(Hook("Dev", "zel-acme-dev-main"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The hook reads the remote and the branch from the existing copy. Both must equal the
  // platform's answer for a pull to be enough.
  EXPECT_TRUE(Contains(r.err, "Local Repo found, checking it\nCurrent Remote : " + repo +
                                  " Current Branch : main\n"
                                  "Local Repo found, updating to latest for same...\n"))
      << r.err;
  // Git's own output is passed to stdout, while the hook's messages go to stderr.
  EXPECT_EQ(r.out, "Already up to date.\n");

  // Another branch: the copy is replaced by a fresh clone.
  ServerConfig(repo, "v2");
  // The copy is still on main while the platform now answers v2, so the comparison fails and the
  // charts are fetched anew.
  r = Run(Hook("Dev", "zel-acme-dev-main"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "App helm charts have changed, reloading the fresh charts....\n"))
      << r.err;
  EXPECT_EQ(ChartFile(), "branch: v2\n");
  // The three values reached the platform each time.
  for (const auto& req : api_.Requests()) {
    if (req.Path() == "/api/v1/zel/server-config") {
      EXPECT_EQ(req.Query(), "app_name=Web&cluster_name=Main&environment_name=Dev");
    }
  }
}

TEST_F(DevspaceE2e, HookAsksBeforeDeployingToAnotherContext) {
  // The current context is "other" while the hook is told to expect zel-acme-dev-main. The
  // namespace matches, so the context alone triggers the question.
  KubeContext("other", "Dev");
  ServerConfig(ChartRepository("charts", {"main"}), "main");
  struct Case {
    const char* answer;
    // A capital Y is accepted, but the full word "yes" counts as a refusal and ends with status 1.
    int status;
  } cases[] = {{"Y\r", 0}, {"yes\r", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // The terminal needs the complete command line, so the program, the hook arguments and the
    // common flags are joined here by hand.
    std::vector<std::string> args = {binary_};
    for (const auto& a : Hook("Dev", "zel-acme-dev-main")) args.push_back(a);
    for (const auto& f : Flags()) args.push_back(f);
    testfixtures::TerminalProcess zel(args, Env(ToolEnv()), home_.Work());
    // \x1b[0;31m switches the text to red and \x1b[0m resets it. Waiting for the whole question
    // keeps the answer from being typed too early.
    ASSERT_TRUE(
        zel.WaitForOutput("\x1b[0;31m Devspace Deployment Context seems to be set "
                          "incorrectly, Do you still wish to continue with "
                          "deployment(y/n) : \x1b[0m"))
        << zel.Output();
    zel.Type(c.answer);
    EXPECT_EQ(zel.Wait(), c.status) << zel.Output();
  }
  // Only the confirmed run fetched the charts.
  EXPECT_EQ(ChartFile(), "branch: main\n");
  // Two runs but one request: the refused run stopped before asking the platform which charts to
  // use.
  EXPECT_EQ(ApiCalls("/api/v1/zel/server-config"), 1);
}

TEST_F(DevspaceE2e, HookRefusesLinkedChartFoldersAndOptionLikeValues) {
  KubeContext("ctx", "Dev");
  std::string repo = ChartRepository("charts", {"main"});
  ServerConfig(repo, "main");

  // A chart folder that is a link to a clone elsewhere is neither used nor removed.
  std::string outside = home_.Root() + "/outside";
  // The link leads to a genuine clone on main, so its contents give no reason to turn it down.
  // Only the link itself does.
  Git({"clone", "-q", repo, outside});
  std::filesystem::create_directories(home_.Work() + "/.devspace");
  std::filesystem::create_directory_symlink(outside, Chart());
  // The clone is on main and the platform now names another branch. For an ordinary folder this
  // would mean removing it and cloning again, so it puts the files behind the link to the test.
  ServerConfig(repo, "other-branch");
  auto r = Run(Hook("Dev", "ctx"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(
      r.err, "Error: refusing to use " + Chart() + ": it is reached through a symbolic link"))
      << r.err;
  // The chart is still in the linked clone, so nothing was deleted through the link.
  EXPECT_TRUE(std::filesystem::exists(outside + "/charts/backend/Chart.yaml"));

  // The same for a linked .devspace folder; nothing is created through it.
  std::filesystem::remove_all(home_.Work() + "/.devspace");
  std::filesystem::create_directories(home_.Root() + "/elsewhere");
  // Here the parent folder is the link and chart-repo does not exist yet, so checking only the
  // last part of the path would not be enough.
  std::filesystem::create_directory_symlink(home_.Root() + "/elsewhere",
                                            home_.Work() + "/.devspace");
  r = Run(Hook("Dev", "ctx"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.err, "it is reached through a symbolic link")) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(home_.Root() + "/elsewhere"));
  // This removes the link and not its target, so the cases below start without a .devspace folder
  // and fail on their values alone.
  std::filesystem::remove(home_.Work() + "/.devspace");

  // Git reads an argument that starts with "-" as an option, and --upload-pack names a command to
  // run. Both the branch and the repository must therefore be refused before git is called.
  struct Case {
    std::string repo, branch, error;
  } cases[] = {
      {repo, "--upload-pack=touch pwned",
       "Error: refusing the chart branch \"--upload-pack=touch pwned\" sent by the platform: it "
       "starts with \"-\"\n"},
      {"-oProxyCommand=touch pwned", "main",
       "Error: refusing the chart repository \"-oProxyCommand=touch pwned\" sent by the "
       "platform: it starts with \"-\"\n"},
  };
  for (const auto& c : cases) {
    ServerConfig(c.repo, c.branch);
    r = Run(Hook("Dev", "ctx"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
  }
  // The file "pwned" would exist if either value had been run as a command, and the chart folder
  // if a clone had been made.
  EXPECT_FALSE(std::filesystem::exists(home_.Work() + "/pwned"));
  EXPECT_FALSE(std::filesystem::exists(Chart()));
}

TEST_F(DevspaceE2e, ServerConfigPrintsTheAnswerAsReceived) {
  // The two spaces and the extra key "x" are deliberate. Parsing the answer and printing it again
  // would probably lose one of them, and the test wants the bytes as they came.
  const std::string body = "{\"devspace\":{\"helm_repo\":\"r\",\"helm_branch\":\"b\"},  \"x\":1}";
  Serve({{"/api/v1/zel/server-config", body}});
  auto r = Run({"server-config"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The comparison is exact, so no newline may be added at the end.
  EXPECT_EQ(r.out, body);
  ASSERT_EQ(ApiCalls("/api/v1/zel/server-config"), 1);
  for (const auto& req : api_.Requests()) {
    if (req.Path() == "/api/v1/zel/server-config") {
      // With no flags given the three parameters are still sent, each with an empty value.
      EXPECT_EQ(req.Query(), "app_name=&cluster_name=&environment_name=");
    }
  }
}

TEST_F(DevspaceE2e, ThePreDeployScriptRunsUnderBashAndFetchesTheCharts) {
  // Written by an init run without a registry, which fails only at the end.
  ValuesFile("velkoran:\n  serviceType: backend\n");
  // The run ends with 1 at Docker's login, as there is no registry, but by then the script and the
  // kubeconfig have been written. The rest of the test needs both.
  ASSERT_EQ(Run({"devspace-init", "--env", "Dev", "--cluster", "Main", "--app", "Web"}).exit_code,
            1);
  std::string script = *home_.ReadFile("pre_deploy_script.sh");
  // The prefix test requires the interpreter line to be the very first text, because the script is
  // started directly as a program further down.
  EXPECT_EQ(script.rfind("#!/usr/bin/env bash\n", 0), 0u);
  EXPECT_FALSE(Contains(script, "https://github.com")) << script;

  std::string repo = ChartRepository("charts", {"main"});
  ServerConfig(repo, "main");
  // One environment serves all three script runs, so they differ only in the answer and in what
  // the run before left behind.
  const std::map<std::string, std::string> env = ScriptEnv();
  // The kubeconfig from the init run has the context but no namespace: the
  // script asks, and goes on after "y".
  auto run = Program({"./pre_deploy_script.sh", "Dev", "Main", "Web", "Dev", "zel-acme-dev-main"},
                     env, "y");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "Devspace Deployment Context seems to be set incorrectly"))
      << run.out;
  // The script prints the repository and the branch it got from the platform, then reports that
  // there is no copy yet and clones.
  EXPECT_TRUE(
      Contains(run.out, repo + "\nmain\nLocal Repo not found. Pulling fresh local repo....\n"))
      << run.out;
  EXPECT_EQ(ChartFile(), "branch: main\n");

  // Refused confirmation: nothing is fetched.
  run = Program({"./pre_deploy_script.sh", "Dev", "Main", "Web", "Dev", "zel-acme-dev-main"}, env,
                "n");
  // The copy from the first run stays in place, and the next run depends on finding it there.
  EXPECT_EQ(run.exit_code, 1);
  // Confirmed again (in capitals), the copy on the same branch is pulled.
  run = Program({"./pre_deploy_script.sh", "Dev", "Main", "Web", "Dev", "zel-acme-dev-main"}, env,
                "Y");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // Git prints this only when it updates an existing copy that is already current, so the script
  // did not clone a second time.
  EXPECT_TRUE(Contains(run.out, "Already up to date.")) << run.out;
}

}  // namespace
}  // namespace platform_e2e
