// The log relay end to end: a real PostgreSQL (the platform's rows and the
// engine's archive, two databases), moto S3 for the archived logs, the
// loopback fake Kubernetes API for live logs, the server's own HTTP server
// and a WebSocket client on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "internal/workflows/argo/test_cluster.h"
#include "internal/workflows/argo/wiring.h"
#include "internal/workflows/logs/archive.h"
#include "internal/workflows/logs/cluster.h"
#include "internal/workflows/logs/stream.h"
#include "internal/workflows/logs/test_client.h"
#include "pkg/config/envconf.h"
#include "pkg/models/aws_resources.h"
#include "pkg/models/lookups.h"
#include "pkg/models/test_schema.h"
#include "pkg/webctx/server.h"
#include "repkg/db/model.h"
#include "routers/middleware/test_tokens.h"
#include "tests/fake_kube_server.h"
#include "tests/log_capture.h"
#include "tests/moto_server.h"
#include "tests/process_runner.h"
#include "tests/process_usage.h"
#include "tests/rowstore_fixture.h"
#include "tests/scoped_env.h"
#include "tests/temp_home.h"

namespace internal::workflows::logs {
namespace {

using nlohmann::json;
using testclient::Auth;
using testclient::Follow;
using testclient::FollowEach;
using testclient::Leaving;
using testclient::Seen;

constexpr char kBucket[] = "wf-logs";
constexpr char kRegion[] = "us-east-2";
constexpr char kArchiveSchema[] = R"sql(
CREATE TABLE argo_archived_workflows (
  uid varchar(128) PRIMARY KEY, instanceid varchar(64), name varchar(256),
  namespace varchar(256), phase varchar(25), clustername varchar(64),
  startedat timestamp, finishedat timestamp, workflow jsonb);
)sql";

// The artifacts as a list, never a braced json: with one element, clang takes
// such a list for that element itself rather than an array of it.
json Node(const std::string& id, const std::string& started, const std::string& finished,
          const std::vector<json>& artifacts) {
  return {{"id", id},
          {"displayName", id},
          {"type", "Pod"},
          {"phase", "Succeeded"},
          {"startedAt", started},
          {"finishedAt", finished},
          {"outputs", {{"artifacts", json(artifacts)}}}};
}

json MainLogs(const std::string& key) { return {{"name", "main-logs"}, {"s3", {{"key", key}}}}; }

class LogStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env_.emplace(std::map<std::string, std::optional<std::string>>{
        {"AWS_ENDPOINT_URL", testfixtures::SharedMoto().Endpoint()},
        {"AWS_CONFIG_FILE", "/nonexistent"}});
    home_ = new testfixtures::TempHome();

    // The platform's rows: organisations, users, roles.
    rowstore::DB platform;
    ASSERT_TRUE(testfixtures::OpenDatabase("logs_platform", models::kTestSchema, &platform));
    auto st = platform.Exec(R"sql(
      INSERT INTO organizations (organization_id, name, tenant_id) VALUES
        ('org-a', 'A', 't-a'), ('org-b', 'B', 't-b');
      INSERT INTO users (id, email, name, frontegg_user_id) VALUES
        (1, 'ada@example.com', 'Ada', 'idp-ada'), (2, 'bob@example.com', 'Bob', 'idp-bob');
      INSERT INTO roles (kind, user_id, organization_id) VALUES ('Admin', 1, 'org-a'),
        ('Admin', 2, 'org-b');
    )sql");
    ASSERT_TRUE(st.ok()) << st.error().Message();
    repkg::db::SetServerDB(platform);

    // The engine's archive, another database on the same server (made when
    // a test first archives a workflow).
    auto& pg = testfixtures::SharedPostgres();
    auto& conf = config::GetEnvConf();
    conf.PostgresArgoWF.Username = pg.User();
    conf.PostgresArgoWF.DBName = "logs_archive";
    conf.PostgresArgoWF.DBHost = pg.Host();
    conf.PostgresArgoWF.DBPort = static_cast<uint64_t>(pg.Port());
    conf.PostgresArgoWF.SSLMode = "disable";
    conf.ArgoWorkflows.S3LogBucketName = kBucket;
    conf.ArgoWorkflows.S3LogBucketRegion = kRegion;
    conf.Velkoran.AwsID = "AKIDPLATFORM";
    conf.Velkoran.AwsSecret = "platformsecret";

    // Tokens.
    key_ = new routers::middleware::testtokens::Key(routers::middleware::testtokens::NewKey());
    std::string key_path = home_->Work() + "/jwt.pem";
    std::ofstream(key_path) << routers::middleware::testtokens::PublicPem(key_->get());
    conf.JWTPublicKeyFileLocation = key_path;

    // The live workflows' cluster.
    kube_ = new testfixtures::FakeKubeServer();
    // Reached as the server reaches it: the adaptor's provider of the
    // workflow cluster's controller.
    argo::SetKubeClientProvider(
        std::make_shared<argo::FixedKubeClientProvider>(argo::testcluster::ControllerFor(*kube_)));

