/*
 * Keeps the adaptor's wiring in one process-wide record behind a single mutex. Getters return
 * copies made under the lock and setters replace a whole field, so a copy taken earlier is
 * untouched by a later set. Two getters called in a row may see the state before and after a set.
 */
#include "internal/workflows/argo/wiring.h"

#include <mutex>

#include "repkg/ierror/ierror.h"

namespace internal::workflows::argo {
namespace {

struct Slots {
  std::mutex mu;
  std::shared_ptr<IKubeClientProvider> provider;
  WorkflowSettings workflow;
  ImagePullSettings image_pull;
  std::string dir = "internal/workflows/internal/argo/workflows";
};

Slots& S() {
  // Never deleted, so the slots stay usable by code running during static destruction.
  static Slots* s = new Slots();
  return *s;
}

}  // namespace

std::shared_ptr<IKubeClientProvider> KubeClientProvider() {
  std::lock_guard lock(S().mu);
  return S().provider;
}

void SetKubeClientProvider(std::shared_ptr<IKubeClientProvider> provider) {
  std::lock_guard lock(S().mu);
  S().provider = std::move(provider);
}

errors::Result<std::shared_ptr<kube::kubernetes_client::IKubeController>> WorkflowCluster(
    core::ITessaryContext& ctx) {
  // The copied pointer keeps the provider alive while the call below runs without the lock, even
  // if another thread sets a new one.
  auto provider = KubeClientProvider();
  if (!provider) {
    return repkg::ierror::Wrap(errors::Error("kube client provider not set"));
  }
  return provider->GetKubeController(ctx, kWorkflowCluster);
}

WorkflowSettings GetWorkflowSettings() {
  std::lock_guard lock(S().mu);
  return S().workflow;
}

void SetWorkflowSettings(WorkflowSettings settings) {
  std::lock_guard lock(S().mu);
  S().workflow = std::move(settings);
}

ImagePullSettings GetImagePullSettings() {
  std::lock_guard lock(S().mu);
  return S().image_pull;
}

void SetImagePullSettings(ImagePullSettings settings) {
  std::lock_guard lock(S().mu);
  S().image_pull = std::move(settings);
}

std::string WorkflowsDir() {
  std::lock_guard lock(S().mu);
  return S().dir;
}

void SetWorkflowsDir(std::string dir) {
  std::lock_guard lock(S().mu);
  S().dir = std::move(dir);
}

std::string WithoutHttpsScheme(const std::string& text) {
  return text.rfind("https://", 0) == 0 ? text.substr(8) : text;
}

}  // namespace internal::workflows::argo
