// Onboarding and the engine client against the loopback Kubernetes API and a
// real PostgreSQL (the caller's organisation row).
#include "internal/workflows/argo/client.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/core/doubles.h"
#include "internal/workflows/argo/onboarding.h"
#include "internal/workflows/argo/test_cluster.h"
#include "internal/workflows/argo/wiring.h"
#include "pkg/config/envconf.h"
#include "pkg/files/files.h"
#include "pkg/models/aws_resources.h"
#include "pkg/models/test_schema.h"
#include "repkg/db/model.h"
#include "repkg/ierror/ierror.h"
#include "repkg/logging/recording_logger.h"
#include "tests/fake_kube_server.h"
#include "tests/rowstore_fixture.h"
#include "tests/temp_dir_test.h"

namespace internal::workflows::argo {
namespace {

namespace fs = std::filesystem;
using testfixtures::FakeKubeServer;

// The namespace onboarding derives for the organisation "a1b2-c3" of the database row: the same ID
// without its dash.
constexpr char kNs[] = "a1b2c3";
const std::string kNsPath = std::string("/api/v1/namespaces/") + kNs;
const std::string kWorkflowsPath =
    std::string("/apis/argoproj.io/v1alpha1/namespaces/") + kNs + "/workflows";
const std::string kCronPath =
    std::string("/apis/argoproj.io/v1alpha1/namespaces/") + kNs + "/cronworkflows";

using testcluster::ControllerFor;

// Gives a marker instead of failing when the value is not valid base64, so the comparison in the
// test shows what went wrong.
std::string Decoded(const nlohmann::json& secret, const std::string& key) {
  auto v = files::FromBase64(secret["data"].value(key, ""));
  return v ? *v : "<bad base64>";
}

// GoogleTest makes a new fixture object for each test, so the fake cluster, the authentication
// service and the log start empty each time. Only the database is shared. The code under test
// finds them through process-wide setters, which `SetUp` fills and `TearDown` clears.
class WorkflowClusterTest : public testfixtures::TempDirTest {
 protected:
  // Runs once for the whole suite. Tests share this organisation row and must leave it as it is.
  static void SetUpTestSuite() {
    db_ = new rowstore::DB();
    ASSERT_TRUE(testfixtures::OpenDatabase("workflows_argo_test", models::kTestSchema, db_));
    repkg::db::SetServerDB(*db_);
    models::Organization org;
    // Must equal the "organization_id" claim in `Ctx()`, since onboarding refuses a caller whose
    // organisation has no row.
    org.OrganizationID = "a1b2-c3";
    org.Name = "acme";
    org.TenantID = "t1";
    ASSERT_TRUE(db_->Create(org).ok());
  }

  void SetUp() override {
    testcluster::SetOnboardingSettings(Dir());
    auto& env = config::GetEnvConf();
    env.Velkoran.S3LogBucketAccessKey = "AK";
    env.Velkoran.S3LogBucketSecretKey = "SK";
    env.PostgresArgoWF.ArgoUser = "argo";
    env.PostgresArgoWF.ArgoPassword = "pw";
    // The "github-creds" secret is filled from these two files; without the private one,
    // onboarding stops at that secret.
    Put(Dir() + "/id.pub", "ssh-ed25519 AAAA", 0644);
    Put(Dir() + "/id", "PRIVATE", 0600);
    SetImagePullSettings({"bot", "", "ghcr.io"});
    SetWorkflowSettings({.WorkflowImage = "wf:1"});
    SetKubeClientProvider(std::make_shared<FixedKubeClientProvider>(ControllerFor(kube_)));
    core::SetAuthnService(authn_);
    repkg::logging::SetServerLogger(log_);
    dir_ = Dir() + "/workflows";
    SetWorkflowsDir(dir_);
    // With "generateName" the API server picks the name, so tests must take it from the created
    // object.
    File("kube/eks_essentials.yaml",
         "metadata:\n  generateName: eks-\nspec:\n  entrypoint: main\n"
         "  templates:\n  - name: main\n    container:\n      image: tool\n");
    // This one has a fixed name, which is why the cron tests can look it up and delete it as
    // "etl".
    File("etl/cost_etl.yaml",
         "metadata:\n  name: etl\nspec:\n  workflowSpec:\n    entrypoint: main\n"
         "    templates:\n    - name: main\n      container:\n        image: etl\n");
  }
  void TearDown() override {
    // The provider refers to a fake cluster that dies with this fixture, so the global must not
    // outlive the test.
    SetKubeClientProvider(nullptr);
    core::SetAuthnService(nullptr);
    repkg::logging::SetServerLogger(nullptr);
  }

