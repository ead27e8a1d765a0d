// Workloads and pods: label selectors of workloads, pod listings, reads and
// deletions, and rollout restarts.
#include <algorithm>
#include <mutex>

#include "pkg/kube/kubernetes_client/controller.h"
#include "pkg/kube/rest/status.h"
#include "pkg/logger/logger.h"
#include "pkg/workpool/workpool.h"

namespace kube::kubernetes_client {
namespace {

// The annotation that kubectl rollout restart writes into the pod template.
constexpr char kRestartedAt[] = "kubectl.kubernetes.io/restartedAt";
constexpr char kRolloutManager[] = "kubectl-rollout";

// A text of nothing but blanks gives an empty string. For " a " the first and last kept positions
// are both 1, so one character is taken.
std::string Trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

// Derives the selector from the labels of the workload's pod template, which are the labels its
// pods are created with, and not from the workload's own spec.selector.
errors::Result<rest::Selector> KubeController::GetLabelSelector(const Ctx& ctx, const Str& ns,
                                                                const Str& name,
                                                                const ResourceType& kind) const {
  auto apps = clientset_->AppsV1();
  // A starting value that is overwritten in each known-kind branch; the last branch returns, so
  // this empty error does not reach the caller.
  errors::Result<Object> obj = errors::Error("");
  if (kind == kDeployment) {
    obj = apps.Deployments(ns).Get(ctx, name);
    if (!obj)
      logger::Log().Error("Could not get deployment details. Err: {}", obj.error().Message());
  } else if (kind == kDaemonSet) {
    obj = apps.DaemonSets(ns).Get(ctx, name);
    if (!obj)
      logger::Log().Error("Could not get daemonset details. Err: {}", obj.error().Message());
  } else if (kind == kReplicaSet) {
    obj = apps.ReplicaSets(ns).Get(ctx, name);
    if (!obj) logger::Log().Error("{}", obj.error().Message());
  } else if (kind == kStatefulSet) {
    obj = apps.StatefulSets(ns).Get(ctx, name);
    if (!obj) logger::Log().Error("Could not get stateful details. Err: {}", obj.error().Message());
  } else {
    // An unknown kind would select every pod of the namespace.
    return errors::Error("unknown workload kind \"" + kind + "\"");
  }
  if (!obj) return obj.error();
  // The labels are validated on the way, so a set that makes no valid selector comes back as an
  // error and not as a query.
  return rest::ValidatedSelectorFromSet(obj->StringMap({"spec", "template", "metadata", "labels"}));
}

// Finds the pods of a workload in two requests: one for the workload's labels, one for the pods
// that carry them. A pod is matched by labels alone, so its owner is not compared.
errors::Result<sdk::V1PodList> KubeController::PodsList(const Ctx& ctx, const Str& ns,
                                                        const Str& name,
                                                        const ResourceType& kind) const {
  auto selector = GetLabelSelector(ctx, ns, name, kind);
  if (!selector) {
    logger::Log().Error("Could not create label selector. Err: {}", selector.error().Message());
    return selector.error();
  }
  return PodsListByLabelSelector(ctx, ns, selector->String());
}

// Passes the selector on as text. An empty one is left out of the query, and the list then covers
// every pod of the namespace.
errors::Result<sdk::V1PodList> KubeController::PodsListByLabelSelector(const Ctx& ctx,
                                                                       const Str& ns,
                                                                       const Str& selector) const {
  auto list = clientset_->CoreV1().Pods(ns).List(ctx, {.label_selector = selector});
  if (!list) return list.error();
  sdk::V1PodList pods;
  // The generic JSON answer is turned back into text so that the typed model can parse it with its
  // own rules; a mismatch ends the call with an error.
  auto st = pods.UnmarshalJSON(list->json.dump());
  if (!st) return st.error();
  return pods;
}

// Fills the typed pod from the generic object: metadata is copied field by field, while spec and
// status go through the model's parser. A missing spec or status keeps its default, but one that
// does not parse fails the whole call.
errors::Result<Pod> KubeController::PodGet(const Ctx& ctx, const Str& ns, const Str& name) const {
  auto obj = clientset_->CoreV1().Pods(ns).Get(ctx, name);
  if (!obj) return obj.error();
  Pod pod;
  pod.Kind = obj->Kind();
  pod.APIVersion = obj->ApiVersion();
  auto& m = pod.Metadata;
  m.Name = obj->Name();
  m.Namespace = obj->Namespace();
  m.UID = obj->Text({"metadata", "uid"});
  m.CreationTimestamp = obj->Text({"metadata", "creationTimestamp"});
  // The API sets this time once deletion has been requested, so the field stays untouched for a
  // pod that is not terminating.
  if (auto t = obj->Text({"metadata", "deletionTimestamp"}); !t.empty()) m.DeletionTimestamp = t;
  // The type is tested first because reading a non-numeric JSON value as an integer throws.
  if (const auto* g = obj->Find({"metadata", "deletionGracePeriodSeconds"});
      g && g->is_number_integer()) {
    m.DeletionGracePeriodSeconds = g->get<int64_t>();
  }
  m.Labels = obj->Labels();
  m.Annotations = obj->StringMap({"metadata", "annotations"});
  if (const auto* spec = obj->Find({"spec"})) {
    if (auto st = pod.Spec.UnmarshalJSON(spec->dump()); !st) return st.error();
  }
  if (const auto* status = obj->Find({"status"})) {
    if (auto st = pod.Status.UnmarshalJSON(status->dump()); !st) return st.error();
  }
  return pod;
}

errors::Status KubeController::PodDelete(const Ctx& ctx, const Str& ns, const Str& name) const {
  return clientset_->CoreV1().Pods(ns).Delete(ctx, name);
}

// Deletes the pods whose label "app" has the given value. Going through the validated selector
// means a value that is no legal label stops here, before anything is listed.
std::vector<errors::Error> KubeController::PodsDelete(const Ctx& ctx, const Str& ns,
                                                      const Str& app) const {
  auto selector = rest::ValidatedSelectorFromSet({{"app", app}});
  if (!selector) return {selector.error()};
  return PodsDeleteByLabelSelector(ctx, ns, selector->String());
}

// Lists the matching pods and deletes them one by one through the pool. The returned vector holds
// what went wrong; an empty one means that the listing and all deletions were accepted. Pods
// created after the listing are not touched.
std::vector<errors::Error> KubeController::PodsDeleteByLabelSelector(const Ctx& ctx, const Str& ns,
                                                                     const Str& selector) const {
  // An empty selector lists every pod of the namespace: never delete by it.
  if (Trimmed(selector).empty()) {
    return {errors::Error("refusing to delete pods with an empty label selector")};
  }
  auto pods = clientset_->CoreV1().Pods(ns).List(ctx, {.label_selector = selector});
  if (!pods) return {pods.error()};
  std::mutex mu;
  std::vector<errors::Error> failures;
  // The work item returns nothing to the pool: a failed deletion is recorded in failures, and the
  // other pods still get their turn.
  auto ran = workpool::ForEach(pods->Items(), [&](const auto& pod) {
    auto st = PodDelete(ctx, ns, pod.Name());
    if (!st) {
      // Workers share the vector, so the append is guarded, while the delete request itself runs
      // outside the lock.
      std::lock_guard lock(mu);
      failures.push_back(st.error());
    }
  });
  // Added last, so an error of the pool stands beside those of single pods and does not hide them.
  if (!ran.ok()) failures.push_back(ran.error());
  return failures;
}

// Restarts by changing the pod template: a new annotation value makes the Deployment controller
// roll out fresh pods, although nothing else in the template differs. The object is read, changed
// and written back whole, so a concurrent change shows up as a conflict error.
errors::Result<Object> KubeController::DeploymentRestart(const Ctx& ctx, const Str& ns,
                                                         const Str& name) const {
  auto deployments = clientset_->AppsV1().Deployments(ns);
  auto d = deployments.Get(ctx, name);
  if (!d) {
    logger::Log().Error("Could not find deployments. Err: {}", d.error().Message());
    return d.error();
  }
  // The annotation must sit in the template and not in the Deployment's own metadata, since a
  // change there would start no rollout.
  d->Ensure({"spec", "template", "metadata", "annotations"})[kRestartedAt] =
      RestartedAtValue(clock_->Now());
  // The strategy is replaced as a whole, so Recreate or custom limits do not survive a restart.
  // The empty rollingUpdate lets the API server fill in its defaults for surge and unavailability.
  d->Ensure({"spec"})["strategy"] = {{"type", "RollingUpdate"},
                                     {"rollingUpdate", rest::Json::object()}};
  // The changed fields are recorded under the manager name that kubectl uses for rollouts.
  return deployments.Update(ctx, *d, {.field_manager = kRolloutManager});
}

// Works like DeploymentRestart, but the StatefulSet controller replaces the pods in order, one
// ordinal after another by default.
errors::Result<Object> KubeController::StatefulSetRestart(const Ctx& ctx, const Str& ns,
                                                          const Str& name) const {
  auto sets = clientset_->AppsV1().StatefulSets(ns);
  auto s = sets.Get(ctx, name);
  if (!s) {
    logger::Log().Error("{}", s.error().Message());
    return s.error();
  }
  s->Ensure({"spec", "template", "metadata", "annotations"})[kRestartedAt] =
      RestartedAtValue(clock_->Now());
  // Under OnDelete a changed template would not replace running pods, so the type is forced. Just
  // this member is set: a rollingUpdate partition stays in force, and pods with a lower ordinal
  // are then not restarted.
  s->Ensure({"spec", "updateStrategy"})["type"] = "RollingUpdate";
  return sets.Update(ctx, *s, {.field_manager = kRolloutManager});
}

}  // namespace kube::kubernetes_client
