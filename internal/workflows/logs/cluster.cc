#include "internal/workflows/logs/cluster.h"

#include <algorithm>
#include <any>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "pkg/kube/rest/selector.h"
#include "pkg/kube/rest/status.h"
#include "pkg/logger/logger.h"
#include "pkg/sdk/model/json_writer.h"
#include "pkg/strutil/line_splitter.h"

namespace internal::workflows::logs {

std::string LogFrame(const std::string& content, const std::string& pod) {
  std::string out = "{";
  if (!content.empty()) out += "\"content\":" + sdk::QuoteJson(content);
  if (!pod.empty())
    out += std::string(content.empty() ? "" : ",") + "\"podName\":" + sdk::QuoteJson(pod);
  return out + "}";
}

namespace {

std::mutex factory_mu;

std::mutex settings_mu;
LiveLogSettings& Settings() {
  static auto* s = new LiveLogSettings();
  return *s;
}

WorkflowClusterFactory& Factory() {
  static auto* f = new WorkflowClusterFactory(
      [](core::ITessaryContext& ctx) -> errors::Result<std::shared_ptr<IWorkflowCluster>> {
        auto controller = argo::WorkflowCluster(ctx);
        if (!controller) return controller.error();
        auto kubeconfig = (*controller)->Kubeconfig();
        if (!kubeconfig) return errors::Error("the workflow cluster has no kubeconfig");
        auto text = kubeconfig->ToString();
        if (!text) return text.error();
        auto engine = argo::NewEngineClient(*text);
        if (!engine) return engine.error();
        return std::shared_ptr<IWorkflowCluster>(
            std::make_shared<KubeWorkflowCluster>(*engine, (*controller)->Clientset()));
      });
  return *f;
}

}  // namespace

LiveLogSettings GetLiveLogSettings() {
  std::lock_guard lock(settings_mu);
  return Settings();
}

void SetLiveLogSettings(LiveLogSettings settings) {
  std::lock_guard lock(settings_mu);
  Settings() = settings;
}

bool IsFinalPhase(const std::string& phase) {
  return phase == "Succeeded" || phase == "Failed" || phase == "Error";
}

WorkflowClusterFactory NewWorkflowCluster() {
  std::lock_guard lock(factory_mu);
  return Factory();
}

void SetWorkflowClusterFactory(WorkflowClusterFactory factory) {
  std::lock_guard lock(factory_mu);
  Factory() = std::move(factory);
}

errors::Result<nlohmann::json> KubeWorkflowCluster::GetWorkflow(core::ITessaryContext& ctx,
                                                                const std::string& ns,
                                                                const std::string& name) {
  auto fw = core::RetrieveWrappedFrameworkContext(ctx);
  auto obj = engine_->GetWorkflow(*fw, ns, name);
  if (!obj) return obj.error();
  return obj->json();
}

namespace {

// Slack when telling a read cut by the follow limit from another failure.
constexpr auto kLimitSlack = std::chrono::milliseconds(100);
// How often a running read asks the connection whether the client is gone.
constexpr auto kLookEvery = std::chrono::milliseconds(100);

// The context of the relay's calls to the cluster: the framework context's
// values, ending at the follow limit and once the client has gone, so that
// a log read waiting on a silent pod ends then too. Its connection is asked
// on the relay's own thread (the one that writes to it).
class RelayContext : public webctx::Context {
 public:
  RelayContext(std::shared_ptr<webctx::Context> parent, webctx::WebSocket* conn,
               std::chrono::seconds follow_limit)
      : parent_(std::move(parent)),
        conn_(conn),
        limit_(std::chrono::steady_clock::now() + follow_limit),
        deadline_(timeutil::Utc::now() + follow_limit) {}

  const webctx::Request& request() const override { return parent_->request(); }
  std::any Get(const std::string& key) const override { return parent_->Get(key); }
  void Set(const std::string& key, std::any value) override { parent_->Set(key, std::move(value)); }
  std::shared_ptr<webctx::Context> Copy() const override { return parent_->Copy(); }
  bool HasWriter() const override { return false; }
  std::optional<timeutil::Time> Deadline() const override {
    auto d = parent_->Deadline();
    return d && *d < deadline_ ? *d : deadline_;
  }
  bool Done() const override { return cancelled_ || parent_->Done() || ClientGone(); }
  errors::Status Err() const override {
    if (Done()) return errors::Error("context canceled");
    return errors::Ok();
  }
  void Cancel() override { cancelled_ = true; }

  /// Whether the client has gone; the connection is asked at most every
  /// `kLookEvery`.
  bool ClientGone() const {
    if (conn_ == nullptr || gone_) return gone_;
    auto now = std::chrono::steady_clock::now();
    if (now - last_look_ < kLookEvery) return false;
    last_look_ = now;
    gone_ = conn_->PeerGone(std::chrono::milliseconds(0));
    return gone_;
  }
  /// Waits `wait`, or less when the client goes; whether it has gone.
  bool WaitForClient(std::chrono::milliseconds wait) {
    if (conn_ == nullptr) {
      std::this_thread::sleep_for(wait);
      return false;
    }
    gone_ = gone_ || conn_->PeerGone(wait);
    return gone_;
  }
  /// Whether the follow limit has passed (a read it cut may end a moment
  /// early).
  bool PastLimit() const { return std::chrono::steady_clock::now() + kLimitSlack >= limit_; }

