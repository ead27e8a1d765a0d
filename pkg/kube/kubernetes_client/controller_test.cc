// The cluster controller against the loopback fake API server (HTTPS with a
// CA made in the test); pod logs relayed to a real WebSocket client; the
// kubeconfig read back by the real kubectl.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <future>
#include <set>

#include "pkg/files/files.h"
#include "pkg/kube/kubernetes_client/controller.h"
#include "pkg/kube/kubernetes_client/provider.h"
#include "pkg/kube/rest/status.h"
#include "pkg/webctx/server.h"
#include "pkg/webctx/websocket.h"
#include "tests/fake_kube_server.h"
#include "tests/log_capture.h"
#include "tests/process_runner.h"
#include "tests/temp_home.h"

namespace kube::kubernetes_client {
namespace {

using rest::Json;
using testfixtures::FakeKubeServer;

// Collection paths of the namespace "ns". Seeding uses them as they are, while look-ups and
// injected failures append "/" and the object's name.
constexpr char kSecretsPath[] = "/api/v1/namespaces/ns/secrets";
constexpr char kPodsPath[] = "/api/v1/namespaces/ns/pods";

// Gives each test its own fake API server and a controller that reaches it through the real REST
// client. The server is declared before the controller, so it is destroyed after it.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dynamic client and the typed client set share this one client, so requests made through
    // either land in the same server's record. The kubeconfig stays empty, as the controller tests
    // never read it.
    auto client = rest::Client::New(
        {.host = kube_.BaseUrl(), .bearer_token = "tok", .ca_data = FakeKubeServer::CaPem()});
    ASSERT_TRUE(client.ok()) << client.error().Message();
    controller_ = std::make_unique<KubeController>(
        *client, std::make_shared<KClientSet>(rest::Clientset(*client)),
        std::make_shared<Kubeconfig>());
  }

  // Stores a one-container pod directly on the server. The extra braces around the container make
  // "containers" an array holding one object; with a pair fewer it would become a plain object.
  void PutPod(const std::string& name, const std::map<std::string, std::string>& labels) {
    kube_.Put(kPodsPath, {{"metadata", {{"name", name}, {"namespace", "ns"}, {"labels", labels}}},
                          {"spec", {{"containers", {{{"name", "c"}, {"image", "nginx"}}}}}}});
  }

  // Returns a copy of the requests recorded from index n on. Take n from Requests().size() just
  // before the call under test; an n beyond the current size would form an invalid range.
  std::vector<testfixtures::KubeRequest> Since(size_t n) const {
    auto all = kube_.Requests();
    return {all.begin() + static_cast<long>(n), all.end()};
  }

  FakeKubeServer kube_;
  std::unique_ptr<KubeController> controller_;
  webctx::BasicContext ctx_;
};

// The live secret holds a, b, c and d. The apply names a through data and b through stringData, so
// c and d are left over and must go in a single JSON patch.
TEST_F(ControllerTest, ApplyStrictlyRemovesForeignKeysInOnePatch) {
  kube_.Put(kSecretsPath, {{"metadata", {{"name", "s"}}},
                           {"data", {{"a", "YQ=="}, {"b", "Yg=="}, {"c", "Yw=="}, {"d", "ZA=="}}}});
  auto secrets = controller_->Clientset()->Velkoran()->CoreV1().Secrets("ns");
  Object config(Json{{"apiVersion", "v1"},
                     {"kind", "Secret"},
                     {"metadata", {{"name", "s"}}},
                     {"data", {{"a", "QQ=="}}},
                     {"stringData", {{"b", "B"}}}});
  // Counted after the seeding, so that only the requests of the strict apply are examined.
  size_t n = kube_.Requests().size();
  auto r = secrets->ApplyStrictly(ctx_, config, {.field_manager = "velkoran", .force = true});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto reqs = Since(n);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].content_type, "application/apply-patch+yaml");
  EXPECT_EQ(reqs[0].Param("fieldManager"), "velkoran");
  EXPECT_EQ(reqs[0].Param("force"), "true");
  EXPECT_EQ(reqs[1].method, "PATCH");
  EXPECT_EQ(reqs[1].content_type, "application/json-patch+json");
  // Arrays compare in order, so this also fixes the order of the removals: they follow the
  // iteration over the returned data, c before d.
  EXPECT_EQ(Json::parse(reqs[1].body),
            Json::parse(R"([{"op":"remove","path":"/data/c"},{"op":"remove","path":"/data/d"}])"));
  auto stored = kube_.Get(std::string(kSecretsPath) + "/s");
  EXPECT_EQ((*stored)["data"], Json::parse(R"({"a":"QQ==","b":"Qg=="})"));
  // Two keys show that the returned object is the patch's answer. The apply's own answer still
  // held c and d, or no removal would have been built from it.
  EXPECT_EQ(r->StringMap({"data"}).size(), 2u);

  // Keys that cover the live ones: no patch.
  n = kube_.Requests().size();
  // The store now holds only a and b, both named by the same config, so the removal list is empty
  // and the apply is the sole request.
  ASSERT_TRUE(secrets->ApplyStrictly(ctx_, config, {.field_manager = "velkoran"}).ok());
  EXPECT_EQ(Since(n).size(), 1u);

  // A dry run removes nothing either: its removal is a dry run too.
  kube_.Put(kSecretsPath,
            {{"metadata", {{"name", "s"}}}, {"data", {{"a", "YQ=="}, {"x", "eA=="}}}});
  n = kube_.Requests().size();
  // The dry-run answer still lists x, which the config doesn't name, so a removal is sent as well.
  // It has to carry dryRun=All itself; without it the second request would really delete x.
  ASSERT_TRUE(
      secrets->ApplyStrictly(ctx_, config, {.field_manager = "velkoran", .dry_run = true}).ok());
  reqs = Since(n);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].Param("dryRun"), "All");
  EXPECT_TRUE((*kube_.Get(std::string(kSecretsPath) + "/s"))["data"].contains("x"));

  // An apply the API refuses: its error, no patch.
  kube_.FailNext("PATCH", std::string(kSecretsPath) + "/s", 403, "Forbidden", "no");
  n = kube_.Requests().size();
  auto refused = secrets->ApplyStrictly(ctx_, config, {.field_manager = "velkoran"});
  EXPECT_EQ(rest::ReasonOf(refused.error()), "Forbidden");
  EXPECT_EQ(Since(n).size(), 1u);
}