    // The server: "/logs/<run>" streams the run of that name (the run
    // look-up stands in for the workflow service's).
    server_ = new webctx::HttpServer([](std::shared_ptr<webctx::ServerContext> fw) {
      std::string run = fw->request().target.substr(std::string("/logs/").size());
      (void)ServeLogStream(
          fw,
          [run](core::ITessaryContext&) -> errors::Result<RunRef> {
            std::lock_guard lock(runs_mu_);
            auto it = runs_.find(run);
            if (it == runs_.end()) return errors::Error("record not found");
            return it->second;
          },
          std::chrono::milliseconds(700));
      std::lock_guard lock(ended_mu_);
      ++streams_ended_;
      ended_cv_.notify_all();
    });
    ASSERT_TRUE(server_->Start("127.0.0.1", 0).ok());
  }

  static std::string Token(const std::string& email, const std::string& tenant) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    return routers::middleware::testtokens::Token(key_->get(), {{"sub", "u"},
                                                                {"email", email},
                                                                {"tenantId", tenant},
                                                                {"iat", now - 5},
                                                                {"exp", now + 600}});
  }
  static std::string Ada() { return Token("ada@example.com", "t-a"); }  // org-a
  static std::string Bob() { return Token("bob@example.com", "t-b"); }  // org-b

  static void AddRun(const std::string& run, RunRef ref) {
    std::lock_guard lock(runs_mu_);
    runs_[run] = std::move(ref);
  }

  static void Archive(const std::string& uid, const std::string& ns, json nodes) {
    if (archive_ == nullptr) {
      rowstore::DB archive;
      ASSERT_TRUE(testfixtures::OpenDatabase("logs_archive", kArchiveSchema, &archive));
      archive_ = new rowstore::DB(archive);
    }
    json doc = {{"kind", "Workflow"},
                {"apiVersion", "argoproj.io/v1alpha1"},
                {"metadata", {{"name", uid + "-wf"}, {"namespace", ns}}},
                {"status", {{"phase", "Succeeded"}, {"nodes", nodes}}}};
    auto st = archive_->Exec(
        "INSERT INTO argo_archived_workflows (uid, name, namespace, phase, workflow, startedat,"
        " finishedat) VALUES ($1, $2, $3, 'Succeeded', $4::jsonb, now(), now())",
        {uid, uid + "-wf", ns, doc.dump()});
    ASSERT_TRUE(st.ok()) << st.error().Message();
  }

  // Puts files into the log bucket: key to content.
  static void Seed(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> paths;
    for (const auto& [key, content] : files) {
      std::string path = home_->Work() + "/seed" + std::to_string(paths.size());
      std::ofstream(path, std::ios::binary) << content;
      paths[key] = path;
    }
    SeedFiles(paths);
  }
  // Whether this process is one where the archive connection has not been
  // tried yet (once made, it stays made for the process). When it is not,
  // the calling test is run again in a process of its own, whose outcome is
  // this test's, and false returned; the body then runs in that process.
  static bool ArchiveUntried() {
    constexpr char kFresh[] = "ZEL_LOGS_TEST_ARCHIVE_UNTRIED";
    if (std::getenv(kFresh) != nullptr) return true;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    auto env = testfixtures::CurrentEnvironment();
    env[kFresh] = "1";
    auto r = testfixtures::RunProcess(
        {"/proc/self/exe",
         std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
        env);
    EXPECT_EQ(r.exit_code, 0) << r.error << r.out << r.err;
    return false;
  }
  // Puts files into the log bucket: key to the path of its content.
  static void SeedFiles(const std::map<std::string, std::string>& files) {
    auto& moto = testfixtures::SharedMoto();
    ASSERT_TRUE(moto.Started().ok()) << moto.Started().error().Message();
    std::vector<std::string> argv = {"python3",
                                     std::string(std::getenv("ZEL_SOURCE_DIR")) +
                                         "/internal/workflows/logs/testdata/seed_logs.py",
                                     moto.Endpoint(), kBucket, kRegion};
    for (const auto& [key, path] : files) {
      argv.push_back(key);
      argv.push_back(path);
    }
    auto r = testfixtures::RunProcess(argv, testfixtures::CurrentEnvironment());
    ASSERT_EQ(r.exit_code, 0) << r.err << r.error << "\n" << moto.Log();
  }

  // A workflow in `phase` (finished unless said otherwise) and its step pods.
  static void LiveWorkflow(const std::string& ns, const std::string& name, const std::string& owner,
                           const std::vector<std::pair<std::string, testfixtures::LogScript>>& pods,
                           const std::string& phase = "Succeeded") {
    json labels = json::object();
    if (!owner.empty()) labels[models::LabelDomain() + "/organization"] = owner;
    kube_->Put("/apis/argoproj.io/v1alpha1/namespaces/" + ns + "/workflows",
               {{"apiVersion", "argoproj.io/v1alpha1"},
                {"kind", "Workflow"},
                {"metadata", {{"name", name}, {"labels", labels}}},
                {"status", {{"phase", phase}}}});
    int i = 0;
    for (const auto& [pod, script] : pods) StepPod(ns, name, pod, script, i++);
  }

  // The pod's log is there before the pod is listed.
  static void StepPod(const std::string& ns, const std::string& workflow, const std::string& pod,
                      const testfixtures::LogScript& script, int second) {
    kube_->SetLog(ns, pod, script);
    kube_->Put("/api/v1/namespaces/" + ns + "/pods",
               {{"apiVersion", "v1"},
                {"kind", "Pod"},
                {"metadata",
                 {{"name", pod},
                  {"creationTimestamp", "2026-01-01T00:00:0" + std::to_string(second) + "Z"},
                  {"labels", {{"workflows.argoproj.io/workflow", workflow}}}}}});
  }

  static int Port() { return server_->Port(); }

  static int StreamsEnded() {
    std::lock_guard lock(ended_mu_);
    return streams_ended_;
  }
  // Waits until `n` streams have ended on the server (at most `wait`).
  static bool WaitStreamsEnded(int n, std::chrono::milliseconds wait) {
    std::unique_lock lock(ended_mu_);
    return ended_cv_.wait_for(lock, wait, [&] { return streams_ended_ >= n; });
  }

  // The servers end with the suite, their threads joined: the server's
  // streams first, then the cluster they read.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete kube_;
    kube_ = nullptr;
  }

  // The cluster requests made for the workflow `wf`: its object, its pods'
  // listing and their logs.
  static size_t ClusterRequests(const std::string& wf) {
    size_t n = 0;
    for (const auto& r : kube_->Requests()) {
      if (r.path.find("/" + wf) != std::string::npos ||
          r.Param("labelSelector").find("=" + wf) != std::string::npos)
        ++n;
    }
    return n;
  }

  // Held by value: a pointer that is never read again is a store the
  // optimiser may drop, and the environment would then be a leak.
  static inline std::optional<testfixtures::ScopedEnv> env_;
  static inline testfixtures::TempHome* home_;
  static inline rowstore::DB* archive_;
  static inline routers::middleware::testtokens::Key* key_;
  static inline testfixtures::FakeKubeServer* kube_;
  static inline webctx::HttpServer* server_;
  static inline std::mutex runs_mu_;
  static inline std::map<std::string, RunRef> runs_;
  static inline std::mutex ended_mu_;
  static inline std::condition_variable ended_cv_;
  static inline int streams_ended_ = 0;
};

