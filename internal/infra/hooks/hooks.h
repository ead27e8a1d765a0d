// Infrastructure hooks: what the server's infrastructure service runs for
// a cluster it created or adopted, and the essential add-ons of clusters.
//
// The registry maps "cloud/kind" ("aws/eks"; the cloud alone when the kind
// is empty) to hooks; it is made empty at start-up, filled by
// `RegisterEssentialHooks` (and whoever registers later), and guarded by one
// lock. A second hook of one type under one key is not added.
//
// The three hooks install the "essential-apps" add-on: `PostCreate` and
// `PostUpdate` ask the add-on service, and `ApplyEssentialAddOns` builds the
// add-ons' workflow inputs and submits the workflow (through the task
// submitter of the wiring) for the infrastructure record:
//   aws/eks            EksEssentialApps   "EksEssentials"
//   gcp/gke            GkeEssentialApps   "GkeEssentials"
//   aws/kube, gcp/kube KubeEssentialApps  "KubeEssentials"
// Each hook's inputs: the add-ons' namespace (`AddOnNamespace` of the
// workflow settings), the cluster's name and region,
// the caller's e-mail, whether the cluster has GPU nodes (EKS, GKE), every
// add-on template (pkg/utils) and, for GKE and plain Kubernetes clusters,
// the cluster's kubeconfig; the Kubernetes hook adds the ingress's TCP and
// UDP services ("config"). A kubeconfig that cannot be rendered fails the
// hook: nothing is submitted without it.
//
//   hooks::SetWiring({.add_ons = svc, .kube = provider, .submitter = getter});
//   for (const auto& h : hooks::GetHooks("aws/eks")) h->PostCreate(ctx, detail);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/core/context.h"
#include "internal/infra/infra.h"
#include "internal/workflows/runs/requests.h"
#include "pkg/errors/error.h"
#include "pkg/kube/kubernetes_client/controller.h"

namespace internal::infra::hooks {

class IInfraHook {
 public:
  virtual ~IInfraHook() = default;
  virtual infra::AddOnName AddOnName(core::ITessaryContext& ctx, const InfraDetail& detail) = 0;
  virtual std::string AddOnVersion(core::ITessaryContext& ctx, const InfraDetail& detail) = 0;
  /// Builds and submits the essential add-ons workflow; `args` is not read.
  virtual errors::Status ApplyEssentialAddOns(core::ITessaryContext& ctx, const InfraDetail& detail,
                                              const nlohmann::json& args) = 0;
  virtual errors::Status PostCreate(core::ITessaryContext& ctx, const InfraDetail& detail) = 0;
  virtual errors::Status PostUpdate(core::ITessaryContext& ctx, const InfraDetail& detail) = 0;
};

/// An add-on of an infrastructure record, as the add-on service lists it.
struct AddOn {
  std::string Id;
  std::string Name;
  std::string Kind;
};

/// The filter of `IAddOnService::List`, five texts.
struct AddOnFilter {
  std::string Id;
  std::string InfraId;
  std::string Name;
  std::string Kind;
  std::string Version;
};

/// The server's add-on service.
class IAddOnService {
 public:
  virtual ~IAddOnService() = default;
  /// Installs the add-ons of `kind` on the infrastructure record `infra_id`.
  virtual errors::Status Install(core::ITessaryContext& ctx, const std::string& infra_id,
                                 const std::string& kind) = 0;
  /// The add-ons matching the filter, or an `IError`.
  virtual errors::Result<std::vector<AddOn>> List(core::ITessaryContext& ctx,
                                                  const AddOnFilter& filter) = 0;
};

/// Gives the cluster controller of an infrastructure record.
class IInfraKubeProvider {
 public:
  virtual ~IInfraKubeProvider() = default;
  virtual errors::Result<std::shared_ptr<kube::kubernetes_client::IKubeController>>
  GetKubeController(core::ITessaryContext& ctx, const std::string& infra_id) = 0;
};

/// What the hooks take from the server's wiring; read at every use.
struct Wiring {
  std::shared_ptr<IAddOnService> add_ons;
  std::shared_ptr<IInfraKubeProvider> kube;
  /// The workflow service (its `SubmitTask`); the process-wide one when unset.
  std::function<std::shared_ptr<workflows::runs::ITaskSubmitter>()> submitter;
};
void SetWiring(Wiring wiring);
Wiring GetWiring();

/// Adds `hook` under "cloud/resource" (the cloud alone for an empty
/// resource) unless a hook of its type is there already.
void RegisterHook(const CloudProvider& cloud, const ResourceType& resource,
                  std::shared_ptr<IInfraHook> hook);
/// The hooks under `key`, in registration order.
std::vector<std::shared_ptr<IInfraHook>> GetHooks(const std::string& key);
/// The start-up registrations of the three essential add-on hooks.
void RegisterEssentialHooks();

class EksEssentialApps;
class GkeEssentialApps;
class KubeEssentialApps;

/// One TCP or UDP service the ingress exposes; JSON members in this order
/// under these names.
struct TcpUdpService {
  int64_t Port = 0;      ///< the service's port
  int64_t HostPort = 0;  ///< the port the ingress listens on
  std::string Namespace;
  std::string ServiceName;
  bool operator==(const TcpUdpService&) const = default;
};
nlohmann::ordered_json ToJson(const TcpUdpService& s);

/// Reads an ingress service entry: `value` "namespace/app:port" and `key`
/// the host port, both ports signed decimal integers.
errors::Result<TcpUdpService> ParseTcpUdpService(const std::string& value, const std::string& key);
/// The services of the ConfigMap data, without entries that do not parse
/// and without those of `app` in `ns`.
std::vector<TcpUdpService> GetTcpUdpServiceExcludingCurrentApp(const std::string& ns,
                                                               const std::string& app,
                                                               const nlohmann::json& data);
/// The services of the ConfigMap "ingress-nginx-<protocol>" in `ns`; an
/// empty list when it cannot be read.
std::vector<TcpUdpService> GetTcpUdpServices(core::ITessaryContext& ctx, const std::string& ns,
                                             const std::string& protocol,
                                             const kube::kubernetes_client::IKubeInterface& client);

/// Whether an EKS record has a GPU node group (an "ami_type" containing "GPU").
bool EksHasGpu(const InfraDetail& detail);
/// Whether a GKE record has a node pool with an accelerator.
bool GkeHasGpu(const InfraDetail& detail);

// The hooks: stateless, callable from any request thread.
class EssentialApps : public IInfraHook {
 public:
  infra::AddOnName AddOnName(core::ITessaryContext&, const InfraDetail&) override {
    return "essential-apps";
  }
  std::string AddOnVersion(core::ITessaryContext&, const InfraDetail&) override { return ""; }
  errors::Status PostCreate(core::ITessaryContext& ctx, const InfraDetail& detail) override;
  errors::Status PostUpdate(core::ITessaryContext& ctx, const InfraDetail& detail) override;
};

class EksEssentialApps : public EssentialApps {
 public:
  errors::Status ApplyEssentialAddOns(core::ITessaryContext& ctx, const InfraDetail& detail,
                                      const nlohmann::json& args) override;
};

class GkeEssentialApps : public EssentialApps {
 public:
  errors::Status ApplyEssentialAddOns(core::ITessaryContext& ctx, const InfraDetail& detail,
                                      const nlohmann::json& args) override;
};

class KubeEssentialApps : public EssentialApps {
 public:
  errors::Status ApplyEssentialAddOns(core::ITessaryContext& ctx, const InfraDetail& detail,
                                      const nlohmann::json& args) override;
};

}  // namespace internal::infra::hooks