// Checks the stored object and not just the status: a namespace made without labels has no
// "labels" key at all, which an empty object would violate.
TEST_F(ControllerTest, CreateNamespaceCarriesExactlyItsLabels) {
  testfixtures::LogCapture log;
  ASSERT_TRUE(controller_->CreateNamespace(ctx_, "org1", {}).ok());
  ASSERT_TRUE(controller_->CreateNamespace(ctx_, "org2", {{"team", "a"}}).ok());
  EXPECT_FALSE((*kube_.Get("/api/v1/namespaces/org1"))["metadata"].contains("labels"));
  EXPECT_EQ((*kube_.Get("/api/v1/namespaces/org2"))["metadata"]["labels"], Json({{"team", "a"}}));
  // Creation isn't idempotent. A second call with the same name returns the API's error with its
  // reason intact, so a caller that accepts an existing namespace must test for IsAlreadyExists.
  auto again = controller_->CreateNamespace(ctx_, "org1", {});
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(rest::IsAlreadyExists(again.error()));
  EXPECT_TRUE(log.Has("Error creating namespace org1: namespaces \"org1\" already exists"));
}

TEST_F(ControllerTest, WorkloadSelectorsListingsAndDeletions) {
  testfixtures::LogCapture log;
  // The selector's matchLabels say app=other while the pod template says app=web and tier=front.
  // The difference reveals which of the two places the controller reads.
  kube_.Put("/apis/apps/v1/namespaces/ns/deployments",
            {{"metadata", {{"name", "web"}}},
             {"spec",
              {{"selector", {{"matchLabels", {{"app", "other"}}}}},
               {"template", {{"metadata", {{"labels", {{"tier", "front"}, {"app", "web"}}}}}}}}}});
  PutPod("w1", {{"app", "web"}, {"tier", "front"}});
  PutPod("w2", {{"app", "web"}, {"tier", "front"}});
  PutPod("w3", {{"app", "web"}, {"tier", "front"}});
  PutPod("db", {{"app", "db"}});

  auto sel = controller_->GetLabelSelector(ctx_, "ns", "web", kDeployment);
  ASSERT_TRUE(sel.ok());
  // The labels come from the pod template and are printed in key order, although the fixture lists
  // tier first.
  EXPECT_EQ(sel->String(), "app=web,tier=front");
  auto pods = controller_->PodsList(ctx_, "ns", "web", kDeployment);
  ASSERT_TRUE(pods.ok()) << pods.error().Message();
  EXPECT_EQ(pods->GetItems().size(), 3u);
  // The filtering is left to the API server: the same selector text travels as a query parameter
  // of the last request.
  EXPECT_EQ(kube_.Requests().back().Param("labelSelector"), "app=web,tier=front");

  // An unknown kind is an error, never every pod; nothing is sent.
  size_t n = kube_.Requests().size();
  for (const char* kind : {"job", ""}) {
    auto r = controller_->PodsList(ctx_, "ns", "web", kind);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "unknown workload kind \"" + std::string(kind) + "\"");
  }
  // An unchanged count means the kind is rejected before any look-up of the workload, for the
  // empty kind as well as for "job".
  EXPECT_EQ(kube_.Requests().size(), n);

  // A known kind with a missing workload does reach the server. The API's error is returned
  // unchanged, and the failure is logged twice, once for the look-up and once for the selector
  // built on it.
  auto missing = controller_->PodsList(ctx_, "ns", "gone", kStatefulSet);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(rest::IsNotFound(missing.error()));
  EXPECT_TRUE(log.Has("Could not get stateful details. Err: statefulsets.apps \"gone\" not found"));
  EXPECT_TRUE(
      log.Has("Could not create label selector. Err: statefulsets.apps \"gone\" not found"));

  // Three pods, one of which fails to go: two deleted, one error.
  kube_.FailNext("DELETE", std::string(kPodsPath) + "/w2", 500, "InternalError", "etcd down");
  // The failing deletion of w2 doesn't stop the others. The result holds one error for the pod
  // that stayed, and db survives because its app label differs.
  auto errs = controller_->PodsDelete(ctx_, "ns", "web");
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].Message(), "etcd down");
  EXPECT_FALSE(kube_.Get(std::string(kPodsPath) + "/w1"));
  EXPECT_TRUE(kube_.Get(std::string(kPodsPath) + "/w2"));
  EXPECT_TRUE(kube_.Get(std::string(kPodsPath) + "/db"));
  // A valid selector that matches no pod gives an empty error list, which counts as success;
  // compare the refusals below, which give one error.
  EXPECT_TRUE(controller_->PodsDeleteByLabelSelector(ctx_, "ns", "app=none").empty());

  // Selectors that would reach every pod, or are not labels at all, delete nothing.
  n = kube_.Requests().size();
  EXPECT_EQ(controller_->PodsDeleteByLabelSelector(ctx_, "ns", " ").size(), 1u);
  // The app name is more than a label value here: its comma would add a second requirement to the
  // selector. It is refused with one error, and the unchanged request count shows that not even a
  // listing was sent.
  EXPECT_EQ(controller_->PodsDelete(ctx_, "ns", "web,app!=x").size(), 1u);
  EXPECT_EQ(kube_.Requests().size(), n);
  EXPECT_TRUE(kube_.Get(std::string(kPodsPath) + "/db"));
}

