// The workflow service over a real PostgreSQL, with the workflow-engine
// adaptor against the loopback fake Kubernetes API of the workflow cluster.
#include "internal/workflows/service/service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/core/doubles.h"
#include "internal/workflows/argo/test_cluster.h"
#include "internal/workflows/argo/wiring.h"
#include "internal/workflows/inputs/services.h"
#include "internal/workflows/logs/test_client.h"
#include "pkg/config/envconf.h"
#include "pkg/models/aws_resources.h"
#include "pkg/models/lookups.h"
#include "pkg/models/test_schema.h"
#include "pkg/types/claims.h"
#include "pkg/webctx/server.h"
#include "repkg/ierror/ierror.h"
#include "routers/middleware/test_tokens.h"
#include "tests/fake_kube_server.h"
#include "tests/rowstore_fixture.h"
#include "tests/temp_home.h"

namespace internal::workflows::service {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testfixtures::FakeKubeServer;

// Goes after the shared test schema when the suite opens its database. Apart from the primary key
// the table has no constraints, so a run can be seeded with a user, environment or parent that has
// no row of its own.
constexpr char kRunsSchema[] = R"sql(
CREATE TABLE workflow_runs (
  id text PRIMARY KEY, created_at timestamptz, updated_at timestamptz, deleted_at timestamptz,
  uid text, name text, short_desc text, type text, status text, input jsonb, output jsonb,
  user_id bigint, organization_id text, environment_id bigint, initiator_type text,
  initiator_id text, parent_id text, error_desc text);
)sql";
// The caller's organisation id "a1b2-c3" without its dash, which is the namespace the tests look
// in for that organisation's workflows.
constexpr char kNs[] = "a1b2c3";
const std::string kWorkflows = std::string("/apis/argoproj.io/v1alpha1/namespaces/") + kNs;

// The marker for a foreign error type is kept apart from an empty string, because an ierror can
// carry an empty sub-code, as the "no registered handler" error of the callback test does.
std::string Code(const errors::Error& e) {
  const auto* ie = repkg::ierror::Of(e);
  return ie ? ie->GetIEC().SubCode : "<no code>";
}

// Knows environment 5 only. Its name and region come back as the parameters "environment_name" and
// "env_region", and a different id, such as 6, drives the path where the environment cannot be
// read.
class FakeEnvironments : public inputs::IEnvironmentService {
 public:
  errors::Result<inputs::EnvironmentRecord> GetEnvironment(core::ITessaryContext&,
                                                           uint64_t id) override {
    if (id != 5) return errors::Error("no such environment");
    return inputs::EnvironmentRecord{5, "prod", "eu-west-1", "aws", "int-1"};
  }
};

// Answers for whatever integration it is asked about. The access key id "AKID" is what the
// submission test expects to find among the workflow's parameters.
class FakeCloud : public inputs::ICloudService {
 public:
  errors::Result<inputs::CloudIntegration> GetIntegration(core::ITessaryContext&,
                                                          const std::string&) override {
    return inputs::CloudIntegration{"123456789012", ""};
  }
  errors::Result<inputs::CloudCredentials> GetCredentials(
      core::ITessaryContext&, const std::string&, const inputs::EnvironmentRecord&) override {
    return inputs::CloudCredentials{"AKID", "SECRET", "TOKEN"};
  }
};

// Keeps what an initiator is told, in order of arrival. The status is copied out of the payload
// during the call, so a test can compare it with the stored one: after a "Skipped" phase the two
// differ.
class RecordingHandler : public InitiatorCallback {
 public:
  errors::Status Callback(core::ITessaryContext&, const std::string& initiator_id,
                          const InitiatorCallbackPayload& p) override {
    seen.push_back({initiator_id, p.WorkflowDetails->Status, p.EventName, p.Output});
    return errors::Ok();
  }
  struct Seen {
    std::string initiator, status, event;
    json output;
  };
  std::vector<Seen> seen;
};

// A repository whose saves of "Running" runs fail.
class FailingSaves : public WRRepo {
 public:
  using WRRepo::WRRepo;
  // Only a save that carries "Running" fails; saves of other statuses still reach the database, so
  // the run can be recorded and submitted first.
  errors::Status Update(core::ITessaryContext& c, WorkflowRun& r,
                        const rowstore::Cond& cond = {}) override {
    if (r.Status == "Running") {
      ++failed;
      return errors::Error("connection lost");
    }
    return WRRepo::Update(c, r, cond);
  }
  // Counts attempts rather than runs: one submission raises it to 3, since the service tries the
  // save three times before it gives up.
  int failed = 0;
};