  void File(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(dir_ + "/" + rel).parent_path());
    Put(dir_ + "/" + rel, text, 0644);
  }
  std::shared_ptr<core::ITessaryContext> Ctx() {
    auto fw = std::make_shared<webctx::BasicContext>();
    // The user ID is a number in the claims but reaches the authentication service as the string
    // "7".
    fw->Set(types::kClaimsJsonKey, std::string(R"({"organization_id":"a1b2-c3","user_id":7})"));
    return core::WrapFrameworkContext(fw);
  }
  // The stored objects of the organisation's namespace, by API path.
  std::map<std::string, nlohmann::json> Stored() {
    std::map<std::string, nlohmann::json> out;
    // Paths that do not exist are left out of the result, so its size tells how many of these nine
    // objects were made. An object at a path not listed here goes unnoticed.
    for (const std::string& path : std::vector<std::string>{
             kNsPath, kNsPath + "/secrets/org-secret", kNsPath + "/secrets/github-creds",
             kNsPath + "/secrets/aws-s3-creds-secret", kNsPath + "/secrets/argo-postgres-config",
             kNsPath + "/secrets/velkoran-ghcr-imgpullsecret", kNsPath + "/serviceaccounts/runner",
             "/apis/rbac.authorization.k8s.io/v1/namespaces/a1b2c3/roles/runner",
             "/apis/rbac.authorization.k8s.io/v1/namespaces/a1b2c3/rolebindings/runner"}) {
      if (auto o = kube_.Get(path)) out[path] = *o;
    }
    return out;
  }

  static rowstore::DB* db_;
  FakeKubeServer kube_;
  // Held by the fixture as well as by the global setter, so a test can inspect the recorded
  // requests afterwards.
  std::shared_ptr<core::FakeAuthnService> authn_ = std::make_shared<core::FakeAuthnService>();
  std::shared_ptr<repkg::logging::RecordingLogger> log_ =
      std::make_shared<repkg::logging::RecordingLogger>();
  std::string dir_;
};
rowstore::DB* WorkflowClusterTest::db_ = nullptr;

// Checks the full result of a first onboarding, then that a second run leaves it alone.
TEST_F(WorkflowClusterTest, OnboardingCreatesEachObjectOnceAndAsksForOneKey) {
  auto ctx = Ctx();
  ASSERT_TRUE(ResourceCreator(*ctx).ok());
  auto first = Stored();
  // One namespace, five secrets, a service account, a role and a role binding.
  ASSERT_EQ(first.size(), 9u);

  const auto& role = first["/apis/rbac.authorization.k8s.io/v1/namespaces/a1b2c3/roles/runner"];
  // JSON arrays compare in order, so reordering the rules or their verbs fails this check even
  // though the permissions would be the same.
  EXPECT_EQ(role["rules"], nlohmann::json::parse(R"([
    {"apiGroups":[""],"resources":["pods"],"verbs":["get","watch","patch","list"]},
    {"apiGroups":[""],"resources":["pods/log"],"verbs":["get","watch"]},
    {"apiGroups":[""],"resources":["secrets"],"verbs":["get","watch","list"]},
    {"apiGroups":["argoproj.io"],"resources":["workflowtemplates"],"verbs":["get"]},
    {"apiGroups":["argoproj.io"],"resources":["workflows"],"verbs":["create","list","get","update"]},
    {"apiGroups":[""],"resources":["persistentvolumeclaims"],
     "verbs":["get","list","watch","create","update"]}])"));
  const auto& binding =
      first["/apis/rbac.authorization.k8s.io/v1/namespaces/a1b2c3/rolebindings/runner"];
  EXPECT_EQ(binding["roleRef"], nlohmann::json::parse(
                                    R"({"apiGroup":"rbac.authorization.k8s.io","kind":"Role",
                                        "name":"runner"})"));
  EXPECT_EQ(binding["subjects"], nlohmann::json::parse(
                                     R"([{"kind":"ServiceAccount","name":"runner",
                                          "namespace":"a1b2c3"}])"));
  EXPECT_FALSE(first[kNsPath]["metadata"].contains("labels"));