TEST_F(ControllerTest, PodGetKeepsTheListedMetadataOnly) {
  // The seeded pod has finalizers and ownerReferences, which ObjectMeta has no fields for. Its
  // metadata has no deletionTimestamp, so the optional stays unset and the key must be missing
  // from the JSON.
  kube_.Put(kPodsPath, Json::parse(R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"p",
    "namespace":"ns","uid":"u-1","creationTimestamp":"2024-01-02T03:04:05Z","deletionGracePeriodSeconds":30,
    "labels":{"app":"web"},"annotations":{"a":"b"},"finalizers":["x"],
    "ownerReferences":[{"kind":"ReplicaSet","name":"rs"}]},
    "spec":{"containers":[{"name":"c","image":"nginx:1.25"}],"nodeName":"n1"},
    "status":{"phase":"Running","podIP":"10.0.0.1"}})"));
  auto pod = controller_->PodGet(ctx_, "ns", "p");
  ASSERT_TRUE(pod.ok()) << pod.error().Message();
  auto json = Json::parse(*pod->ToJSON());
  // The whole metadata object is compared, so a key too many fails the test just as a missing one
  // does.
  EXPECT_EQ(json["metadata"], Json::parse(R"({"name":"p","namespace":"ns","uid":"u-1",
    "creationTimestamp":"2024-01-02T03:04:05Z","deletionGracePeriodSeconds":30,
    "labels":{"app":"web"},"annotations":{"a":"b"}})"));
  // Spec and status pass through the SDK models and back to JSON, so these checks cover fields
  // that must survive both conversions.
  EXPECT_EQ(json["spec"]["nodeName"], "n1");
  EXPECT_EQ(json["spec"]["containers"][0]["image"], "nginx:1.25");
  EXPECT_EQ(json["status"]["phase"], "Running");
  EXPECT_EQ(json["kind"], "Pod");
  EXPECT_TRUE(rest::IsNotFound(controller_->PodGet(ctx_, "ns", "nope").error()));
}

TEST_F(ControllerTest, RolloutRestarts) {
  const std::string deployment = "/apis/apps/v1/namespaces/ns/deployments/web";
  // The template has no metadata, so the restart has to create both the metadata and its
  // annotations. The Recreate strategy is there to be replaced.
  kube_.Put(
      "/apis/apps/v1/namespaces/ns/deployments",
      {{"metadata", {{"name", "web"}}},
       {"spec", {{"strategy", {{"type", "Recreate"}}}, {"template", {{"spec", Json::object()}}}}}});
  auto d = controller_->DeploymentRestart(ctx_, "ns", "web");
  ASSERT_TRUE(d.ok()) << d.error().Message();
  // The last request is a PUT, so the restart writes the whole object back. Comparing the full
  // query string also rules out further parameters beside the field manager.
  auto req = kube_.Requests().back();
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.query, "fieldManager=kubectl-rollout");
  auto stored = *kube_.Get(deployment);
  // Switching the type adds an empty rollingUpdate object, as the deployment had none.
  EXPECT_EQ(stored["spec"]["strategy"],
            Json::parse(R"({"type":"RollingUpdate","rollingUpdate":{}})"));
  std::string first =
      stored["spec"]["template"]["metadata"]["annotations"]["kubectl.kubernetes.io/restartedAt"];
  EXPECT_NE(first.find(" m=+"), std::string::npos) << first;
  ASSERT_TRUE(controller_->DeploymentRestart(ctx_, "ns", "web").ok());
  // Kubernetes starts a rollout only when the pod template changes, so a second restart has to
  // write a different annotation value. The fraction of a second and the monotonic reading keep
  // two quick calls apart.
  EXPECT_NE((*kube_.Get(deployment))["spec"]["template"]["metadata"]["annotations"]
                                    ["kubectl.kubernetes.io/restartedAt"],
            first);

  kube_.Put(
      "/apis/apps/v1/namespaces/ns/statefulsets",
      {{"metadata", {{"name", "db"}}},
       {"spec",
        {{"updateStrategy", {{"type", "OnDelete"}, {"rollingUpdate", {{"partition", 2}}}}}}}});
  // An existing rollingUpdate block is kept: only the type changes from OnDelete, and partition 2
  // stays.
  ASSERT_TRUE(controller_->StatefulSetRestart(ctx_, "ns", "db").ok());
  EXPECT_EQ((*kube_.Get("/apis/apps/v1/namespaces/ns/statefulsets/db"))["spec"]["updateStrategy"],
            Json::parse(R"({"type":"RollingUpdate","rollingUpdate":{"partition":2}})"));
  testfixtures::LogCapture log;
  EXPECT_TRUE(rest::IsNotFound(controller_->DeploymentRestart(ctx_, "ns", "nope").error()));
  EXPECT_TRUE(log.Has("Could not find deployments. Err: deployments.apps \"nope\" not found"));
}

TEST(RestartedAtTest, GoTimeTextWithMonotonicReading) {
  // The text depends on the local zone, so it is pinned to UTC, and tzset makes the C library take
  // up the change. The setting isn't restored and lasts for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  using namespace std::chrono;
  // 1704164645 seconds after the epoch is 2024-01-02 03:04:05 UTC. The added 500 milliseconds must
  // print as ".5", without trailing zeros.
  auto t = timeutil::Time(seconds(1704164645)) + milliseconds(500);
  std::string v = RestartedAtValue(t);
  // Finding the text at position 0 means "starts with". The digits after "m=+" depend on how long
  // the process has run, so they are left out of the comparison.
  EXPECT_EQ(v.rfind("2024-01-02 03:04:05.5 +0000 UTC m=+", 0), 0u) << v;
  // For a whole second the fraction vanishes together with its point.
  EXPECT_EQ(RestartedAtValue(timeutil::Time(seconds(1704164645)))
                .rfind("2024-01-02 03:04:05 +0000 UTC m=+", 0),
            0u);
}

