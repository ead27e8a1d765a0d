#include "internal/workflows/logs/cluster.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "internal/workflows/logs/lines.h"
#include "pkg/kube/rest/selector.h"
#include "pkg/kube/rest/status.h"
#include "pkg/logger/logger.h"
#include "pkg/sdk/model/json_writer.h"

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

errors::Status KubeWorkflowCluster::WfClusterLogs(core::ITessaryContext& ctx, const std::string& ns,
                                                  const std::string& name,
                                                  webctx::WebSocket* conn) {
  auto fw = core::RetrieveWrappedFrameworkContext(ctx);
  auto selector = kube::rest::ValidatedSelectorFromSet({{"workflows.argoproj.io/workflow", name}});
  if (!selector) return selector.error();
  auto pods = clientset_->CoreV1().Pods(ns);

  const LiveLogSettings settings = GetLiveLogSettings();
  const auto deadline = std::chrono::steady_clock::now() + settings.follow_limit;
  std::set<std::string> streamed;
  std::optional<errors::Error> send_error;
  for (;;) {
    // The phase is read before the pods are listed: once it is final, that
    // listing holds every pod the workflow made.
    bool finished = false;
    auto wf = engine_->GetWorkflow(*fw, ns, name);
    if (!wf) {
      if (!kube::rest::IsNotFound(wf.error())) {
        logger::Log().Error("Err: {}", wf.error().Message());
        return wf.error();
      }
      finished = true;  // deleted: no step will come
    } else {
      finished = IsFinalPhase(wf->Text({"status", "phase"}));
    }
    auto list = pods.List(*fw, {.label_selector = selector->String()});
    if (!list) {
      logger::Log().Error("Err: {}", list.error().Message());
      return list.error();
    }
    auto items = list->Items();
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
      return a.Text({"metadata", "creationTimestamp"}) < b.Text({"metadata", "creationTimestamp"});
    });
    bool any_new = false;
    for (const auto& pod : items) {
      std::string pod_name = pod.Name();
      if (!streamed.insert(pod_name).second) continue;
      any_new = true;
      LineSplitter lines([&](std::string&& line) {
        if (!conn) {
          logger::Log().Info("[{}] {}", pod_name, line);
          return true;
        }
        auto st = conn->WriteText(LogFrame(line, pod_name));
        if (!st) send_error = st.error();
        return st.ok();
      });
      kube::rest::PodLogOptions opts;
      opts.container = "main";
      opts.follow = true;
      auto st =
          pods.GetLogs(*fw, pod_name, opts, [&](std::string_view b) { return lines.Feed(b); });
      if (!send_error && st) lines.Finish();
      if (send_error) return *send_error;
      if (!st) {
        logger::Log().Error("Err: {}", st.error().Message());
        return st.error();
      }
    }
    if (finished) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      errors::Error err("the workflow " + name + " did not finish within the follow limit");
      logger::Log().Error("Err: {}", err.Message());
      return err;
    }
    if (!any_new) std::this_thread::sleep_for(settings.poll_interval);
  }
  if (!conn) {
    logger::Log().Info("eof reached");
    return errors::Ok();
  }
  return conn->Close(kNormalClosure, kEndReason);
}

}  // namespace internal::workflows::logs
