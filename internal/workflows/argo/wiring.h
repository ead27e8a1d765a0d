// What the workflow-engine adaptor takes from the server's wiring, and the
// folder its template files are read from.
//
// The wiring sets these before the first request; each is read at every use:
//   - the kube-client provider (`SetKubeClientProvider`): gives the cluster
//     controller of a named cluster; the adaptor asks for "argo-workflows",
//     the platform's workflow cluster. Until one is set every request fails
//     with "kube client provider not set".
//   - `WorkflowSettings` (the image of the workflow steps and of the exit
//     handler, the add-ons' namespace, the cost ETL image) and
//     `ImagePullSettings` (the registry credentials of the organisations'
//     image-pull secret); empty records until set.
//   - the workflows folder (`SetWorkflowsDir`), relative to the working
//     directory unless absolute; tests point it at their own fixtures.
//
//   argo::SetKubeClientProvider(std::make_shared<FixedKubeClientProvider>(controller));
//   argo::SetWorkflowSettings({.WorkflowImage = "img:1"});
#pragma once

#include <memory>
#include <string>

#include "internal/core/context.h"
#include "pkg/errors/error.h"
#include "pkg/kube/kubernetes_client/controller.h"

namespace internal::workflows::argo {

/// The platform's workflow cluster, as the kube-client provider names it.
inline constexpr char kWorkflowCluster[] = "argo-workflows";

/// Gives the controller of a cluster the platform runs.
class IKubeClientProvider {
 public:
  virtual ~IKubeClientProvider() = default;
  /// The controller of cluster `name`, or an `IError`.
  virtual errors::Result<std::shared_ptr<kube::kubernetes_client::IKubeController>>
  GetKubeController(core::ITessaryContext& ctx, const std::string& name) = 0;
};

/// A provider answering every cluster name with one controller (tests, and
/// wirings with a single workflow cluster).
class FixedKubeClientProvider : public IKubeClientProvider {
 public:
  explicit FixedKubeClientProvider(
      std::shared_ptr<kube::kubernetes_client::IKubeController> controller)
      : controller_(std::move(controller)) {}
  errors::Result<std::shared_ptr<kube::kubernetes_client::IKubeController>> GetKubeController(
      core::ITessaryContext&, const std::string&) override {
    return controller_;
  }

 private:
  std::shared_ptr<kube::kubernetes_client::IKubeController> controller_;
};

struct WorkflowSettings {
  std::string WorkflowImage{};   ///< image of the workflow steps and of the exit handler
  std::string AddOnNamespace{};  ///< namespace of the essential add-ons
  std::string CostETLImage{};    ///< image of the cost ETL
};

/// The container registry from which workflow steps pull the platform's images.
struct ImagePullSettings {
  std::string Username;
  std::string Password;
  std::string Server;
};

/// The process-wide provider; null until set.
std::shared_ptr<IKubeClientProvider> KubeClientProvider();
void SetKubeClientProvider(std::shared_ptr<IKubeClientProvider> provider);

/// The controller of the workflow cluster: the provider's answer for
/// "argo-workflows", or an `IError` when no provider is set.
errors::Result<std::shared_ptr<kube::kubernetes_client::IKubeController>> WorkflowCluster(
    core::ITessaryContext& ctx);

WorkflowSettings GetWorkflowSettings();
void SetWorkflowSettings(WorkflowSettings settings);
ImagePullSettings GetImagePullSettings();
void SetImagePullSettings(ImagePullSettings settings);

/// The folder of the workflow files and library templates; by default
/// "internal/workflows/internal/argo/workflows" in the working directory.
std::string WorkflowsDir();
void SetWorkflowsDir(std::string dir);

/// `text` without one leading "https://" (exactly those 8 lower-case
/// characters); any other text, "http://" included, whole.
std::string WithoutHttpsScheme(const std::string& text);

}  // namespace internal::workflows::argo