// The WebSocket side of a pod-log relay: a loopback server whose handler runs
// PodLog on the upgraded connection, and a client that reads every frame.
struct Relayed {
  std::vector<std::string> frames;
  // Stays 0 when the client drops the connection itself, since no close frame is read then.
  int close_code = 0;
  std::string close_reason;
  errors::Status status;
};

// With the default of -1 the client reads until the connection ends. A value of 0 or more makes it
// close the socket after that many frames, without a WebSocket close handshake.
Relayed RelayPodLog(const KubeController& controller, const std::string& pod,
                    int read_frames_then_drop = -1) {
  // Carries PodLog's status from the server's handler to the caller. It is declared before the
  // server, so it outlives the handler that refers to it. A promise takes one value, so the helper
  // is built for a single connection.
  std::promise<errors::Status> done;
  webctx::HttpServer server([&](std::shared_ptr<webctx::ServerContext> c) {
    auto ws = webctx::Upgrader(webctx::SameOriginOrNone).Upgrade(*c);
    if (!ws) {
      done.set_value(ws.error());
      return;
    }
    webctx::BasicContext ctx;
    done.set_value(controller.PodLog(ctx, ws->get(), c.get(), "ns", pod, nullptr));
  });
  Relayed out;
  // Port 0 lets the system pick a free port, which server.Port() then reports. EXPECT is used
  // because ASSERT can't be used in a function that returns a value.
  EXPECT_TRUE(server.Start("127.0.0.1", 0).ok());
  namespace beast = boost::beast;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock(io);
  sock.connect(
      {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.Port())});
  // The stream only refers to the socket, which lets the drop below close the TCP connection
  // directly.
  beast::websocket::stream<boost::asio::ip::tcp::socket&> ws(sock);
  ws.handshake("127.0.0.1:" + std::to_string(server.Port()), "/logs");
  for (;;) {
    if (read_frames_then_drop >= 0 &&
        static_cast<int>(out.frames.size()) == read_frames_then_drop) {
      sock.close();
      break;
    }
    beast::flat_buffer buf;
    beast::error_code ec;
    ws.read(buf, ec);
    if (ec) {
      // A close frame from the server surfaces as a read error, and its code and reason are then
      // available from the stream.
      out.close_code = ws.reason().code;
      out.close_reason = std::string(ws.reason().reason.c_str());
      break;
    }
    out.frames.push_back(beast::buffers_to_string(buf.data()));
  }
  // Blocks until the handler has finished, so a PodLog that never returned would hang the test
  // here.
  out.status = done.get_future().get();
  return out;
}