  const auto& org_secret = first[kNsPath + "/secrets/org-secret"];
  EXPECT_EQ(Decoded(org_secret, "ZEL_KEY"), "key-1");
  EXPECT_EQ(Decoded(org_secret, "ZEL_SECRET"), "secret");
  // Holds the namespace form of the ID, neither the row's name "acme" nor the ID with its dash.
  EXPECT_EQ(Decoded(org_secret, "ORGANIZATION_NAME"), "a1b2c3");
  const auto& repo = first[kNsPath + "/secrets/github-creds"];
  EXPECT_EQ(Decoded(repo, "ssh-publickey"), "ssh-ed25519 AAAA");
  EXPECT_EQ(Decoded(repo, "ssh-privatekey"), "PRIVATE");
  EXPECT_EQ(Decoded(first[kNsPath + "/secrets/aws-s3-creds-secret"], "secretkey"), "SK");
  EXPECT_EQ(Decoded(first[kNsPath + "/secrets/argo-postgres-config"], "username"), "argo");
  const auto& pull = first[kNsPath + "/secrets/velkoran-ghcr-imgpullsecret"];
  EXPECT_EQ(pull["type"], "kubernetes.io/dockerconfigjson");
  // An empty password still gives the user name and the colon.
  EXPECT_EQ(Decoded(pull, ".dockerconfigjson"),
            R"({"auths":{"ghcr.io":{"auth":")" + files::ToBase64("bot:") + R"("}}})");
  ASSERT_EQ(authn_->TokenRequests().size(), 1u);
  EXPECT_EQ(authn_->TokenRequests()[0].UserID, "7");
  // The key request, in contrast to the secret, carries the organisation's ID with its dash.
  EXPECT_EQ(authn_->TokenRequests()[0].OrganizationID, "a1b2-c3");

  // A second onboarding changes nothing and asks for no key.
  ASSERT_TRUE(ResourceCreator(*Ctx()).ok());
  // Whole objects are compared, so a change to their metadata would show as well as a change to
  // their data.
  EXPECT_EQ(Stored(), first);
  EXPECT_EQ(authn_->TokenRequests().size(), 1u);
}

// Onboarding does not roll back. What was made before the failure stays, and a later run adds only
// what is lacking.
TEST_F(WorkflowClusterTest, OnboardingStopsAtAMissingKeyFileAndResumesLater) {
  fs::remove(Dir() + "/id");
  auto st = ResourceCreator(*Ctx());
  ASSERT_FALSE(st.ok());
  auto made = Stored();
  // This pair fixes the order: the organisation's secret comes before the one that needs the key
  // files.
  EXPECT_TRUE(made.count(kNsPath + "/secrets/org-secret"));
  EXPECT_FALSE(made.count(kNsPath + "/secrets/github-creds"));

  Put(Dir() + "/id", "PRIVATE", 0600);
  ASSERT_TRUE(ResourceCreator(*Ctx()).ok());
  EXPECT_EQ(Stored().size(), 9u);
  // Still one request over both runs, because the second found "org-secret" in place and needed no
  // new key.
  EXPECT_EQ(authn_->TokenRequests().size(), 1u);

  // Any failure other than "AlreadyExists" ends the sequence.
  kube_.FailNext("POST", "/apis/rbac.authorization.k8s.io/v1/namespaces/a1b2c3/roles", 403,
                 "Forbidden", "roles is forbidden");
  // All nine objects exist by now, yet the role is posted again. Its usual "AlreadyExists" answer
  // is accepted, while the 403 planted above is not.
  st = ResourceCreator(*Ctx());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "roles is forbidden");
}

// Only "not found" lets onboarding make the organisation's secret: a read
// that fails otherwise (the secret may well exist) ends it with that error,
// and no API key is minted, so no live key is left unused.
TEST_F(WorkflowClusterTest, OnboardingStopsWhenTheOrganisationSecretCannotBeRead) {
  const std::string secret = kNsPath + "/secrets/org-secret";
  const struct {
    int code;
    const char* reason;
    const char* message;
  } cases[] = {
      {403, "Forbidden", "secrets \"org-secret\" is forbidden"},
      {401, "Unauthorized", "Unauthorized"},
      {500, "InternalError", "etcdserver: request timed out"},
      {429, "TooManyRequests", "the server has received too many requests"},
  };
  // The cases share one cluster. Objects made before the secret's read stay from case to case, but
  // the secret itself stays absent, so each run reaches the read again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    kube_.FailNext("GET", secret, c.code, c.reason, c.message);
    auto st = ResourceCreator(*Ctx());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), c.message);
    // The fake service gathers requests over the whole test, so an empty list here also covers the
    // cases before this one.
    EXPECT_TRUE(authn_->TokenRequests().empty());
    auto made = Stored();
    EXPECT_FALSE(made.count(secret));
    EXPECT_FALSE(made.count(kNsPath + "/secrets/github-creds"));
  }
  // "Not found" is the one failure that goes on.
  ASSERT_TRUE(ResourceCreator(*Ctx()).ok());
  // The first and only key of the test, asked for once the read answered "not found".
  EXPECT_EQ(authn_->TokenRequests().size(), 1u);
  EXPECT_EQ(Stored().size(), 9u);
}