TEST(LogFrame, MembersLeftOutWhenEmpty) {
  EXPECT_EQ(LogFrame("a<b", "p"), R"({"content":"a\u003cb","podName":"p"})");
  EXPECT_EQ(LogFrame("", "p"), R"({"podName":"p"})");
  EXPECT_EQ(LogFrame("c", ""), R"({"content":"c"})");
}

// While the archive's host hangs, concurrent look-ups share one connection
// attempt and its failure instead of queueing for one attempt each.
TEST_F(LogStreamTest, ConcurrentLookUpsShareOneArchiveConnectAttempt) {
  if (!ArchiveUntried()) return;
  // A host that takes connections into its backlog and never answers.
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(silent, 16), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  auto& conf = config::GetEnvConf().PostgresArgoWF;
  auto saved = conf;
  conf.DBHost = "127.0.0.1";
  conf.DBPort = ntohs(addr.sin_port);

  constexpr int kCallers = 4;
  std::vector<std::string> outcomes(kCallers);
  std::vector<std::chrono::steady_clock::duration> took(kCallers);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      ArgoArchivedWorkflow row;
      auto st = row.GetUniqueByUID("uid-hung");
      outcomes[i] = st.ok() ? "found" : st.error().Message();
      took[i] = std::chrono::steady_clock::now() - start;
    });
  }
  for (auto& t : callers) t.join();
  conf = saved;

  // One connection reached the host; every caller had its outcome within
  // about one connect time-out (10 s).
  int connections = 0;
  for (int fd; (fd = ::accept(silent, nullptr, nullptr)) >= 0; ++connections) ::close(fd);
  ::close(silent);
  EXPECT_EQ(connections, 1);
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_EQ(outcomes[i], "Argo WF db not connected") << i;
    EXPECT_LT(took[i], std::chrono::seconds(15)) << i;
  }
}

// The archive database is not there at the first look-up, and is used once
// it is.
TEST_F(LogStreamTest, AnArchiveDatabaseDownAtFirstIsUsedOnceUp) {
  if (!ArchiveUntried()) return;
  AddRun("retry", {"", "uid-retry"});
  Seen down = Follow(Port(), "/logs/retry", {Auth(Ada())});
  EXPECT_EQ(down.Contents(),
            std::vector<std::string>{"internal error, failed to fetch log information."});
  Seed({{"retry/a.log", "back\n"}});
  Archive("uid-retry", "orga",
          {{"n1", Node("n1", "2026-01-01T10:00:00Z", "", {MainLogs("retry/a.log")})}});
  Seen up = Follow(Port(), "/logs/retry", {Auth(Ada())});
  EXPECT_EQ(up.Contents(), std::vector<std::string>{"back"});
  EXPECT_EQ(up.close_code, 1000);
}