TEST_F(ControllerTest, PodLogRelaysOneFramePerLineSegment) {
  // Lines longer than 64 KiB go in pieces of that size; a segment that
  // spans two pieces comes as one frame per piece.
  std::string big(150000, 'b');
  // Distinct first and last bytes make a lost or shifted end visible. The 150000 bytes split into
  // pieces of 65536, 65536 and 18928.
  big[0] = 'B';
  big.back() = 'E';
  // One byte short of a piece. With "\r\rt" after it, the first piece ends in a carriage return
  // and the second is "\rt", giving the frames s, "" and "t". With "ss" after it, the pieces are s
  // plus "s", then "s".
  std::string s(65535, 's');
  // The chunks are how the server sends the log, the frames what the client must receive. The two
  // needn't line up: the 50-character line arrives in three chunks and leaves as one frame, and
  // the long line is sent split at 100000 but relayed split at 65536.
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> frames;
  } cases[] = {
      {"three lines", {"a\nb\nc\n"}, {"a", "b", "c"}},
      {"a long line in pieces",
       {"0123456789012", "3456789012345678", "901234567890123456789\n"},
       {"01234567890123456789012345678901234567890123456789"}},
      {"carriage returns", {"x\ry\rz\n", "t\r", "\r\n"}, {"x", "y", "z", "t", ""}},
      {"empty lines and no final newline", {"\n\nlast"}, {"", "", "last"}},
      {"empty log", {}, {}},
      {"a line longer than a piece",
       {big.substr(0, 100000), big.substr(100000)},
       {big.substr(0, 65536), big.substr(65536, 65536), big.substr(131072)}},
      {"segments across pieces", {s + "\r\rt\n", s + "ss\r\n"}, {s, "", "t", s + "s", "s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The gap between chunks makes partial lines arrive apart, so the relay has to hold them until
    // the line or the piece is complete.
    kube_.SetLog("ns", "p", {.chunks = c.chunks, .gap = std::chrono::milliseconds(5)});
    auto r = RelayPodLog(*controller_, "p");
    EXPECT_TRUE(r.status.ok()) << r.status.error().Message();
    EXPECT_EQ(r.frames, c.frames);
    // A log that ends normally closes with 1000, the normal closure code, even when no frame was
    // sent.
    EXPECT_EQ(r.close_code, 1000);
    EXPECT_EQ(r.close_reason, "Closing connection as the end has been reached");
  }
  // The helper passes null options, so the follow flag was set by PodLog itself.
  EXPECT_EQ(kube_.Requests().back().Param("follow"), "true");

  // A pod without a log: the API's error, no text frame, a close frame all the same.
  testfixtures::LogCapture log;
  auto missing = RelayPodLog(*controller_, "nope");
  EXPECT_TRUE(rest::IsNotFound(missing.status.error()));
  EXPECT_TRUE(missing.frames.empty());
  // 1011 is WebSocket's code for a server-side error. The API's message goes to the client as the
  // close reason, not as a text frame that could pass for a log line.
  EXPECT_EQ(missing.close_code, 1011);
  EXPECT_EQ(missing.close_reason, "pods \"nope\" not found");

  // A client that goes away while the log runs: the send error is returned
  // and logged, and the log stream is closed.
  std::vector<std::string> lines;
  // At 5 milliseconds apart, 200 lines keep the log running for about a second, long enough for a
  // send to fail after the client has left with its first frame.
  for (int i = 0; i < 200; ++i) lines.push_back("line " + std::to_string(i) + "\n");
  kube_.SetLog("ns", "live",
               {.chunks = lines, .gap = std::chrono::milliseconds(5), .hold_open = true});
  auto dropped = RelayPodLog(*controller_, "live", 1);
  ASSERT_FALSE(dropped.status.ok());
  EXPECT_TRUE(log.Mentions("Error:"));
  // The log is held open at its end, so the stream doesn't finish by itself. The wait succeeds
  // only if PodLog lets go of its side after the send error.
  EXPECT_TRUE(kube_.WaitLogStreamsLeftByClient(1));

  // Without a connection: an empty log ends with "eof reached"; a line is an error.
  kube_.SetLog("ns", "quiet", {.chunks = {}});
  EXPECT_TRUE(controller_->PodLog(ctx_, nullptr, nullptr, "ns", "quiet", nullptr).ok());
  EXPECT_TRUE(log.Has("eof reached"));
  // Relaying needs a connection only once there is a line to send, so the same null connection
  // that worked for the empty log is an error here.
  kube_.SetLog("ns", "talk", {.chunks = {"hi\n"}});
  EXPECT_FALSE(controller_->PodLog(ctx_, nullptr, nullptr, "ns", "talk", nullptr).ok());
}

TEST_F(ControllerTest, RegistryAndPlainSecrets) {
  testfixtures::LogCapture log;
  // The same call covers both cases: the first finds no secret and creates it, the second finds it
  // and patches it. The log lines tell which path was taken.
  auto first = controller_->ApplyRegistrySecret(ctx_, "ns", "reg", "registry.example", "u", "p1");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_TRUE(log.Has("creating secret: reg"));
  auto second = controller_->ApplyRegistrySecret(ctx_, "ns", "reg", "registry.example", "u", "p2");
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_TRUE(log.Has("patching secret: reg"));
  auto stored = *kube_.Get(std::string(kSecretsPath) + "/reg");
  EXPECT_EQ(stored["type"], "kubernetes.io/dockerconfigjson");
  auto doc =
      Json::parse(*files::FromBase64(stored["data"][".dockerconfigjson"].get<std::string>()));
  // Parsing and dumping again sorts the keys, so only the content counts here. The auth value has
  // to follow the new password p2 along with the password field.
  EXPECT_EQ(doc.dump(),
            R"({"auths":{"registry.example":{"auth":"dTpwMg==","password":"p2","username":"u"}}})");
  // This is the function's direct output, so its key order is checked too: username, password,
  // auth. The empty email leaves no key behind.
  EXPECT_EQ(*HandleDockerCfgJSONContent("u", "p", "", "r"),
            R"({"auths":{"r":{"username":"u","password":"p","auth":"dTpw"}}})");

  // A secret of that name without the entry (and without data) gets it, keeping the rest.
  kube_.Put(kSecretsPath,
            {{"metadata", {{"name", "opaque"}, {"labels", {{"k", "v"}}}}}, {"type", "Opaque"}});
  // Patching must cope with a secret that has no data object yet, and it touches only the registry
  // entry: the type remains Opaque and the label stays.
  ASSERT_TRUE(controller_->ApplyRegistrySecret(ctx_, "ns", "opaque", "r", "u", "p").ok());
  auto opaque = *kube_.Get(std::string(kSecretsPath) + "/opaque");
  EXPECT_EQ(opaque["type"], "Opaque");
  EXPECT_TRUE(opaque["data"].contains(".dockerconfigjson"));
  EXPECT_EQ(opaque["metadata"]["labels"]["k"], "v");
  kube_.FailNext("PATCH", std::string(kSecretsPath) + "/opaque", 403, "Forbidden", "denied");
  EXPECT_FALSE(controller_->ApplyRegistrySecret(ctx_, "ns", "opaque", "r", "u", "p").ok());
  EXPECT_TRUE(log.Has("Failed to patch container registry opaque. Err: denied"));

  EXPECT_TRUE(controller_->DeleteRegistrySecret(ctx_, "ns", "reg").ok());
  EXPECT_TRUE(log.Has("secret reg deleted."));
  // Deleting a registry secret twice succeeds both times. A missing secret counts as done and
  // shows up only in the log text.
  EXPECT_TRUE(controller_->DeleteRegistrySecret(ctx_, "ns", "reg").ok());
  EXPECT_TRUE(log.Has("secret reg not found, no deletion is required."));

  kube_.Put(kSecretsPath,
            {{"metadata", {{"name", "plain"}}}, {"data", {{"a", "MQ=="}, {"b", "Mg=="}}}});
  // An update replaces the data as a whole: b was stored before and isn't in the new map, so it
  // disappears. The plain value "x" is encoded on the way and stored as "eA==".
  ASSERT_TRUE(controller_->CreateOrUpdateSecret(ctx_, "ns", "plain", {{"a", "x"}}).ok());
  EXPECT_EQ((*kube_.Get(std::string(kSecretsPath) + "/plain"))["data"], Json({{"a", "eA=="}}));
  ASSERT_TRUE(controller_->CreateOrUpdateSecret(ctx_, "ns", "fresh", {{"k", "v"}}).ok());
  EXPECT_EQ((*kube_.Get(std::string(kSecretsPath) + "/fresh"))["data"], Json({{"k", "dg=="}}));

  // This variant takes values that are already base64 and stores them unchanged, again dropping
  // the keys not named.
  ASSERT_TRUE(controller_->CreateOrUpdateBase64Secret(ctx_, "ns", "plain", {{"z", "eg=="}}).ok());
  EXPECT_EQ((*kube_.Get(std::string(kSecretsPath) + "/plain"))["data"], Json({{"z", "eg=="}}));
  size_t n = kube_.Requests().size();
  // One existing and one absent name cover the update and the create path. A single bad value
  // refuses the whole call, the valid entry "ok" included.
  for (const char* name : {"plain", "absent"}) {
    auto bad =
        controller_->CreateOrUpdateBase64Secret(ctx_, "ns", name, {{"ok", "eg=="}, {"zz", "%%%"}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().Message(), "illegal base64 data at input byte 0");
  }
  // Reading the secret is allowed before the values are checked, so GET requests may appear, but a
  // write may not.
  for (const auto& r : Since(n)) EXPECT_EQ(r.method, "GET");  // nothing written
  EXPECT_FALSE(kube_.Get(std::string(kSecretsPath) + "/absent"));

  auto gone = controller_->DeleteSecret(ctx_, "ns", "plain");
  ASSERT_TRUE(gone.ok());
  // The deletion returns the secret's last content, so a caller can still read what was removed.
  EXPECT_EQ(gone->Text({"data", "z"}), "eg==");
  EXPECT_FALSE(kube_.Get(std::string(kSecretsPath) + "/plain"));
  // Unlike DeleteRegistrySecret, a plain deletion reports a missing secret as an error.
  EXPECT_TRUE(rest::IsNotFound(controller_->DeleteSecret(ctx_, "ns", "plain").error()));
  EXPECT_TRUE(rest::IsNotFound(controller_->ReadSecret(ctx_, "ns", "plain").error()));
}

// Only "not found" lets a secret be made in place of one that could not be
// read (or counts a deletion as done): any other refusal is the call's
// error, and nothing is created, updated or patched after it.
TEST_F(ControllerTest, SecretsTheApiRefusesForAnotherReasonAreLeftAlone) {
  testfixtures::LogCapture log;
  const std::string path = std::string(kSecretsPath) + "/s";
  const Json stored = {{"metadata", {{"name", "s"}}}, {"data", {{"a", "YQ=="}}}};
  // Each row names the first request its operation sends, which is the one to be refused. The
  // calls are wrapped in functions so that they run only after the failure has been set up.
  const struct {
    const char* name;
    const char* method;  // the request the API refuses
    std::function<errors::Result<rest::Object>()> call;
  } calls[] = {
      {"registry", "GET",
       [&] { return controller_->ApplyRegistrySecret(ctx_, "ns", "s", "r", "u", "p"); }},
      {"plain", "GET",
       [&] {
         return controller_->CreateOrUpdateSecret(ctx_, "ns", "s", {{"a", "x"}});
       }},
      {"base64", "GET",
       [&] {
         return controller_->CreateOrUpdateBase64Secret(ctx_, "ns", "s", {{"a", "eA=="}});
       }},
      {"delete registry", "DELETE",
       [&] { return controller_->DeleteRegistrySecret(ctx_, "ns", "s"); }},
  };
  // Together with the four calls this gives eight rounds. Neither status is "not found", so none
  // of them may fall back to creating the secret or report success.
  const std::pair<int, const char*> refusals[] = {{403, "Forbidden"}, {500, "InternalError"}};
  for (const auto& c : calls) {
    for (const auto& [code, reason] : refusals) {
      SCOPED_TRACE(std::string(c.name) + " " + reason);
      // Stored afresh in each round, so that no round depends on what an earlier one left.
      kube_.Put(kSecretsPath, stored);
      kube_.FailNext(c.method, path, code, reason, "refused by the test");
      size_t n = kube_.Requests().size();
      auto st = c.call();
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(rest::ReasonOf(st.error()), reason);
      auto reqs = Since(n);
      // Exactly one request means the operation stopped at the refusal. The unchanged data below
      // confirms it from the store's side.
      ASSERT_EQ(reqs.size(), 1u);
      EXPECT_EQ(reqs[0].method, c.method);
      EXPECT_EQ((*kube_.Get(path))["data"], stored["data"]);
    }
  }
}

TEST_F(ControllerTest, YamlRenderings) {
  kube_.Put(kSecretsPath, {{"metadata", {{"name", "s"}}}, {"data", {{"k", "dg=="}}}});
  auto secret = controller_->GetSecretInYaml(ctx_, "ns", "s");
  ASSERT_TRUE(secret.ok()) << secret.error().Message();
  // The whole text is fixed, including the alphabetical order of the keys. The resourceVersion and
  // uid aren't in the seeded object but come from the fake server, so the expected text depends on
  // its numbering.
  EXPECT_EQ(
      *secret,
      "apiVersion: v1\ndata:\n  k: dg==\nkind: Secret\nmetadata:\n  name: s\n  namespace: ns\n  "
      "resourceVersion: \"1\"\n  uid: uid-2\n");
  kube_.Put("/apis/networking.k8s.io/v1/namespaces/ns/ingresses", {{"metadata", {{"name", "i"}}}});
  EXPECT_EQ(controller_->GetIngressInYaml(ctx_, "ns", "i")
                ->rfind("apiVersion: networking.k8s.io/v1\n", 0),
            0u);
  kube_.Put("/apis/certificates.k8s.io/v1/certificatesigningrequests",
            {{"metadata", {{"name", "csr"}}}});
  // Signing requests are cluster-wide, as the seeded path without a namespace shows, so the
  // namespace argument has no effect. The listing below finds the same object under another
  // namespace.
  auto csr = controller_->GetCertificateInYaml(ctx_, "ignored", "csr");
  ASSERT_TRUE(csr.ok()) << csr.error().Message();
  EXPECT_EQ(csr->rfind("apiVersion: certificates.k8s.io/v1\nkind: CertificateSigningRequest\n", 0),
            0u);
  EXPECT_EQ(controller_->ListAllCertificateInYaml(ctx_, "ns").items.size(), 1u);

  auto none = controller_->ListAllPodsInYaml(ctx_, "ns");
  EXPECT_TRUE(none.items.empty());
  EXPECT_TRUE(none.status.ok());

  // A pod (and a config map) gone between the listing and its rendering.
  PutPod("a", {});
  PutPod("b", {});
  kube_.Put("/api/v1/namespaces/ns/configmaps",
            {{"metadata", {{"name", "cm"}, {"namespace", "ns"}}}});
  // Only the request for the single object fails; the listing before it still names b. This is how
  // the test imitates a pod deleted between the two steps.
  kube_.FailNext("GET", std::string(kPodsPath) + "/b", 404, "NotFound", "pods \"b\" not found");
  kube_.FailNext("GET", "/api/v1/namespaces/ns/configmaps/cm", 404, "NotFound", "gone");
  auto pods = controller_->ListAllPodsInYaml(ctx_, "ns");
  // Both pods stay in the result: b has empty text and the status carries its error. A caller must
  // therefore look at the status as well as the items.
  ASSERT_EQ(pods.items.size(), 2u);
  EXPECT_TRUE(rest::IsNotFound(pods.status.error()));
  // Looked up by name, so the test doesn't depend on the order of the renderings.
  std::map<std::string, std::string> texts;
  for (const auto& kv : pods.items) texts[kv.Key] = kv.Value;
  EXPECT_EQ(texts["b"], "");
  EXPECT_NE(texts["a"].find("kind: Pod\n"), std::string::npos);
  auto cms = controller_->ListAllConfigMapInYaml(ctx_, "ns");
  EXPECT_EQ(cms.items.size(), 1u);
  // Config maps treat the same loss differently: the item is kept, but a "not found" during
  // rendering isn't reported in the status.
  EXPECT_TRUE(cms.status.ok());

  auto only_pods =
      controller_->ListAllResources(ctx_, "ns", false, false, false, true, false, false);
  EXPECT_TRUE(only_pods.status.ok());
  EXPECT_TRUE(only_pods.output.HasPod());
  EXPECT_EQ(only_pods.output.GetPod().size(), 2u);
  // Kinds that weren't asked for are absent from the output, which differs from being present with
  // an empty list.
  EXPECT_FALSE(only_pods.output.HasSecrets() || only_pods.output.HasConfigMap() ||
               only_pods.output.HasService() || only_pods.output.HasIngress() ||
               only_pods.output.HasCertificate());
  size_t n = kube_.Requests().size();
  auto nothing =
      controller_->ListAllResources(ctx_, "ns", false, false, false, false, false, false);
  // With no kind selected the output has no members and the API isn't contacted.
  EXPECT_EQ(*nothing.output.MarshalJSON(), "{}");
  EXPECT_EQ(kube_.Requests().size(), n);
  kube_.FailNext("GET", "/api/v1/namespaces/ns/services", 403, "Forbidden", "no services");
  auto all = controller_->ListAllResources(ctx_, "ns", true, true, true, true, true, true);
  // One refused kind doesn't spoil the rest: the status reports Forbidden, services are present
  // but empty, and the secret is still rendered.
  EXPECT_EQ(rest::ReasonOf(all.status.error()), "Forbidden");
  EXPECT_TRUE(all.output.HasService());
  EXPECT_TRUE(all.output.GetService().empty());
  EXPECT_EQ(all.output.GetSecrets().size(), 1u);
}

TEST(ProviderTest, TheWiringsProviderIsKeptByStartUp) {
  // A provider whose wrapper returns a null transport. It is never invoked here; only the identity
  // of the object matters.
  struct Tagging : KubeTransportWrapperProvider {
    rest::TransportWrapper Wrapper() const override {
      return [](std::shared_ptr<rest::Transport>) { return std::shared_ptr<rest::Transport>(); };
    }
  };
  auto mine = std::make_shared<Tagging>();
  SetKubeTransportWrapperProvider(mine);
  // Start-up must not replace a provider that has already been set.
  InitKubeTransportWrapperProvider();
  EXPECT_EQ(GetKubeTransportWrapperProvider(), mine);
  // The provider is shared by the whole process, so it is cleared again. With none set, the getter
  // still returns a usable one, whose wrapper hands the transport back unchanged.
  SetKubeTransportWrapperProvider(nullptr);
  auto t = std::make_shared<rest::CurlTransport>("");
  EXPECT_EQ(GetKubeTransportWrapperProvider()->Wrapper()(t), t);
}

TEST(KubeconfigTest, LookUpsTokensAndOverrides) {
  Kubeconfig k;
  // Two contexts share the name "ctx" but point to different clusters and users, so the checks
  // below show which one a look-up picks.
  k.Contexts = {{{"c1", "u1"}, "ctx"}, {{"c2", "u2"}, "ctx"}};
  k.Users = {{"u1", {}}, {"u2", {"t2", "", ""}}};
  EXPECT_FALSE(k.GetCurrentContext());
  EXPECT_FALSE(k.GetCurrentUser());
  // Without a current context there is no user to receive the token, and the call leaves u1's
  // token empty.
  k.AddToken("x");
  EXPECT_EQ(k.Users[0].User.Token, "");
  k.CurrentContext = "ctx";
  // The look-up returns a position together with the entry, and the first match wins. That is why
  // AddToken below writes to u1.
  EXPECT_EQ(k.GetCurrentContext()->first, 0u);  // the first of two
  EXPECT_EQ(k.GetCurrentUser()->second.Name, "u1");
  k.AddToken("new");
  EXPECT_EQ(k.Users[0].User.Token, "new");
  // A context whose user isn't listed gives no current user, although the context itself is still
  // found.
  k.Contexts[0].Context.User = "nobody";
  EXPECT_FALSE(k.GetCurrentUser());

  k.Clusters = {{{"b25l", "https://one"}, "c1"}, {{"dHdv*bad", "https://two"}, "c2"}};
  // The overrides here carry the second entries, c2 and t2, whereas the look-ups above took the
  // first of the two contexts.
  auto o = k.ToOverrides();
  EXPECT_EQ(o.CurrentContext, "ctx");
  EXPECT_EQ(o.ClusterInfo.Server, "https://two");
  EXPECT_EQ(o.ClusterInfo.CertificateAuthorityData, "two");  // the bytes before the fault
  EXPECT_EQ(o.Context.Cluster, "c2");
  EXPECT_EQ(o.AuthInfo.Token, "t2");
}

TEST(KubeconfigTest, WrittenAndReadBackByKubectl) {
  Kubeconfig k;
  k.APIVersion = "v1";
  k.Kind = "Config";
  const std::string arn = "arn:aws:eks:us-east-1:123456789012:cluster/prod";
  k.Clusters = {{{files::ToBase64("-----BEGIN CERTIFICATE-----\n"),
                  "https://ABC.gr7.us-east-1.eks.amazonaws.com"},
                 arn}};
  // The cluster, the user and the context itself all bear the same ARN, which is also the current
  // context.
  k.Contexts = {{{arn, arn}, arn}};
  k.CurrentContext = arn;
  // The second user has no credentials, so that the writer has to print an empty mapping instead
  // of three empty strings.
  k.Users = {{arn, {"k8s-aws-v1.token", "", ""}}, {"other", {}}};
  auto text = k.ToString();
  ASSERT_TRUE(text.ok());
  // Compared as exact text, which fixes the key order, the empty preferences and the "user: {}" of
  // the second user.
  EXPECT_EQ(*text,
            "apiVersion: v1\nclusters:\n- cluster:\n    certificate-authority-data: "
            "LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCg==\n    server: "
            "https://ABC.gr7.us-east-1.eks.amazonaws.com\n  name: " +
                arn + "\ncontexts:\n- context:\n    cluster: " + arn + "\n    user: " + arn +
                "\n  name: " + arn + "\ncurrent-context: " + arn +
                "\nkind: Config\npreferences: {}\nusers:\n- name: " + arn +
                "\n  user:\n    token: k8s-aws-v1.token\n- name: other\n  user: {}\n");

  testfixtures::TempHome home;
  ASSERT_TRUE(home.WriteFile("kubeconfig", *text));
  auto env = testfixtures::CurrentEnvironment();
  // HOME points to the temporary directory, so kubectl doesn't pick up files from the real one.
  // The rest of the environment is kept, since kubectl has to be found through it.
  env["HOME"] = home.Home();
  // Without --raw, kubectl hides tokens and certificate data in its output, and the comparisons
  // below would fail.
  auto r = testfixtures::RunProcess({"kubectl", "--kubeconfig", home.Work() + "/kubeconfig",
                                     "config", "view", "--raw", "-o", "json"},
                                    env);
  ASSERT_EQ(r.exit_code, 0) << r.err << r.error;
  auto view = Json::parse(r.out);
  EXPECT_EQ(view["current-context"], arn);
  EXPECT_EQ(view["clusters"][0]["cluster"]["server"],
            "https://ABC.gr7.us-east-1.eks.amazonaws.com");
  EXPECT_EQ(view["clusters"][0]["cluster"]["certificate-authority-data"],
            k.Clusters[0].Cluster.CertificateAuthorityData);
  EXPECT_EQ(view["users"][0]["user"]["token"], "k8s-aws-v1.token");
  EXPECT_EQ(view["contexts"][0]["context"]["user"], arn);

  // kubectl's own rewrite of the file reads back into the same record.
  auto raw = testfixtures::RunProcess(
      {"kubectl", "--kubeconfig", home.Work() + "/kubeconfig", "config", "view", "--raw"}, env);
  auto back = ParseKubeconfig(raw.out);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  // Comparing the text written from both records covers every member the writer prints, without
  // naming them one by one.
  EXPECT_EQ(*back->ToString(), *text);
}

// Every member the file holds is written back, a user's client certificate
// and key among them: read, written and read again gives the same file.
TEST(KubeconfigTest, EveryMemberIsWrittenBack) {
  // Covers the members that are easily lost: a cluster with an empty certificate entry, a
  // preference, and a user with a client key but neither token nor certificate.
  const std::string text =
      "apiVersion: v1\nclusters:\n- cluster:\n    certificate-authority-data: Q0E=\n"
      "    server: https://one\n  name: c1\n- cluster:\n    certificate-authority-data: \"\"\n"
      "    server: https://two\n  name: c2\ncontexts:\n- context:\n    cluster: c1\n"
      "    user: u1\n  name: ctx\ncurrent-context: ctx\nkind: Config\npreferences:\n"
      "  colors: true\nusers:\n- name: u1\n  user:\n    token: t1\n"
      "    client-certificate-data: Q0VSVA==\n    client-key-data: S0VZ\n- name: u2\n"
      "  user:\n    client-key-data: S0VZMg==\n";
  auto read = ParseKubeconfig(text);
  ASSERT_TRUE(read.ok()) << read.error().Message();
  // Checked with ASSERT because the lines after it index into the users.
  ASSERT_EQ(read->Users.size(), 2u);
  EXPECT_EQ(read->Users[0].User.ClientCertificateData, "Q0VSVA==");
  EXPECT_EQ(read->Users[0].User.ClientKeyData, "S0VZ");
  EXPECT_EQ(read->Users[1].User.ClientKeyData, "S0VZMg==");
  auto written = read->ToString();
  ASSERT_TRUE(written.ok()) << written.error().Message();
  // The input already has the writer's own layout, such as the token before the client certificate
  // and the quoted empty string, so the output must match it byte for byte.
  EXPECT_EQ(*written, text);
  auto again = ParseKubeconfig(*written);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(*again->ToString(), text);
}

}  // namespace
}  // namespace kube::kubernetes_client