// Every create that fails for a reason other than "AlreadyExists" (a 409
// "Conflict" included) ends onboarding with its error; nothing after it is
// made, and a key is minted only once the objects before the organisation
// secret exist. A key the authentication service refuses ends it too.
TEST_F(WorkflowClusterTest, OnboardingStopsAtTheFirstStepThatFails) {
  const std::string rbac = "/apis/rbac.authorization.k8s.io/v1/namespaces/a1b2c3";
  // Listed in the order onboarding makes them, because `made` below counts from the front: with
  // `made` at 2, the namespace and the role must exist and the other four must not.
  const std::vector<std::string> order = {
      kNsPath,
      rbac + "/roles/runner",
      rbac + "/rolebindings/runner",
      kNsPath + "/serviceaccounts/runner",
      kNsPath + "/secrets/org-secret",
      kNsPath + "/secrets/github-creds",
  };
  const struct {
    std::string post;  // the collection whose create fails; "" for the key
    int code;
    const char* reason;
    size_t made;  // how many of `order` exist afterwards
    // A refused key request is counted too, hence 1 in the key case. It is also 1 when the
    // secret's creation is refused, because the key is fetched before the secret is posted.
    size_t keys;  // key requests
  } cases[] = {
      {"/api/v1/namespaces", 403, "Forbidden", 0, 0},
      {rbac + "/roles", 409, "Conflict", 1, 0},
      {rbac + "/rolebindings", 422, "Invalid", 2, 0},
      {kNsPath + "/serviceaccounts", 500, "InternalError", 3, 0},
      {"", 0, "", 4, 1},
      {kNsPath + "/secrets", 403, "Forbidden", 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.post.empty() ? "the key" : c.post);
    // Each case gets its own cluster, service and log, since objects or requests left by an
    // earlier case would spoil the counts.
    FakeKubeServer kube;
    // The provider refers to the local `kube`, so it must not be used after this iteration; the
    // next one or `TearDown` replaces it.
    SetKubeClientProvider(std::make_shared<FixedKubeClientProvider>(ControllerFor(kube)));
    auto authn = std::make_shared<core::FakeAuthnService>();
    core::SetAuthnService(authn);
    auto log = std::make_shared<repkg::logging::RecordingLogger>();
    repkg::logging::SetServerLogger(log);
    std::string message = "refused by the test";
    if (c.post.empty()) {
      authn->FailTokens(errors::Error(message));
    } else {
      kube.FailNext("POST", c.post, c.code, c.reason, message);
    }
    auto st = ResourceCreator(*Ctx());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), message);
    for (size_t i = 0; i < order.size(); ++i) {
      // Checks both directions: everything before the failing step exists and nothing from it
      // onwards does.
      EXPECT_EQ(kube.Get(order[i]).has_value(), i < c.made) << order[i];
    }
    EXPECT_EQ(authn->TokenRequests().size(), c.keys);
    // Compares two booleans, so the log entry must be present when the key is refused and absent
    // in all the other cases.
    EXPECT_EQ(log->Has("error", "Failed to generate user tokens for 7: " + message),
              c.post.empty());
  }
}