// A repository that counts the saves of "Running" runs.
class CountedSaves : public WRRepo {
 public:
  using WRRepo::WRRepo;
  // Counts before it delegates, so a save whose answer never comes back is counted as well.
  errors::Status Update(core::ITessaryContext& c, WorkflowRun& r,
                        const rowstore::Cond& cond = {}) override {
    if (r.Status == "Running") ++running;
    return WRRepo::Update(c, r, cond);
  }
  int running = 0;
};

// One database, home directory and fake Kubernetes server serve the whole suite, and SetUp resets
// only the runs and the client factory. Workflows and logged requests therefore outlive a test,
// which is why tests compare request counts from before and after instead of expecting totals.
class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new rowstore::DB();
    ASSERT_TRUE(testfixtures::OpenDatabase("workflow_service",
                                           std::string(models::kTestSchema) + kRunsSchema, db_));
    repkg::db::SetServerDB(*db_);
    // The first organisation is that of the default caller, the second that of the outsider in the
    // isolation checks. The tenants "t1" and "t2" are what the tokens of the log test name.
    auto st = db_->Exec(R"sql(
      INSERT INTO organizations (organization_id, name, tenant_id) VALUES
        ('a1b2-c3', 'acme', 't1'), ('other-org', 'other', 't2');
    )sql");
    ASSERT_TRUE(st.ok()) << st.error().Message();

    home_ = new testfixtures::TempHome();
    kube_ = new FakeKubeServer();
    argo::testcluster::SetOnboardingSettings(home_->Work());
    std::ofstream(home_->Work() + "/id.pub") << "ssh-ed25519 AAAA";
    std::ofstream(home_->Work() + "/id") << "PRIVATE";
    argo::SetWorkflowSettings({.WorkflowImage = "wf:1", .AddOnNamespace = "", .CostETLImage = ""});
    argo::SetImagePullSettings({"bot", "", "ghcr.io"});
    // Sends the engine's Kubernetes traffic to the fake server, whose objects and requests the
    // tests then inspect.
    argo::SetKubeClientProvider(
        std::make_shared<argo::FixedKubeClientProvider>(argo::testcluster::ControllerFor(*kube_)));
    core::SetAuthnService(std::make_shared<core::FakeAuthnService>());
    std::string dir = home_->Work() + "/workflows";
    argo::SetWorkflowsDir(dir);
    fs::create_directories(dir + "/kube");
    fs::create_directories(dir + "/etl");
    // The file name follows from the type: "EksEssentials" is read from kube/eks_essentials.yaml.
    // With generateName each submission gets a name of its own that starts with "eks-", so tests
    // can submit this type repeatedly without a clash on the shared server.
    std::ofstream(dir + "/kube/eks_essentials.yaml")
        << "metadata:\n  generateName: eks-\nspec:\n  entrypoint: main\n"
           "  templates:\n  - name: main\n    container:\n      image: tool\n";
    // This one has a fixed name, so a second cron workflow of the type collides with the first;
    // the cron test relies on that.
    std::ofstream(dir + "/etl/cost_etl.yaml")
        << "metadata:\n  name: etl\nspec:\n  workflowSpec:\n    entrypoint: main\n"
           "    templates:\n    - name: main\n      container:\n        image: etl\n";
    inputs::SetEnvironmentService(std::make_shared<FakeEnvironments>());
    // The key has to equal the provider in the record that FakeEnvironments returns for
    // environment 5.
    inputs::SetCloudService("aws", std::make_shared<FakeCloud>());
  }

  // Some tests swap in a client factory that fails and one ends with it still in place, so the
  // real one is put back before each test. Emptying the table lets a test count rows or compare
  // all statuses.
  void SetUp() override {
    ASSERT_TRUE(db_->Exec("DELETE FROM workflow_runs").ok());
    SetNewWFClient(argo::NewWFClient);
  }

  // The caller exists only as claims, stored as JSON text under the key the service layer reads.
  // The defaults are what the stored run must show: organisation "a1b2-c3" and user 7.
  static std::shared_ptr<core::ITessaryContext> Ctx(const std::string& org = "a1b2-c3",
                                                    uint64_t user = 7) {
    auto fw = std::make_shared<webctx::BasicContext>();
    fw->Set(types::kClaimsJsonKey, json{{"organization_id", org}, {"user_id", user}}.dump());
    return core::WrapFrameworkContext(fw);
  }

  // Reads by id straight from the database, without the organisation check of the service, so it
  // also shows that a refused foreign call left the row alone. A missing row is a non-fatal
  // failure and the test goes on with a run that has only its id.
  static WorkflowRun Stored(const std::string& id) {
    WorkflowRun run;
    run.Id = id;
    EXPECT_TRUE(db_->First(run).ok());
    return run;
  }

  // A run written directly, for the read paths.
  static std::string Seed(const std::string& org, const std::string& status,
                          const std::string& created_at, const std::string& initiator = "i1",
                          uint64_t env = 0, const std::string& name = "") {
    WorkflowRun run;
    run.OrganizationID = org;
    run.Status = status;
    run.Type = "EksEssentials";
    // Matches the name under which the callback test registers its handler; a run with an
    // unregistered type has to be altered by SQL.
    run.InitiatorType = "infra";
    run.InitiatorID = initiator;
    run.EnvironmentID = env;
    run.Name = name;
    auto t = rowstore::ParseTime(created_at);
    EXPECT_TRUE(t.ok());
    // Set by hand so that the test, not the speed of the inserts, decides the order of the runs.
    run.CreatedAt = *t;
    // The id is not set above; it is filled in by the time Create returns. No workflow is
    // submitted, so a test that needs one in the engine puts it there under the run's name.
    EXPECT_TRUE(db_->Create(run).ok());
    return run.Id;
  }

  std::shared_ptr<IWorkflowService> Service() { return GetWorkflowService(); }

  static inline rowstore::DB* db_;
  static inline testfixtures::TempHome* home_;
  static inline FakeKubeServer* kube_;
};