 private:
  std::shared_ptr<webctx::Context> parent_;
  webctx::WebSocket* conn_;
  std::chrono::steady_clock::time_point limit_;
  timeutil::Time deadline_;
  std::atomic<bool> cancelled_{false};
  mutable bool gone_ = false;
  mutable std::chrono::steady_clock::time_point last_look_{};
};

// A container that has not started has no log yet: the API server answers
// 400, 'container "main" in pod "x" is waiting to start: ContainerCreating'
// (or PodInitializing...), or 'pod x does not have a host assigned' before
// the pod is scheduled.
bool NotStartedYet(const errors::Error& error) {
  const auto* status = error.As<kube::rest::StatusError>();
  if (status == nullptr || status->Code() != 400) return false;
  std::string message = status->Message();
  return message.find(" is waiting to start") != std::string::npos ||
         message.find(" does not have a host assigned") != std::string::npos;
}

// What became of one pod's log.
struct PodRelay {
  enum Outcome { kRelayed, kNotStarted, kSendFailed, kReadFailed } outcome;
  std::optional<errors::Error> error{};
};

// Relays the followed log of one pod's "main" container, a frame per line
// (or piece of a long line).
PodRelay RelayPod(RelayContext& rc, const kube::rest::ResourceClient& pods, const std::string& pod,
                  webctx::WebSocket* conn) {
  std::optional<errors::Error> send_error;
  strutil::LineSplitter lines(
      [&](std::string&& line) {
        if (!conn) {
          logger::Log().Info("[{}] {}", pod, line);
          return true;
        }
        auto st = conn->WriteText(LogFrame(line, pod));
        if (!st) send_error = st.error();
        return st.ok();
      },
      kMaxLogPiece);
  kube::rest::PodLogOptions opts;
  opts.container = "main";
  opts.follow = true;
  auto st = pods.GetLogs(rc, pod, opts, [&](std::string_view b) { return lines.Feed(b); });
  if (!send_error && st) lines.Finish();
  if (send_error) return {PodRelay::kSendFailed, send_error};
  if (!st && NotStartedYet(st.error())) return {PodRelay::kNotStarted};
  if (!st) return {PodRelay::kReadFailed, st.error()};
  return {PodRelay::kRelayed};
}

}  // namespace

errors::Status KubeWorkflowCluster::WfClusterLogs(core::ITessaryContext& ctx, const std::string& ns,
                                                  const std::string& name,
                                                  webctx::WebSocket* conn) {
  auto selector = kube::rest::ValidatedSelectorFromSet({{"workflows.argoproj.io/workflow", name}});
  if (!selector) return selector.error();
  auto pods = clientset_->CoreV1().Pods(ns);

  const LiveLogSettings settings = GetLiveLogSettings();
  RelayContext rc(core::RetrieveWrappedFrameworkContext(ctx), conn, settings.follow_limit);
  const errors::Error gone("the client has gone");
  auto past_limit = [&] {
    errors::Error err("the workflow " + name + " did not finish within the follow limit");
    logger::Log().Error("Err: {}", err.Message());
    return err;
  };
  // A failed call: the client left, the follow limit cut it, or the
  // cluster's failure.
  auto failed = [&](const errors::Error& error) {
    if (rc.ClientGone()) return gone;
    if (rc.PastLimit()) return past_limit();
    logger::Log().Error("Err: {}", error.Message());
    return error;
  };
  std::set<std::string> done;  // pods relayed, or left out
  for (;;) {
    if (rc.ClientGone()) return gone;
    // The phase is read before the pods are listed: once it is final, that
    // listing holds every pod the workflow made.
    bool finished = false;
    auto wf = engine_->GetWorkflow(rc, ns, name);
    if (!wf) {
      if (!kube::rest::IsNotFound(wf.error())) return failed(wf.error());
      finished = true;  // deleted: no step will come
    } else {
      finished = IsFinalPhase(wf->Text({"status", "phase"}));
    }
    auto list = pods.List(rc, {.label_selector = selector->String()});
    if (!list) return failed(list.error());
    auto items = list->Items();
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
      return a.Text({"metadata", "creationTimestamp"}) < b.Text({"metadata", "creationTimestamp"});
    });
    bool relayed = false;
    for (const auto& pod : items) {
      std::string pod_name = pod.Name();
      if (done.contains(pod_name)) continue;
      auto r = RelayPod(rc, pods, pod_name, conn);
      switch (r.outcome) {
        case PodRelay::kSendFailed:
          return rc.ClientGone() ? gone : *r.error;
        case PodRelay::kReadFailed:
          return failed(*r.error);
        case PodRelay::kNotStarted:
          if (!finished) continue;  // the next pass tries again
          // The workflow is over: this container will not start.
          logger::Log().Info("The pod {} never started; it has no log", pod_name);
          break;
        case PodRelay::kRelayed:
          relayed = true;
          break;
      }
      done.insert(pod_name);
    }
    if (finished) break;
    if (rc.PastLimit()) return past_limit();
    if (!relayed && rc.WaitForClient(settings.poll_interval)) return gone;
  }
  if (!conn) {
    logger::Log().Info("eof reached");
    return errors::Ok();
  }
  return conn->Close(kNormalClosure, kEndReason);
}

}  // namespace internal::workflows::logs