// Takes one client through its whole life: submissions, a read, refusals and cron deletion.
// Resuming is covered only by its error-free neighbour below, which needs a suspended workflow.
TEST_F(WorkflowClusterTest, SubmitsReadsResumesAndDeletes) {
  auto ctx = Ctx();
  auto wf = NewWFClient(*ctx);
  ASSERT_TRUE(wf.ok()) << wf.error().Message();

  // In order: the workflow's ID and type, its parameters, and the namespace it is created in.
  SubmitWorkflowOptions opts{{"a123", "EksEssentials"}, {{"cluster.name", "c1"}}, kNs};
  auto created = (*wf)->SubmitWorkflow(*ctx, opts);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  // The engine's API names the workflow from the file's prefix.
  ASSERT_EQ(created->Name().rfind("eks-", 0), 0u) << created->Name();
  // The prefix "eks-" has four characters, so a longer name shows that the server added a suffix.
  ASSERT_GT(created->Name().size(), 4u);
  EXPECT_FALSE(created->Text({"metadata", "uid"}).empty());
  auto stored = kube_.Get(kWorkflowsPath + "/" + created->Name());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)["apiVersion"], "argoproj.io/v1alpha1");
  EXPECT_EQ((*stored)["kind"], "Workflow");
  EXPECT_EQ((*stored)["metadata"]["labels"][models::LabelDomain() + "/organization"], kNs);
  // The template sets neither this nor the service account, so both must come from building the
  // manifest.
  EXPECT_EQ((*stored)["spec"]["onExit"], "default-exit-handler");
  EXPECT_EQ((*stored)["spec"]["serviceAccountName"], "runner");
  EXPECT_TRUE(kube_.Get(kNsPath + "/secrets/org-secret").has_value());  // onboarded first

  auto got = (*wf)->GetWorkflow(*ctx, kNs, created->Name());
  ASSERT_TRUE(got.ok());
  // Equal UIDs show that the read returned the very object that was created, not just one of the
  // same name.
  EXPECT_EQ(got->Text({"metadata", "uid"}), created->Text({"metadata", "uid"}));

  // Refusals, each with the service's text.
  struct Case {
    // The cases fail at successive places: no mapping for the type, a mapped type with no template
    // written, the workflow's creation, and onboarding. The last is prepared by deleting a secret
    // so that it is posted again.
    std::string type;
    std::string fail_path;  // a POST the API refuses, "" for none
    std::string message;
  } cases[] = {
      {"NoSuchType", "", "Workflow File Mapping Missing"},
      {"KubeGrafana", "", "Failed to load workflow file : failed to read file"},
      {"EksEssentials", kWorkflowsPath, "Failed to submit wf to engine : quota exceeded"},
      {"EksEssentials", kNsPath + "/secrets",
       "Failed to initialize argo wf org resources : quota exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.fail_path);
    if (!c.fail_path.empty()) {
      if (c.fail_path == kNsPath + "/secrets") {
        // Onboarding posts a secret again only once it is gone.
        webctx::BasicContext bg;
        // The first submission already made this secret. With it gone, the next onboarding posts
        // it and meets the planted refusal.
        ASSERT_TRUE(ControllerFor(kube_)->DeleteSecret(bg, kNs, "github-creds").ok());
      }
      kube_.FailNext("POST", c.fail_path, 403, "Forbidden", "quota exceeded");
    }
    auto refused = (*wf)->SubmitWorkflow(*ctx, {{"a1", c.type}, {}, kNs});
    ASSERT_FALSE(refused.ok());
    const auto* ie = repkg::ierror::Of(refused.error());
    // An assertion and not an expectation, because the next line dereferences the pointer.
    ASSERT_NE(ie, nullptr);
    // `rfind(text, 0) == 0` tests for a prefix. The cause that follows the message, such as a file
    // path, is left unchecked.
    EXPECT_EQ(ie->Error().rfind(c.message, 0), 0u) << ie->Error();
  }

  // Cron workflows: a schedule is needed; deletion by name.
  auto cron =
      (*wf)->SubmitCronWorkflow(*ctx, {{"a2", "CostETL"}, {{"cron-schedule", "@daily"}}, kNs});
  ASSERT_TRUE(cron.ok()) << cron.error().Message();
  EXPECT_EQ((*kube_.Get(kCronPath + "/etl"))["spec"]["schedule"], "@daily");
  // A schedule that is a number counts as no schedule.
  auto no_schedule =
      (*wf)->SubmitCronWorkflow(*ctx, {{"a2", "CostETL"}, {{"cron-schedule", 1}}, kNs});
  ASSERT_FALSE(no_schedule.ok());
  // Compared in full, since a building failure that is an `IError` already gets no message put in
  // front.
  EXPECT_EQ(repkg::ierror::Of(no_schedule.error())->Error(),
            "cannot create cron job without schedule");
  ASSERT_TRUE((*wf)->DeleteCronWorkflow(*ctx, {{"etl", "CostETL"}, kNs}).ok());
  EXPECT_FALSE(kube_.Get(kCronPath + "/etl").has_value());
  // Deleting twice is an error for the caller, not a silent success.
  auto gone = (*wf)->DeleteCronWorkflow(*ctx, {{"etl", "CostETL"}, kNs});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(repkg::ierror::Of(gone.error())
                ->Error()
                .rfind("Failed to delete cron workflow using the argo engine : ", 0),
            0u);
}