TEST_F(ServiceTest, SubmitTaskRecordsAndSubmitsForTheCaller) {
  WorkflowRunCreateRequest req;
  req.ShortDesc = "Addons";
  req.Type = "EksEssentials";
  // Covers two rules at once: the "." in the key becomes "-" in the parameter name, and tab,
  // carriage return and newline are allowed in a value and arrive unchanged.
  req.Input = {{"cluster_name", "prod"}, {"kube.config", "apiVersion: v1\n\tkind: Config\r\n"}};
  req.UserID = 99;                   // not the caller
  req.OrganizationID = "other-org";  // not the caller's
  req.EnvironmentID = 5;
  req.InitiatorType = "infra";
  req.InitiatorID = "infra-1";
  req.ParentID = "p-1";
  auto run = Service()->SubmitTask(*Ctx(), req);
  ASSERT_TRUE(run.ok()) << run.error().Message();
  EXPECT_EQ((*run)->Status, "Running");
  EXPECT_EQ((*run)->Error, "");
  // With a start position of 0, rfind tests for a prefix; the rest of the name is generated.
  ASSERT_EQ((*run)->Name.rfind("eks-", 0), 0u) << (*run)->Name;

  auto stored = Stored((*run)->Id);
  EXPECT_EQ(stored.Status, "Running");
  EXPECT_EQ(stored.OrganizationID, "a1b2-c3");
  EXPECT_EQ(stored.UserID, 7u);
  EXPECT_EQ(stored.ParentId, "p-1");
  EXPECT_EQ(stored.Name, (*run)->Name);
  EXPECT_FALSE(stored.UID.empty());

  auto wf = kube_->Get(kWorkflows + "/workflows/" + (*run)->Name);
  ASSERT_TRUE(wf.has_value());
  std::map<std::string, json> params;
  // Turns the list of name and value pairs into a map, so the checks below do not depend on the
  // order in which the parameters were written.
  for (const auto& p : (*wf)["spec"]["arguments"]["parameters"]) params[p["name"]] = p["value"];
  EXPECT_EQ(params["org-secret"], "org-secret");
  EXPECT_EQ(params["cluster_name"], "prod");
  EXPECT_EQ(params["kube-config"], "apiVersion: v1\n\tkind: Config\r\n");
  // The workflow carries the id of its own run, so that id has to be fixed before the submission.
  EXPECT_EQ(params["arg_workflow_id"], (*run)->Id);
  EXPECT_EQ(params["organization_id"], "a1b2-c3");
  EXPECT_EQ(params["environment_name"], "prod");
  EXPECT_EQ(params["aws_access_key_id"], "AKID");
  EXPECT_EQ(params["env_region"], "eu-west-1");
}