TEST_F(LogStreamTest, ArchivedStepsInStartOrderWithTheirNodeIds) {
  std::string big(100 << 10, 'z');
  big[0] = 'B';
  big.back() = 'E';
  Seed({{"arch1/late.log", "second 1\r\nsecond 2\n"},
        {"arch1/early.log", "first 1\nfirst 2"},
        {"arch1/tie.log", "third\n"},
        {"arch1/big.log", big + "\nafter big\n"}});
  Archive("uid-arch1", "orga",
          {{"n-late", Node("n-late", "2026-01-01T10:00:02Z", "2026-01-01T10:00:03Z",
                           {MainLogs("arch1/late.log")})},
           {"n-early", Node("n-early", "2026-01-01T10:00:01Z", "2026-01-01T10:00:09Z",
                            {MainLogs("arch1/early.log"),
                             {{"name", "outputs"}, {"s3", {{"key", "arch1/late.log"}}}}})},
           // Starts with n-early: keyed by its finish time, after n-late.
           {"n-tie", Node("n-tie", "2026-01-01T10:00:01Z", "2026-01-01T10:00:05Z",
                          {MainLogs("arch1/tie.log")})},
           {"n-big", Node("n-big", "2026-01-01T10:00:06Z", "", {MainLogs("arch1/big.log")})},
           {"n-missing",
            Node("n-missing", "2026-01-01T10:00:07Z", "", {MainLogs("arch1/nothing-here.log")})},
           // Only the artifact named exactly "main-logs" is a step's log.
           {"n-none", Node("n-none", "2026-01-01T10:00:00Z", "",
                           {{{"name", "Main-Logs"}, {"s3", {{"key", "arch1/late.log"}}}}})}});
  AddRun("arch1", {"arch1-wf", "uid-arch1"});

  Seen seen = Follow(Port(), "/logs/arch1", {Auth(Ada())});
  ASSERT_EQ(seen.error, "");
  EXPECT_EQ(seen.close_code, 1000);
  EXPECT_EQ(seen.close_reason, "Closing connection as the end has been reached");
  // The 100 KiB line in two frames, nothing lost.
  std::vector<std::string> want_content = {"first 1",
                                           "first 2",
                                           "second 1",
                                           "second 2",
                                           "third",
                                           big.substr(0, 64 << 10),
                                           big.substr(64 << 10),
                                           "after big"};
  EXPECT_EQ(seen.Contents(), want_content);
  std::vector<std::string> pods;
  for (const auto& f : seen.frames) pods.push_back(json::parse(f).value("podName", ""));
  EXPECT_EQ(pods, (std::vector<std::string>{"n-early", "n-early", "n-late", "n-late", "n-tie",
                                            "n-big", "n-big", "n-big"}));
}

// A line of multi-byte characters longer than a frame: the pieces end
// between characters, so their concatenation is the line.
TEST_F(LogStreamTest, ALongLineOfMultiByteCharactersArrivesWhole) {
  std::string euros;
  while (euros.size() < (100 << 10)) euros += "\xE2\x82\xAC";
  Seed({{"euro/main.log", euros + "\nafter\n"}});
  Archive("uid-euro", "orga",
          {{"n-euro", Node("n-euro", "2026-01-01T10:00:00Z", "", {MainLogs("euro/main.log")})}});
  AddRun("euro", {"", "uid-euro"});
  Seen seen = Follow(Port(), "/logs/euro", {Auth(Ada())});
  ASSERT_EQ(seen.error, "");
  EXPECT_EQ(seen.close_code, 1000);
  auto contents = seen.Contents();
  ASSERT_EQ(contents.size(), 3u);
  EXPECT_LE(contents[0].size(), kMaxLogPiece);
  EXPECT_TRUE(contents[0] + contents[1] == euros)
      << contents[0].size() << " + " << contents[1].size() << " bytes";
  EXPECT_EQ(contents[2], "after");
}

TEST_F(LogStreamTest, ArchivedWorkflowWithoutLogsSendsOnlyTheClose) {
  Archive("uid-empty", "orga", {{"n1", Node("n1", "2026-01-01T10:00:00Z", "", {})}});
  AddRun("empty", {"", "uid-empty"});
  Seen seen = Follow(Port(), "/logs/empty", {Auth(Ada())});
  EXPECT_TRUE(seen.frames.empty());
  EXPECT_EQ(seen.close_code, 1000);
}

TEST_F(LogStreamTest, AnotherOrganisationIsRefusedOnBothPaths) {
  Seed({{"secret/a.log", "org-a only\n"}});
  Archive("uid-secret", "orga",
          {{"n1", Node("n1", "2026-01-01T10:00:00Z", "", {MainLogs("secret/a.log")})}});
  AddRun("secret-archived", {"secret-wf", "uid-secret"});
  // Bob's organisation namespace holds a workflow labelled for org-a.
  LiveWorkflow("orgb", "stolen", "orga", {{"stolen-pod", {{"not for bob\n"}}}});
  LiveWorkflow("orgb", "unlabelled", "", {{"unlabelled-pod", {{"not for bob\n"}}}});
  AddRun("stolen", {"stolen", ""});
  AddRun("unlabelled", {"unlabelled", ""});

  for (const char* run : {"secret-archived", "stolen", "unlabelled"}) {
    Seen seen = Follow(Port(), std::string("/logs/") + run, {Auth(Bob())});
    EXPECT_EQ(seen.Contents(),
              std::vector<std::string>{"workflow does not belong to current organization. org = B"})
        << run;
    EXPECT_EQ(seen.close_code, 1000) << run;
  }
  // The owner still reads the archived one.
  EXPECT_EQ(Follow(Port(), "/logs/secret-archived", {Auth(Ada())}).Contents(),
            std::vector<std::string>{"org-a only"});
}

TEST_F(LogStreamTest, LiveLogsOfEveryStepInOrder) {
  std::string big(1 << 20, 'q');
  big.back() = '!';
  LiveWorkflow("orga", "live1", "orga",
               {{"live1-a", {{"a1\na", "2\n"}, std::chrono::milliseconds(20)}},
                {"live1-b", {{big.substr(0, 300000), big.substr(300000) + "\r\nb2\n"}}}});
  AddRun("live1", {"live1", "uid-not-archived"});
  Seen seen = Follow(Port(), "/logs/live1", {Auth(Ada())});
  ASSERT_EQ(seen.error, "");
  // The 1 MiB line in 16 pieces of 64 KiB.
  std::vector<std::string> want = {"a1", "a2"};
  for (size_t at = 0; at < big.size(); at += kMaxLogPiece)
    want.push_back(big.substr(at, kMaxLogPiece));
  want.push_back("b2");
  EXPECT_EQ(seen.Contents(), want);
  EXPECT_EQ(json::parse(seen.frames[2])["podName"], "live1-b");
  EXPECT_EQ(seen.close_code, 1000);
  EXPECT_EQ(seen.close_reason, "Closing connection as the end has been reached");
}