TEST_F(WorkflowClusterTest, ResumeClearsTheSuspensionAndSucceedsSuspendedNodes) {
  // Of the three nodes only n1 may change: n2 runs but is a pod, and n3 is a finished suspension
  // whose old time must survive.
  kube_.Put(kWorkflowsPath, nlohmann::json::parse(R"({
    "metadata": {"name": "paused"},
    "spec": {"suspend": true, "entrypoint": "main"},
    "status": {"phase": "Running", "nodes": {
      "n1": {"type": "Suspend", "phase": "Running"},
      "n2": {"type": "Pod", "phase": "Running"},
      "n3": {"type": "Suspend", "phase": "Succeeded", "finishedAt": "2020-01-01T00:00:00Z"}}}})"));
  auto ctx = Ctx();
  auto wf = NewWFClient(*ctx);
  ASSERT_TRUE(wf.ok());
  // A concurrent change is retried on the fresh object.
  kube_.FailNext("PUT", kWorkflowsPath + "/paused", 409, "Conflict",
                 "the object has been modified");
  // Takes two tries: the planted 409 rejects the first update, then the workflow is read again and
  // the second goes through. The type given plays no part in resuming.
  auto resumed = (*wf)->ResumeWorkflow(*ctx, {"paused", {"a1", "ResourceCreate"}, kNs});
  ASSERT_TRUE(resumed.ok()) << resumed.error().Message();
  auto stored = *kube_.Get(kWorkflowsPath + "/paused");
  EXPECT_FALSE(stored["spec"].contains("suspend"));
  EXPECT_EQ(stored["spec"]["entrypoint"], "main");
  EXPECT_EQ(stored["status"]["nodes"]["n1"]["phase"], "Succeeded");
  // The time comes from the system clock, so only its presence can be checked.
  EXPECT_TRUE(stored["status"]["nodes"]["n1"].contains("finishedAt"));
  EXPECT_EQ(stored["status"]["nodes"]["n2"]["phase"], "Running");
  EXPECT_EQ(stored["status"]["nodes"]["n3"]["finishedAt"], "2020-01-01T00:00:00Z");
  // The caller gets the object as stored after the update, not the copy read before it, whose
  // version would be out of date.
  EXPECT_EQ(resumed->ResourceVersion(), stored["metadata"]["resourceVersion"]);

  // Nothing left to resume, or no such workflow.
  for (std::string name : {"paused", "missing"}) {
    // The two names fail at different steps: "paused" is read but has nothing suspended any more,
    // while "missing" fails at the read itself. Both errors get the same prefix.
    auto again = (*wf)->ResumeWorkflow(*ctx, {name, {"a1", "ResourceCreate"}, kNs});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(repkg::ierror::Of(again.error())->Error().rfind("failed to resume workflow : ", 0),
              0u);
  }
  auto missing = (*wf)->GetWorkflow(*ctx, kNs, "missing");
  ASSERT_FALSE(missing.ok());
  // A failed read is wrapped without a message of its own, so only the error's kind is checked.
  EXPECT_NE(repkg::ierror::Of(missing.error()), nullptr);
}

TEST_F(WorkflowClusterTest, WithoutAProviderTheClientIsNotMade) {
  // Undoes what `SetUp` installed, so both ways to the cluster, the client and onboarding, must
  // report the missing provider.
  SetKubeClientProvider(nullptr);
  auto ctx = Ctx();
  auto wf = NewWFClient(*ctx);
  ASSERT_FALSE(wf.ok());
  EXPECT_TRUE(
      log_->Has("error", "Failed to create kube client. Error: kube client provider not set"));
  auto st = ResourceCreator(*ctx);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "kube client provider not set");

  // A caller whose organisation has no row is refused before anything is made.
  auto fw = std::make_shared<webctx::BasicContext>();
  fw->Set(types::kClaimsJsonKey, std::string(R"({"organization_id":"gone","user_id":7})"));
  // Put back so that the refusal below can only come from the missing organisation row.
  SetKubeClientProvider(std::make_shared<FixedKubeClientProvider>(ControllerFor(kube_)));
  st = ResourceCreator(*core::WrapFrameworkContext(fw));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "organization not found");
  // This cluster has served no object request in the whole test, so neither the missing provider
  // nor the unknown organisation led to a call.
  EXPECT_TRUE(kube_.ObjectRequests().empty());
}

}  // namespace
}  // namespace internal::workflows::argo