// A caller's key that names a server parameter, as written or once "." is
// read as "-", and a value with a control character are refused before
// anything is recorded or submitted.
TEST_F(ServiceTest, SubmitRefusesInputThatNamesServerParameters) {
  // Counts requests of every kind, not just new workflows, so even a read from the cluster before
  // the refusal would fail the test.
  auto workflows_before = kube_->Requests().size();
  struct Case {
    json input;
    std::string key;
  };
  // "org.secret" is refused because it would become "org-secret". The key "cluster_name" is itself
  // allowed: the fourth row fails for "environment_name", and the later row for the escape
  // character in its value. The last value is built with an explicit length, since a plain literal
  // would end at the NUL and pass as "a".
  const Case cases[] = {
      {{{"org-secret", "mine"}}, "org-secret"},
      {{{"org.secret", "mine"}}, "org.secret"},
      {{{"workflow.secret", "mine"}}, "workflow.secret"},
      {{{"cluster_name", "prod"}, {"environment_name", "prod"}}, "environment_name"},
      {{{"aws_access_key_id", "AKIA-MINE"}}, "aws_access_key_id"},
      {{{"cron.schedule", "* * * * *"}}, "cron.schedule"},
      {{{"organization_id", "other-org"}}, "organization_id"},
      {{{"authorization", "Bearer x"}}, "authorization"},
      {{{"arg_workflow_id", "w"}}, "arg_workflow_id"},
      {{{"cluster_name", "prod\u001b[2J"}}, "cluster_name"},
      {{{"note", std::string("a\0b", 3)}}, "note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.dump());
    WorkflowRunCreateRequest req;
    req.Type = "EksEssentials";
    req.Input = c.input;
    req.EnvironmentID = 0;
    auto run = Service()->SubmitTask(*Ctx(), req);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(Code(run.error()), "IVE_002");
    // The message must quote the key as the caller wrote it, "org.secret" and not "org-secret".
    // Including the quotes in the search rules out a match inside a longer name.
    EXPECT_NE(run.error().Message().find("\"" + c.key + "\""), std::string::npos)
        << run.error().Message();
  }
  EXPECT_EQ(*db_->Count<WorkflowRun>(), 0);
  EXPECT_EQ(kube_->Requests().size(), workflows_before);
}

// Three submissions fail at three different stages, and the statuses left in the table are
// compared together at the end.
TEST_F(ServiceTest, SubmissionFailuresMarkTheRun) {
  auto ctx = Ctx();
  // An environment that cannot be read leaves the run "Created".
  auto no_env = Service()->SubmitTask(*ctx, {.Type = "EksEssentials", .EnvironmentID = 6});
  ASSERT_FALSE(no_env.ok());
  EXPECT_EQ(no_env.error().Message(), "no such environment");

  // The engine refuses a type it has no file for.
  auto refused = Service()->SubmitTask(*ctx, {.Type = "KubeGrafana"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(Code(refused.error()), "ISE_001");
  // Only the start of the message is compared, because the text after the path describes why the
  // read failed. It also fixes how a type maps to a file: "KubeGrafana" gives
  // kube/kube_grafana.yaml.
  EXPECT_EQ(
      refused.error().Message().rfind("Failed to load workflow file : failed to read file " +
                                          home_->Work() + "/workflows/kube/kube_grafana.yaml: ",
                                      0),
      0u)
      << refused.error().Message();
  // From here on no engine client can be had, so the next submission fails before it reaches the
  // cluster. The run has been recorded by then and must end as "Failed".
  SetNewWFClient([](core::ITessaryContext&) -> errors::Result<std::shared_ptr<argo::IWFClient>> {
    return repkg::ierror::Wrap(errors::Error("cluster unreachable"));
  });
  auto no_client = Service()->SubmitTask(*ctx, {.Type = "EksEssentials"});
  ASSERT_FALSE(no_client.ok());
  EXPECT_EQ(no_client.error().Message(), "cluster unreachable");

  std::vector<WorkflowRun> runs;
  ASSERT_TRUE(db_->Order("created_at").Find(runs).ok());
  std::multiset<std::string> statuses;
  for (const auto& r : runs) statuses.insert(r.Status);
  // A multiset keeps duplicates and ignores order: one "Created" from the unreadable environment,
  // and one "Failed" each from the missing file and the missing client.
  EXPECT_EQ(statuses, (std::multiset<std::string>{"Created", "Failed", "Failed"}));
}

TEST_F(ServiceTest, ASaveFailureAfterSubmissionIsNotAFailedSubmission) {
  // Same table and organisation column as the real repository, so only the overridden Update
  // differs.
  auto dao = std::make_shared<core::OrmDao<WorkflowRun>>(*db_, "WorkflowRun", "organization_id");
  auto repo = std::make_shared<FailingSaves>(dao);
  DefaultWorkflowService svc(repo);
  // The fake server still holds the submissions of earlier tests, so only the difference between
  // two counts says how often this one was sent.
  size_t before = 0;
  for (const auto& r : kube_->ObjectRequests())
    before += r.method == "POST" && r.path == kWorkflows + "/workflows";
  auto run = svc.SubmitTask(*Ctx(), {.Type = "EksEssentials"});
  ASSERT_TRUE(run.ok()) << run.error().Message();
  EXPECT_EQ((*run)->Status, "Running");
  // The call still succeeds, because the workflow is already running in the cluster; the lost save
  // is reported in the run's Error alone. A failed result here would invite the caller to submit a
  // second time.
  EXPECT_NE((*run)->Error.find("connection lost"), std::string::npos) << (*run)->Error;
  EXPECT_EQ(repo->failed, 3);
  size_t after = 0;
  for (const auto& r : kube_->ObjectRequests())
    after += r.method == "POST" && r.path == kWorkflows + "/workflows";
  EXPECT_EQ(after - before, 1u);  // submitted once
}

// A save after submission whose commit's answer is lost (the connection
// ends as it comes) may have been committed: it is not saved again, which
// could undo a change made since, and the run says it may not be saved.
TEST_F(ServiceTest, ASaveOfUnknownOutcomeAfterSubmissionIsNotRetried) {
  // The service's connection goes through this relay, while db_ keeps its direct one and can still
  // read the row afterwards.
  testfixtures::StallingRelay relay(testfixtures::SharedPostgres().Port());
  auto params =
      testfixtures::ThroughRelay(testfixtures::TestDatabaseParams("workflow_service"), relay);
  params.pool_size = 1;
  auto relayed = rowstore::DB::Open(params);
  ASSERT_TRUE(relayed.ok()) << relayed.error().Message();
  auto dao =
      std::make_shared<core::OrmDao<WorkflowRun>>(*relayed, "WorkflowRun", "organization_id");
  auto repo = std::make_shared<CountedSaves>(dao);
  DefaultWorkflowService svc(repo);
  // Armed only once the pool is open. The test depends on the save after submission being the
  // first statement to end in a COMMIT; an earlier one would lose its answer instead.
  relay.CloseOnAnswerAfter("COMMIT");  // the first commit's answer is lost
  auto run = svc.SubmitTask(*Ctx(), {.Type = "EksEssentials"});
  ASSERT_TRUE(run.ok()) << run.error().Message();
  // One attempt, against three in the test above, where each save is known to have failed.
  EXPECT_EQ(repo->running, 1);
  EXPECT_EQ((*run)->Error,
            "the workflow was submitted, but the run may not have been saved: failed to update "
            "[WorkflowRun] record : lost the database connection during the commit (server "
            "closed the connection unexpectedly), and whether the transaction was committed is "
            "unknown");
  // Read over the direct connection, since the relayed one was cut.
  EXPECT_EQ(Stored((*run)->Id).Status, "Running");  // it was committed
}

TEST_F(ServiceTest, ListTasksNewestFirstWithinTheCallersOrganisation) {
  std::vector<std::string> ids;
  // Minutes 00 to 54 make ids[54] the newest. Runs 0 to 9 are in environment 3 and the others in
  // none, and the initiators alternate between "even" and "odd".
  for (int i = 0; i < 55; ++i) {
    char ts[32];
    std::snprintf(ts, sizeof ts, "2026-01-01 10:%02d:00", i);
    ids.push_back(Seed("a1b2-c3", "Running", ts, i % 2 ? "odd" : "even", i < 10 ? 3 : 0));
  }
  // Newer than all the runs above, so if it leaked into the caller's list it would come first.
  Seed("other-org", "Running", "2026-01-02 00:00:00");
  auto ctx = Ctx();
  auto svc = Service();
  // A limit of zero or less falls back to 50. The environment in the filter has no effect: only
  // ten runs are in environment 3, yet 50 come back. It is the separate environment argument that
  // narrows the list.
  for (int64_t limit : {0, -5}) {
    auto all = svc->ListTasks(*ctx, 0, limit, 0, {.EnvironmentID = 3});
    ASSERT_TRUE(all.ok());
    ASSERT_EQ((*all)->size(), 50u);
    EXPECT_EQ((*all)->front().Id, ids[54]);
  }
  // Limit 3 after skipping 3: runs 54, 53 and 52 are passed over, leaving 51, 50 and 49.
  auto page = svc->ListTasks(*ctx, 0, 3, 3, {});
  ASSERT_TRUE(page.ok());
  ASSERT_EQ((*page)->size(), 3u);
  EXPECT_EQ((*page)->at(0).Id, ids[51]);
  EXPECT_EQ((*page)->at(2).Id, ids[49]);
  auto env = svc->ListTasks(*ctx, 3, 100, 0, {.InitiatorID = "odd"});
  ASSERT_TRUE(env.ok());
  // Environment 3 holds runs 0 to 9, of which 1, 3, 5, 7 and 9 belong to "odd".
  EXPECT_EQ((*env)->size(), 5u);
  auto theirs = svc->ListTasks(*Ctx("other-org"), 0, 100, 0, {});
  ASSERT_TRUE(theirs.ok());
  EXPECT_EQ((*theirs)->size(), 1u);

  auto got = svc->GetTask(*ctx, ids[0]);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)->InitiatorID, "even");
  auto foreign = svc->GetTask(*Ctx("other-org"), ids[0]);
  ASSERT_FALSE(foreign.ok());
  // The same code as for a run that is not found, so an outsider does not learn that the id
  // exists.
  EXPECT_EQ(Code(foreign.error()), "FVE_004");
}

TEST_F(ServiceTest, ResumeOnlyAPausedRun) {
  auto ctx = Ctx();
  auto running = Seed("a1b2-c3", "Running", "2026-01-01 00:00:00");
  auto paused = Seed("a1b2-c3", "Paused", "2026-01-01 00:00:01", "i1", 0, "paused-wf");
  // The engine's side of the paused run: a workflow of the same name that is suspended and has a
  // suspend node still running, which is what a resume has to act on.
  kube_->Put(kWorkflows + "/workflows", json::parse(R"({"metadata": {"name": "paused-wf"},
               "spec": {"suspend": true, "entrypoint": "main"},
               "status": {"phase": "Running", "nodes": {"n1": {"type": "Suspend",
               "phase": "Running"}}}})"));
  auto svc = Service();
  // Action names are case-sensitive, so "Resume" is unknown even for a paused run. The second row
  // has the right action but a run in the wrong state.
  struct Case {
    std::string id, action, code, text;
  } cases[] = {
      {paused, "Resume", "ISE_NIE", "not a supported action"},
      {running, "resume", "FVE_005", "workflow can not transition to the requested state"},
  };
  for (const auto& c : cases) {
    auto r = svc->Action(*ctx, c.id, {c.action, {}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(Code(r.error()), c.code);
    EXPECT_EQ(repkg::ierror::Of(r.error())->Error(), c.text);
  }
  SetNewWFClient([](core::ITessaryContext&) -> errors::Result<std::shared_ptr<argo::IWFClient>> {
    return errors::Error("cluster unreachable");
  });
  auto no_client = svc->Action(*ctx, paused, {"resume", {}});
  ASSERT_FALSE(no_client.ok());
  // The caller gets a general message in place of the factory's "cluster unreachable".
  EXPECT_EQ(repkg::ierror::Of(no_client.error())->Error(),
            "failed to connect to upstream workflow service");
  // A failed resume must leave the run "Paused"; otherwise the retry below would be refused for
  // its state.
  EXPECT_EQ(Stored(paused).Status, "Paused");

  SetNewWFClient(argo::NewWFClient);
  auto resumed = svc->Action(*ctx, paused, {"resume", {}});
  ASSERT_TRUE(resumed.ok()) << resumed.error().Message();
  EXPECT_EQ((*resumed)["metadata"]["name"], "paused-wf");
  EXPECT_EQ(Stored(paused).Status, "Running");
  // Another organisation's run is not found for it.
  auto foreign = svc->Action(*Ctx("other-org"), paused, {"resume", {}});
  ASSERT_FALSE(foreign.ok());
  // By now the run is "Running", so its own organisation would get FVE_005. FVE_004 shows that the
  // lookup by organisation comes before the check of the state.
  EXPECT_EQ(Code(foreign.error()), "FVE_004");
}

TEST_F(ServiceTest, CallbacksMoveTheStatusAndReachTheInitiator) {
  auto handler = std::make_shared<RecordingHandler>();
  RegisterInitiatorCallback("infra", handler);
  auto ctx = Ctx();
  auto svc = Service();
  auto id = Seed("a1b2-c3", "Running", "2026-01-01 00:00:00", "infra-9");
  // Each row gives the reported phase, the status stored and the status the handler sees. The rows
  // act on one run in turn, so their order matters: "Skipped" maps to no status and leaves the
  // "Submitted" of the row before it, while the handler gets an empty one.
  struct Case {
    std::string phase, stored, seen;
  } cases[] = {
      {"Error", "Failed", "Failed"}, {"Suspended", "Paused", "Paused"},
      {"", "Created", "Created"},    {"Pending", "Submitted", "Submitted"},
      {"Skipped", "Submitted", ""},  {"Succeeded", "Completed", "Completed"},
  };
  for (const auto& c : cases) {
    // Every round reports the same event, so its output replaces that of the round before; at the
    // end only the "Succeeded" value is left under "WORKFLOW_EXIT".
    ASSERT_TRUE(
        svc->Callback(*ctx, id, {c.phase, "WORKFLOW_EXIT", "wf-1", "uid-1", {{"p", c.phase}}}).ok())
        << c.phase;
    EXPECT_EQ(Stored(id).Status, c.stored) << c.phase;
    EXPECT_EQ(handler->seen.back().status, c.seen) << c.phase;
    EXPECT_EQ(handler->seen.back().initiator, "infra-9");
  }
  ASSERT_TRUE(
      svc->Callback(*ctx, id, {"Succeeded", "OTHER", "ignored", "ignored", {{"x", 1}}}).ok());
  auto stored = Stored(id);
  EXPECT_EQ(stored.Name, "wf-1");  // filled once
  EXPECT_EQ(stored.UID, "uid-1");
  // Output is kept per event name: "OTHER" is added beside "WORKFLOW_EXIT" and does not displace
  // it.
  EXPECT_EQ(stored.Output.map,
            (json{{"WORKFLOW_EXIT", {{"p", "Succeeded"}}}, {"OTHER", {{"x", 1}}}}));

  auto orphan = Seed("a1b2-c3", "Running", "2026-01-01 00:00:01");
  // Seed writes a type that has a handler by now, so the row is changed directly to one that has
  // none.
  ASSERT_TRUE(
      db_->Exec("UPDATE workflow_runs SET initiator_type = 'nobody' WHERE id = $1", {orphan}).ok());
  auto st = svc->Callback(*ctx, orphan, {"Failed", "WORKFLOW_EXIT", "", "", {}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(repkg::ierror::Of(st.error())->Error(), "no registered handler");
  // An ierror without a sub-code; a plain error would have given "<no code>".
  EXPECT_EQ(Code(st.error()), "");
  EXPECT_EQ(Stored(orphan).Status, "Failed");  // saved all the same
  auto foreign = svc->Callback(*Ctx("other-org"), id, {"Failed", "E", "", "", {}});
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(Code(foreign.error()), "FVE_004");
  // The foreign callback reported "Failed", and the status it would have overwritten still stands.
  EXPECT_EQ(Stored(id).Status, "Completed");
}

TEST_F(ServiceTest, CronTasksAreSubmittedAndDeletedWithinTheOrganisation) {
  auto ctx = Ctx();
  auto svc = Service();
  auto cron = svc->SubmitCronTask(
      *ctx, {.Type = "CostETL", .InitiatorID = "cost", .CronSchedule = "@daily"});
  ASSERT_TRUE(cron.ok()) << cron.error().Message();
  EXPECT_EQ((*cron)->Status, "Running");
  ASSERT_TRUE(kube_->Get(kWorkflows + "/cronworkflows/etl").has_value());

  // The engine refuses a second cron workflow of the type: the run is
  // "Failed" and the engine's refusal is the error.
  auto again = svc->SubmitCronTask(*ctx, {.Type = "CostETL", .InitiatorID = "cost2"});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(Code(again.error()), "ISE_001");
  EXPECT_EQ(again.error().Message(),
            "Failed to submit cron workflow to engine : cronworkflows.argoproj.io \"etl\" already "
            "exists");
  // The refused submission returned no run, so its row is found by the initiator, which differs
  // from that of the first for this purpose.
  std::vector<WorkflowRun> second;
  ASSERT_TRUE(db_->Where("initiator_id = ?", {std::string("cost2")}).Find(second).ok());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].Status, "Failed");

  // The request's fields are organisation id, initiator id and type. A missing type is refused as
  // IVE_002, while an empty organisation id passes that check, so the outsider in the last row
  // gets as far as ISE_001.
  struct Case {
    const char* name;
    std::shared_ptr<core::ITessaryContext> ctx;
    WorkflowRunDeleteRequest req;
    std::string code;
  } cases[] = {
      {"no conditions", ctx, {}, "IVE_002"},
      {"no type", ctx, {"", "cost", ""}, "IVE_002"},
      {"another organisation's id", ctx, {"other-org", "cost", "CostETL"}, "ISE_001"},
      {"a caller of another organisation", Ctx("other-org"), {"", "cost", "CostETL"}, "ISE_001"},
  };
  for (const auto& c : cases) {
    auto st = svc->DeleteCronTask(*c.ctx, c.req);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(Code(st.error()), c.code) << c.name << ": " << st.error().Message();
  }
  // None of the refused deletions may have touched the cron workflow.
  ASSERT_TRUE(kube_->Get(kWorkflows + "/cronworkflows/etl").has_value());
  auto st = svc->DeleteCronTask(*ctx, {"a1b2-c3", "cost", "CostETL"});
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_FALSE(kube_->Get(kWorkflows + "/cronworkflows/etl").has_value());
}

// The service's log stream: the run is looked up for the token's caller,
// so another organisation's run is not found.
TEST_F(ServiceTest, StreamLogsServesTheCallersRunsOnly) {
  // Users are not cleared between tests, so the insert has to tolerate rows that are already
  // there. The tokens below name these users by email.
  ASSERT_TRUE(db_->Exec(R"sql(
      INSERT INTO users (id, email, name, frontegg_user_id) VALUES
        (1, 'ada@example.com', 'Ada', 'idp-ada'), (2, 'bob@example.com', 'Bob', 'idp-bob')
        ON CONFLICT DO NOTHING;)sql")
                  .ok());
  auto key = routers::middleware::testtokens::NewKey();
  std::string key_path = home_->Work() + "/jwt.pem";
  std::ofstream(key_path) << routers::middleware::testtokens::PublicPem(key.get());
  // Tokens are verified against this public key, so it has to be in place before the first
  // request.
  config::GetEnvConf().JWTPublicKeyFileLocation = key_path;
  // The tenant decides the organisation: "t1" belongs to "a1b2-c3" and "t2" to "other-org". Expiry
  // is ten minutes ahead, well beyond the length of the test.
  auto token = [&](const std::string& email, const std::string& tenant) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    return routers::middleware::testtokens::Token(
        key.get(), {{"email", email}, {"tenantId", tenant}, {"exp", now + 600}});
  };

  // The workflow has already finished, so the stream can end by itself and Follow returns.
  kube_->Put(kWorkflows + "/workflows",
             {{"metadata",
               {{"name", "logged"}, {"labels", {{models::LabelDomain() + "/organization", kNs}}}}},
              {"status", {{"phase", "Succeeded"}}}});
  // The label ties the pod to the workflow, and the run seeded below is tied to it by its name,
  // "logged".
  kube_->Put(
      std::string("/api/v1/namespaces/") + kNs + "/pods",
      {{"metadata",
        {{"name", "logged-pod"}, {"labels", {{"workflows.argoproj.io/workflow", "logged"}}}}}});
  kube_->SetLog(kNs, "logged-pod", {{"hello\n"}});
  auto id = Seed("a1b2-c3", "Running", "2026-01-01 00:00:00", "i1", 0, "logged");

  // The context is built from the incoming request and not by Ctx, so the caller is whoever the
  // token names. Both requests ask for the same run.
  webctx::HttpServer server([&](std::shared_ptr<webctx::ServerContext> fw) {
    (void)Service()->StreamLogs(*core::WrapFrameworkContext(fw), id);
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  using logs::testclient::Auth;
  using logs::testclient::Follow;
  auto mine = Follow(server.Port(), "/logs", {Auth(token("ada@example.com", "t1"))});
  EXPECT_EQ(mine.Contents(), std::vector<std::string>{"hello"});
  // 1000 is the WebSocket code for a normal close; the refused caller below gets 1008, a policy
  // violation, and no frame at all.
  EXPECT_EQ(mine.close_code, 1000);
  auto theirs = Follow(server.Port(), "/logs", {Auth(token("bob@example.com", "t2"))});
  EXPECT_TRUE(theirs.frames.empty());
  EXPECT_EQ(theirs.close_code, 1008);
}

}  // namespace
}  // namespace internal::workflows::service