// A step pod made after the first step has ended is still relayed: the
// stream follows the workflow until it reaches a final phase.
TEST_F(LogStreamTest, LiveLogsFollowTheWorkflowUntilItFinishes) {
  SetLiveLogSettings({.poll_interval = std::chrono::milliseconds(100)});
  for (const char* final_phase : {"Succeeded", "Failed"}) {
    SCOPED_TRACE(final_phase);
    std::string wf = std::string("steps-") + (final_phase[0] == 'S' ? "ok" : "failed");
    LiveWorkflow("orga", wf, "orga",
                 {{wf + "-1", {{"one a\n", "one b\n"}, std::chrono::milliseconds(200)}}},
                 "Running");
    AddRun(wf, {wf, ""});
    std::thread engine([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      StepPod("orga", wf, wf + "-2", {{"two\n"}}, 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      LiveWorkflow("orga", wf, "orga", {}, final_phase);
    });
    auto start = std::chrono::steady_clock::now();
    Seen seen = Follow(Port(), "/logs/" + wf, {Auth(Ada())});
    auto took = std::chrono::steady_clock::now() - start;
    engine.join();
    ASSERT_EQ(seen.error, "");
    EXPECT_EQ(seen.Contents(), (std::vector<std::string>{"one a", "one b", "two"}));
    ASSERT_EQ(seen.frames.size(), 3u);
    EXPECT_EQ(json::parse(seen.frames[2])["podName"], wf + "-2");
    EXPECT_EQ(seen.close_code, 1000);
    EXPECT_GE(took, std::chrono::milliseconds(1800));  // not before the workflow ended
  }
  SetLiveLogSettings({});
}

// A step pod is listed before it is scheduled or before its container has
// started (the API server refuses its log then): it is tried again until it
// has started, and one that never starts is left out once the workflow is
// over. Other failures to read a log still fail the stream.
TEST_F(LogStreamTest, LiveLogsWaitForAContainerToStart) {
  SetLiveLogSettings({.poll_interval = std::chrono::milliseconds(100)});
  LiveWorkflow("orga", "slow", "orga", {{"slow-1", {.chunks = {}, .waiting = "PodInitializing"}}},
               "Running");
  AddRun("slow", {"slow", ""});
  std::thread engine([&] {
    auto step = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    step(600);
    kube_->SetLog("orga", "slow-1", {{"one\n"}});
    step(400);
    // Not scheduled at first, then scheduled with its container not started.
    StepPod("orga", "slow", "slow-2", {.chunks = {}, .unscheduled = true}, 2);
    step(400);
    kube_->SetLog("orga", "slow-2", {.chunks = {}, .waiting = "ContainerCreating"});
    step(400);
    kube_->SetLog("orga", "slow-2", {{"two a\n", "two b\n"}, std::chrono::milliseconds(100)});
    step(500);
    StepPod("orga", "slow", "slow-3", {.chunks = {}, .waiting = "ContainerCreating"},
            3);  // never starts
    step(500);
    LiveWorkflow("orga", "slow", "orga", {}, "Failed");
  });
  auto start = std::chrono::steady_clock::now();
  Seen seen = Follow(Port(), "/logs/slow", {Auth(Ada())});
  auto took = std::chrono::steady_clock::now() - start;
  engine.join();
  EXPECT_EQ(seen.error, "");
  EXPECT_EQ(seen.Contents(), (std::vector<std::string>{"one", "two a", "two b"}));
  EXPECT_EQ(seen.close_code, 1000);
  EXPECT_EQ(seen.close_reason, "Closing connection as the end has been reached");
  EXPECT_GE(took, std::chrono::milliseconds(2500));  // not before the workflow ended

  struct Case {
    const char* wf;
    int code;
    const char* reason;
    const char* message;
  } failures[] = {
      {"bad-container", 400, "BadRequest", "container main is not valid for pod bad-container-1"},
      {"log-error", 500, "InternalError", "the kubelet is unreachable"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.wf);
    std::string pod = std::string(c.wf) + "-1";
    LiveWorkflow("orga", c.wf, "orga", {{pod, {{"never sent\n"}}}}, "Running");
    kube_->FailNext("GET", "/api/v1/namespaces/orga/pods/" + pod + "/log", c.code, c.reason,
                    c.message);
    AddRun(c.wf, {c.wf, ""});
    Seen failed = Follow(Port(), std::string("/logs/") + c.wf, {Auth(Ada())});
    EXPECT_TRUE(failed.frames.empty());
    EXPECT_EQ(failed.close_code, 1011);
    LiveWorkflow("orga", c.wf, "orga", {}, "Succeeded");
  }
  SetLiveLogSettings({});
}

// Between looks at the cluster the relay reads the workflow: one that is
// gone ("not found") has no step to come, so the pods listed are relayed and
// the relay ends; any other refusal ends it with that error, no pod read.
TEST_F(LogStreamTest, AWorkflowThatCannotBeReadEndsTheRelay) {
  testfixtures::LogCapture log;
  auto ctx = core::WrapFrameworkContext(std::make_shared<webctx::BasicContext>());
  auto cluster = NewWorkflowCluster()(*ctx);
  ASSERT_TRUE(cluster.ok()) << cluster.error().Message();
  StepPod("orga", "deleted", "deleted-1", {{"last line\n"}}, 0);
  ASSERT_TRUE((*cluster)->WfClusterLogs(*ctx, "orga", "deleted", nullptr).ok());
  EXPECT_TRUE(log.Has("[deleted-1] last line"));
  EXPECT_TRUE(log.Has("eof reached"));

  for (auto [code, reason] : {std::pair{403, "Forbidden"}, std::pair{500, "InternalError"}}) {
    SCOPED_TRACE(reason);
    std::string wf = std::string("hidden-") + std::to_string(code);
    LiveWorkflow("orga", wf, "orga", {{wf + "-1", {{"never read\n"}}}}, "Succeeded");
    kube_->FailNext("GET", "/apis/argoproj.io/v1alpha1/namespaces/orga/workflows/" + wf, code,
                    reason, "refused by the test");
    auto st = (*cluster)->WfClusterLogs(*ctx, "orga", wf, nullptr);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().Message().find("refused by the test"), std::string::npos)
        << st.error().Message();
    EXPECT_FALSE(log.Mentions("never read"));
  }
}

// A client that leaves is noticed at once, whether the relay is waiting
// between looks at the cluster or reading a pod that prints nothing: the
// relay stops asking the cluster and the stream ends.
TEST_F(LogStreamTest, AClientThatLeavesEndsTheRelay) {
  SetLiveLogSettings({.poll_interval = std::chrono::milliseconds(100)});
  struct Case {
    const char* wf;
    Leaving leaving;
    bool silent_pod;  // the pod's log stays open without printing more
  } cases[] = {
      {"left-close", Leaving::kCloseFrame, false},
      {"left-drop", Leaving::kDrop, false},
      {"left-silent", Leaving::kDrop, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wf);
    LiveWorkflow("orga", c.wf, "orga",
                 {{std::string(c.wf) + "-1", {.chunks = {"hello\n"}, .hold_open = c.silent_pod}}},
                 "Running");
    AddRun(c.wf, {c.wf, ""});
    int ended = StreamsEnded();
    int left_logs = kube_->LogStreamsLeftByClient();
    std::vector<std::string> frames;
    Seen seen =
        FollowEach(Port(), std::string("/logs/") + c.wf, {Auth(Ada())},
                   {.limit = std::chrono::seconds(10), .leaving = c.leaving}, [&](std::string&& f) {
                     frames.push_back(std::move(f));
                     return false;  // leaves after the first line
                   });
    ASSERT_EQ(seen.error, "");
    ASSERT_EQ(frames.size(), 1u);
    size_t at_leaving = ClusterRequests(c.wf);
    EXPECT_TRUE(WaitStreamsEnded(ended + 1, std::chrono::seconds(3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // At most the pass under way when the client left.
    EXPECT_LE(ClusterRequests(c.wf) - at_leaving, 2u);
    if (c.silent_pod) {
      EXPECT_TRUE(kube_->WaitLogStreamsLeftByClient(left_logs + 1));
    }
    LiveWorkflow("orga", c.wf, "orga", {}, "Succeeded");
  }
  SetLiveLogSettings({});
}

// The follow limit also ends a log read under way: a pod that never stops
// cannot hold the stream past it.
TEST_F(LogStreamTest, TheFollowLimitEndsALogReadUnderWay) {
  SetLiveLogSettings(
      {.poll_interval = std::chrono::milliseconds(100), .follow_limit = std::chrono::seconds(1)});
  LiveWorkflow("orga", "endless", "orga",
               {{"endless-1", {.chunks = {"tick\n"}, .hold_open = true}}}, "Running");
  AddRun("endless", {"endless", ""});
  int left_logs = kube_->LogStreamsLeftByClient();
  std::vector<std::string> frames;
  auto start = std::chrono::steady_clock::now();
  Seen seen = FollowEach(Port(), "/logs/endless", {Auth(Ada())},
                         {.limit = std::chrono::seconds(10)}, [&](std::string&& f) {
                           frames.push_back(std::move(f));
                           return true;
                         });
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(seen.error, "");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(json::parse(frames[0])["content"], "tick");
  EXPECT_EQ(seen.close_code, 1011);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(kube_->WaitLogStreamsLeftByClient(left_logs + 1));
  LiveWorkflow("orga", "endless", "orga", {}, "Succeeded");
  SetLiveLogSettings({});
}

// Stopping the server ends a live relay of a running workflow (its pod's
// log open and silent) within the stop bound: the client is sent "going
// away" (1001) and `Stop` returns.
TEST_F(LogStreamTest, StoppingTheServerEndsALiveRelay) {
  SetLiveLogSettings({.poll_interval = std::chrono::milliseconds(100)});
  LiveWorkflow("orga", "stopping", "orga",
               {{"stopping-1", {.chunks = {"tick\n"}, .hold_open = true}}}, "Running");
  const webctx::ServerLimits limits;  // the default bound
  webctx::HttpServer server(
      [](std::shared_ptr<webctx::ServerContext> fw) {
        (void)ServeLogStream(fw, [](core::ITessaryContext&) -> errors::Result<RunRef> {
          return RunRef{"stopping", ""};
        });
      },
      limits);
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  std::promise<void> first_frame;
  std::vector<std::string> frames;
  auto client = std::async(std::launch::async, [&] {
    return FollowEach(server.Port(), "/logs/stopping", {Auth(Ada())},
                      {.limit = std::chrono::seconds(30)}, [&](std::string&& f) {
                        if (frames.empty()) first_frame.set_value();
                        frames.push_back(std::move(f));
                        return true;
                      });
  });
  ASSERT_EQ(first_frame.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto start = std::chrono::steady_clock::now();
  auto stopped = std::async(std::launch::async, [&] { server.Stop(); });
  // A stop that never returns fails here; the client's own limit then ends
  // the relay, and with it the wait.
  EXPECT_EQ(stopped.wait_for(limits.stop_timeout + std::chrono::seconds(2)),
            std::future_status::ready);
  stopped.wait();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LE(took, limits.stop_timeout + std::chrono::milliseconds(500))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  Seen seen = client.get();
  EXPECT_EQ(seen.error, "");
  EXPECT_EQ(seen.close_code, 1001);
  EXPECT_EQ(seen.close_reason, "going away");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(json::parse(frames[0])["content"], "tick");
  LiveWorkflow("orga", "stopping", "orga", {}, "Succeeded");
  SetLiveLogSettings({});
}

// A pod printing a line far longer than a frame without a newline: the
// pieces arrive while it is still printing, nothing of the line is held
// back, and the relay ends when the client leaves.
TEST_F(LogStreamTest, ALiveLineWithoutNewlineArrivesInPieces) {
  std::string line(1 << 20, 'q');
  line[0] = 'L';
  line.back() = '!';
  LiveWorkflow(
      "orga", "chatty", "orga",
      {{"chatty-1",
        {.chunks = {line.substr(0, 300000), line.substr(300000), "and more"}, .hold_open = true}}},
      "Running");
  AddRun("chatty", {"chatty", ""});
  int ended = StreamsEnded();
  std::string got;
  size_t frames = 0, longest = 0;
  std::set<std::string> pods;
  Seen seen = FollowEach(Port(), "/logs/chatty", {Auth(Ada())}, {.limit = std::chrono::seconds(10)},
                         [&](std::string&& f) {
                           auto doc = json::parse(f);
                           std::string content = doc.value("content", "");
                           longest = std::max(longest, content.size());
                           pods.insert(doc.value("podName", ""));
                           got += content;
                           ++frames;
                           return got.size() < line.size();
                         });
  EXPECT_EQ(seen.error, "");
  EXPECT_TRUE(got == line) << got.size() << " bytes";
  EXPECT_EQ(frames, line.size() / kMaxLogPiece);
  EXPECT_EQ(longest, kMaxLogPiece);
  EXPECT_EQ(pods, std::set<std::string>{"chatty-1"});
  EXPECT_TRUE(WaitStreamsEnded(ended + 1, std::chrono::seconds(3)));
  LiveWorkflow("orga", "chatty", "orga", {}, "Succeeded");
}

TEST_F(LogStreamTest, NoticesEndWithACloseFrame) {
  AddRun("nothing", {"", ""});
  AddRun("gone", {"no-such-workflow", ""});
  Seen nothing = Follow(Port(), "/logs/nothing", {Auth(Ada())});
  EXPECT_EQ(nothing.Contents(),
            std::vector<std::string>{"internal error, failed to fetch log information."});
  EXPECT_EQ(nothing.close_code, 1000);

  Seen gone = Follow(Port(), "/logs/gone", {Auth(Ada())});
  ASSERT_EQ(gone.frames.size(), 1u);
  EXPECT_EQ(gone.Contents()[0].rfind("Could not get logs. Err: ", 0), 0u) << gone.Contents()[0];
  EXPECT_EQ(gone.close_code, 1011);
}

TEST_F(LogStreamTest, TheFirstTokenIsAwaitedABoundedTime) {
  LiveWorkflow("orga", "auth1", "orga", {{"auth1-pod", {{"ok\n"}}}});
  AddRun("auth1", {"auth1", ""});

  // Empty and missing members are skipped; the member's name in any case.
  Seen patient = Follow(Port(), "/logs/auth1",
                        {R"({"Authorization":""})", R"({"other":1})",
                         json{{"AUTHORIZATION", "Bearer " + Ada()}}.dump()},
                        std::chrono::milliseconds(100));
  EXPECT_EQ(patient.Contents(), std::vector<std::string>{"ok"});
  EXPECT_EQ(patient.close_code, 1000);

  // A silent client, and one that never sends a token, are cut off.
  auto start = std::chrono::steady_clock::now();
  Seen silent = Follow(Port(), "/logs/auth1", {});
  Seen empty = Follow(Port(), "/logs/auth1", {R"({"Authorization":""})"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  for (const Seen* s : {&silent, &empty}) {
    EXPECT_TRUE(s->frames.empty());
    EXPECT_EQ(s->close_code, 1008);
    EXPECT_EQ(s->close_reason, "no authorization received in time");
  }
}

TEST_F(LogStreamTest, TokensWithoutClaimsAreRefused) {
  LiveWorkflow("orga", "auth2", "orga", {{"auth2-pod", {{"secret\n"}}}});
  AddRun("auth2", {"auth2", ""});
  struct Case {
    const char* name;
    std::string message;
  } cases[] = {
      {"unknown tenant", Auth(Token("ada@example.com", "t-x"))},
      {"unknown user", Auth(Token("eve@example.com", "t-a"))},
      {"no identity", Auth(Token("", "t-a"))},
      {"another key",
       Auth(routers::middleware::testtokens::Token(
           routers::middleware::testtokens::NewKey().get(),
           {{"email", "ada@example.com"}, {"tenantId", "t-a"}, {"exp", 4102444800}}))},
      {"not JSON", "Authorization: x"},
      {"not a text", R"({"Authorization": 5})"},
  };
  for (const auto& c : cases) {
    Seen seen = Follow(Port(), "/logs/auth2", {c.message});
    EXPECT_TRUE(seen.frames.empty()) << c.name;
    EXPECT_EQ(seen.close_code, 1008) << c.name;
  }
}

// FNV-1a, to compare what was sent with what arrived without keeping it.
constexpr uint64_t kFnvOffset = 14695981039346656037ull;
uint64_t Fnv(uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// An archived log far larger than a stream may hold is streamed: the
// process's memory stays bounded, and every byte arrives in order, lines
// longer than a frame in pieces.
TEST_F(LogStreamTest, AHugeArchivedLogIsStreamedInBoundedMemory) {
  constexpr size_t kSize = 200 << 20;
  std::string path = home_->Work() + "/huge.log";
  uint64_t want_hash = kFnvOffset;
  size_t want_frames = 0;
  {
    std::ofstream out(path, std::ios::binary);
    std::string line;
    for (size_t i = 0, written = 0; written < kSize; ++i) {
      // Ordinary lines, and now and then one longer than a frame.
      size_t len = i % 2000 == 1999 ? (150 << 10) + i % 7 : 100 + i % 3000;
      line.assign(len, static_cast<char>('a' + i % 26));
      std::string n = std::to_string(i);
      line.replace(0, n.size(), n);
      out << line << (i % 2 ? "\r\n" : "\n");
      written += len + 1;
      want_hash = Fnv(want_hash, line);
      want_frames += (len + kMaxLogPiece - 1) / kMaxLogPiece;
    }
  }
  auto seeded = std::chrono::steady_clock::now();
  SeedFiles({{"huge/main.log", path}});
  std::printf("seeding %zu MiB took %lld ms\n", kSize >> 20,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - seeded)
                                         .count()));
  std::filesystem::remove(path);
  Archive("uid-huge", "orga",
          {{"n-huge", Node("n-huge", "2026-01-01T10:00:00Z", "", {MainLogs("huge/main.log")})}});
  AddRun("huge", {"", "uid-huge"});

  testfixtures::PeakSampler peak;
  uint64_t hash = kFnvOffset;
  size_t frames = 0, longest = 0;
  std::set<std::string> pods;
  Seen seen = FollowEach(Port(), "/logs/huge", {Auth(Ada())}, {.limit = std::chrono::minutes(5)},
                         [&](std::string&& frame) {
                           auto doc = json::parse(frame);
                           const auto& content = doc.value("content", std::string());
                           hash = Fnv(hash, content);
                           longest = std::max(longest, content.size());
                           pods.insert(doc.value("podName", ""));
                           ++frames;
                           return true;
                         });
  peak.Stop();
  EXPECT_EQ(seen.error, "");
  EXPECT_EQ(seen.close_code, 1000);
  EXPECT_EQ(frames, want_frames);
  EXPECT_EQ(hash, want_hash);
  EXPECT_EQ(longest, kMaxLogPiece);
  EXPECT_EQ(pods, std::set<std::string>{"n-huge"});
  EXPECT_LT(peak.PeakRssKiB() - peak.StartRssKiB(), 32 * 1024) << "KiB";
  std::printf("%zu MiB streamed in %zu frames: peak RSS +%ld KiB\n", kSize >> 20, frames,
              peak.PeakRssKiB() - peak.StartRssKiB());
}

// 200 clients (each from an address of its own) follow one live workflow
// at once: each gets every line in order and the close frame; the threads
// of the streams are gone afterwards.
TEST_F(LogStreamTest, TwoHundredConcurrentStreams) {
  constexpr int kClients = 200;
  constexpr int kLines = 200;
  std::vector<std::string> chunks(4);
  std::vector<std::string> want;
  for (int i = 0; i < kLines; ++i) {
    want.push_back("line " + std::to_string(i) + " " + std::string(i % 7 * 10, 'x'));
    chunks[i * 4 / kLines] += want.back() + "\n";
  }
  LiveWorkflow("orga", "load", "orga", {{"load-pod", {chunks, std::chrono::milliseconds(20)}}});
  AddRun("load", {"load", ""});
  std::string token = Auth(Ada());

  testfixtures::PeakSampler peak;
  int threads_before = peak.StartThreads();
  std::vector<Seen> seen(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      seen[i] = Follow(Port(), "/logs/load", {token}, std::chrono::milliseconds(0),
                       "127.0.2." + std::to_string(i + 1));
    });
  for (auto& t : clients) t.join();
  peak.Stop();

  for (int i = 0; i < kClients; ++i) {
    ASSERT_EQ(seen[i].error, "") << "client " << i;
    ASSERT_EQ(seen[i].Contents(), want) << "client " << i;
    ASSERT_EQ(seen[i].close_code, 1000) << "client " << i;
  }
  // Per stream: the client, the server's connection and the fake cluster's.
  EXPECT_LT(peak.PeakThreads() - threads_before, kClients * 4);
  EXPECT_LT(peak.PeakRssKiB() - peak.StartRssKiB(), 512 * 1024) << "KiB";
  // Nothing of the streams keeps running.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (testfixtures::ThreadCount() > threads_before &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(testfixtures::ThreadCount(), threads_before);
  std::printf("200 streams: peak threads +%d, peak RSS +%ld KiB\n",
              peak.PeakThreads() - threads_before, peak.PeakRssKiB() - peak.StartRssKiB());
}

}  // namespace
}  // namespace internal::workflows::logs
