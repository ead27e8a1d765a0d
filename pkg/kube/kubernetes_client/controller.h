// The cluster controller: the server's operations on one customer cluster.
//
// This package (the Overview's "kubernetes-client"; a folder name CMake and
// C++ can carry) sits on the REST layer of pkg/kube/rest, whose header
// (client.h) describes the client, verbs, errors and YAML printing.
//
// `KubeController` holds the cluster's untyped client (`Dynamic`), its typed
// client set wrapped with the platform's own secret group (`Clientset`, an
// `IKubeInterface`) and its `Kubeconfig` (kubeconfig.h, shared by reference).
// It is made only by the EKS access of the AWS account integration
// (pkg/models, `AWSIntegration::NewKubeController`) and handed around as an
// `IKubeController`. Operations, each taking the request's context first:
//   namespaces         CreateNamespace
//   workloads, pods    GetLabelSelector, PodsList(ByLabelSelector), PodGet,
//                      PodDelete, PodsDelete(ByLabelSelector), DeploymentRestart,
//                      StatefulSetRestart                       (workloads.cc)
//   pod logs           PodLog: a followed log relayed over a WebSocket (pod_log.cc)
//   secrets            ApplyRegistrySecret, DeleteRegistrySecret,
//                      CreateOrUpdateSecret, CreateOrUpdateBase64Secret,
//                      ReadSecret, DeleteSecret                 (secrets.cc)
//   YAML renderings    Get*InYaml, ListAll*InYaml, ListAllResources (renderings.cc)
// API errors pass up unchanged (kube::rest::IsNotFound etc. test them).
// Deleting pods with an empty selector and listing the pods of an unknown
// workload kind are refused rather than reaching every pod.
//
// A controller has no mutable state of its own; its operations may run on
// several threads at once. Listings fan out one task per object or kind and
// join them all before returning.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/kube/kubernetes_client/kubeconfig.h"
#include "pkg/kube/rest/client.h"
#include "pkg/kube/rest/selector.h"
#include "pkg/sdk/model/models.h"
#include "pkg/timeutil/clock.h"
#include "pkg/webctx/context.h"
#include "pkg/webctx/websocket.h"

namespace kube::kubernetes_client {

using rest::Object;

/// A workload kind: "deployment", "daemon-set", "replica-set", "stateful-set".
using ResourceType = std::string;
inline constexpr char kDeployment[] = "deployment";
inline constexpr char kDaemonSet[] = "daemon-set";
inline constexpr char kReplicaSet[] = "replica-set";
inline constexpr char kStatefulSet[] = "stateful-set";

/// One JSON patch operation without a value.
struct PatchOperation {
  std::string Op;    ///< "op"
  std::string Path;  ///< "path"
};

/// One JSON patch operation with a byte value (written as base64 text).
struct PatchByteValue {
  std::string Op;
  std::string Path;
  std::string Value;  ///< bytes
};

/// The object metadata a `Pod` keeps (each key left out of JSON when empty).
struct ObjectMeta {
  std::string Name;
  std::string Namespace;
  std::string UID;
  std::string CreationTimestamp;  ///< RFC 3339, as the API sent it
  std::optional<std::string> DeletionTimestamp;
  std::optional<int64_t> DeletionGracePeriodSeconds;
  std::map<std::string, std::string> Labels;
  std::map<std::string, std::string> Annotations;
};

/// The controller's reduced form of a pod.
struct Pod {
  std::string Kind;
  std::string APIVersion;
  ObjectMeta Metadata;
  sdk::V1PodSpec Spec;
  sdk::V1PodStatus Status;

  /// {"kind", "apiVersion" (when set), "metadata", "spec", "status"}.
  errors::Result<std::string> ToJSON() const;
};

/// An object's name and YAML text.
struct KeyValue {
  std::string Key;
  std::string Value;
};

using ListResourceInYamlOutput = sdk::KubernetesListResourceInYamlOutput;

/// A listing's renderings and the failure it reports; the renderings made
/// are kept either way (a failed rendering has empty text).
struct YamlListing {
  std::vector<KeyValue> items;
  errors::Status status;
};

/// The renderings of several kinds and a failure one of them reported.
struct ResourcesListing {
  ListResourceInYamlOutput output;
  errors::Status status;
};

// The platform's own client group.
class IKubeVelkoranCoreV1Secrets {
 public:
  virtual ~IKubeVelkoranCoreV1Secrets() = default;
  /// Server-side apply of `apply` (a Secret), then removal of every data key
  /// the apply did not name, whatever manager set it. A dry-run apply's
  /// removal is a dry run too.
  virtual errors::Result<Object> ApplyStrictly(const webctx::Context& ctx, const Object& apply,
                                               const rest::WriteOptions& opts) const = 0;
};
class IKubeVelkoranCoreV1 {
 public:
  virtual ~IKubeVelkoranCoreV1() = default;
  virtual std::unique_ptr<IKubeVelkoranCoreV1Secrets> Secrets(const std::string& ns) const = 0;
};
class IKubeVelkoran {
 public:
  virtual ~IKubeVelkoran() = default;
  virtual const IKubeVelkoranCoreV1& CoreV1() const = 0;
};

/// The typed client set and the platform's group.
class IKubeInterface {
 public:
  virtual ~IKubeInterface() = default;
  virtual rest::CoreV1Client CoreV1() const = 0;
  virtual rest::AppsV1Client AppsV1() const = 0;
  virtual rest::CertificatesV1Client CertificatesV1() const = 0;
  virtual rest::NetworkingV1Client NetworkingV1() const = 0;
  virtual rest::RbacV1Client RbacV1() const = 0;
  virtual std::shared_ptr<const IKubeVelkoran> Velkoran() const = 0;
};

class KClientSetSecrets : public IKubeVelkoranCoreV1Secrets {
 public:
  KClientSetSecrets(rest::Clientset cs, std::string ns) : cs_(std::move(cs)), ns_(std::move(ns)) {}
  errors::Result<Object> ApplyStrictly(const webctx::Context& ctx, const Object& apply,
                                       const rest::WriteOptions& opts) const override;

 private:
  rest::Clientset cs_;
  std::string ns_;
};

class KClientSetVelkoran : public IKubeVelkoran, public IKubeVelkoranCoreV1 {
 public:
  explicit KClientSetVelkoran(rest::Clientset cs) : cs_(std::move(cs)) {}
  const IKubeVelkoranCoreV1& CoreV1() const override { return *this; }
  std::unique_ptr<IKubeVelkoranCoreV1Secrets> Secrets(const std::string& ns) const override {
    return std::make_unique<KClientSetSecrets>(cs_, ns);
  }

 private:
  rest::Clientset cs_;
};

class KClientSet : public IKubeInterface {
 public:
  explicit KClientSet(rest::Clientset cs)
      : cs_(cs), velkoran_(std::make_shared<KClientSetVelkoran>(cs)) {}
  rest::CoreV1Client CoreV1() const override { return cs_.CoreV1(); }
  rest::AppsV1Client AppsV1() const override { return cs_.AppsV1(); }
  rest::CertificatesV1Client CertificatesV1() const override { return cs_.CertificatesV1(); }
  rest::NetworkingV1Client NetworkingV1() const override { return cs_.NetworkingV1(); }
  rest::RbacV1Client RbacV1() const override { return cs_.RbacV1(); }
  std::shared_ptr<const IKubeVelkoran> Velkoran() const override { return velkoran_; }

 private:
  rest::Clientset cs_;
  std::shared_ptr<const IKubeVelkoran> velkoran_;
};

class IKubeController {
 public:
  virtual ~IKubeController() = default;
  using Ctx = webctx::Context;
  using Str = std::string;

  virtual errors::Result<Object> ApplyRegistrySecret(const Ctx& ctx, const Str& ns, const Str& name,
                                                     const Str& server, const Str& username,
                                                     const Str& password) const = 0;
  virtual std::shared_ptr<const IKubeInterface> Clientset() const = 0;
  virtual errors::Status CreateNamespace(const Ctx& ctx, const Str& name,
                                         const std::map<Str, Str>& labels) const = 0;
  virtual errors::Result<Object> CreateOrUpdateBase64Secret(
      const Ctx& ctx, const Str& ns, const Str& name, const std::map<Str, Str>& data) const = 0;
  virtual errors::Result<Object> CreateOrUpdateSecret(const Ctx& ctx, const Str& ns,
                                                      const Str& name,
                                                      const std::map<Str, Str>& data) const = 0;
  virtual errors::Result<Object> DeleteRegistrySecret(const Ctx& ctx, const Str& ns,
                                                      const Str& name) const = 0;
  virtual errors::Result<Object> DeleteSecret(const Ctx& ctx, const Str& ns,
                                              const Str& name) const = 0;
  virtual errors::Result<Object> DeploymentRestart(const Ctx& ctx, const Str& ns,
                                                   const Str& name) const = 0;
  virtual std::shared_ptr<const rest::Client> Dynamic() const = 0;
  virtual errors::Result<Str> GetCertificateInYaml(const Ctx& ctx, const Str& ns,
                                                   const Str& name) const = 0;
  virtual errors::Result<Str> GetConfiMapInYaml(const Ctx& ctx, const Str& ns,
                                                const Str& name) const = 0;
  virtual errors::Result<Str> GetIngressInYaml(const Ctx& ctx, const Str& ns,
                                               const Str& name) const = 0;
  virtual errors::Result<rest::Selector> GetLabelSelector(const Ctx& ctx, const Str& ns,
                                                          const Str& name,
                                                          const ResourceType& kind) const = 0;
  virtual errors::Result<Str> GetPodInYaml(const Ctx& ctx, const Str& ns,
                                           const Str& name) const = 0;
  virtual errors::Result<Str> GetSecretInYaml(const Ctx& ctx, const Str& ns,
                                              const Str& name) const = 0;
  virtual errors::Result<Str> GetServiceInYaml(const Ctx& ctx, const Str& ns,
                                               const Str& name) const = 0;
  virtual std::shared_ptr<::kube::kubernetes_client::Kubeconfig> Kubeconfig() const = 0;
  virtual YamlListing ListAllCertificateInYaml(const Ctx& ctx, const Str& ns) const = 0;
  virtual YamlListing ListAllConfigMapInYaml(const Ctx& ctx, const Str& ns) const = 0;
  virtual YamlListing ListAllIngressesInYaml(const Ctx& ctx, const Str& ns) const = 0;
  virtual YamlListing ListAllPodsInYaml(const Ctx& ctx, const Str& ns) const = 0;
  virtual ResourcesListing ListAllResources(const Ctx& ctx, const Str& ns, bool config_maps,
                                            bool services, bool secrets, bool pods, bool ingresses,
                                            bool certificates) const = 0;
  virtual YamlListing ListAllSecretsInYaml(const Ctx& ctx, const Str& ns) const = 0;
  virtual YamlListing ListAllServicesInYaml(const Ctx& ctx, const Str& ns) const = 0;
  virtual errors::Status PodDelete(const Ctx& ctx, const Str& ns, const Str& name) const = 0;
  virtual errors::Result<Pod> PodGet(const Ctx& ctx, const Str& ns, const Str& name) const = 0;
  /// `http` is the upgraded request's own context (not used); `opts` may be
  /// null and gets its follow flag set.
  virtual errors::Status PodLog(const Ctx& ctx, webctx::WebSocket* conn, webctx::Context* http,
                                const Str& ns, const Str& pod, rest::PodLogOptions* opts) const = 0;
  virtual std::vector<errors::Error> PodsDelete(const Ctx& ctx, const Str& ns,
                                                const Str& app) const = 0;
  virtual std::vector<errors::Error> PodsDeleteByLabelSelector(const Ctx& ctx, const Str& ns,
                                                               const Str& selector) const = 0;
  virtual errors::Result<sdk::V1PodList> PodsList(const Ctx& ctx, const Str& ns, const Str& name,
                                                  const ResourceType& kind) const = 0;
  virtual errors::Result<sdk::V1PodList> PodsListByLabelSelector(const Ctx& ctx, const Str& ns,
                                                                 const Str& selector) const = 0;
  virtual errors::Result<Object> ReadSecret(const Ctx& ctx, const Str& ns,
                                            const Str& name) const = 0;
  virtual errors::Result<Object> StatefulSetRestart(const Ctx& ctx, const Str& ns,
                                                    const Str& name) const = 0;
};

class KubeController : public IKubeController {
 public:
  /// Made by the EKS access; `clock` stamps rollout restarts.
  KubeController(std::shared_ptr<const rest::Client> dynamic,
                 std::shared_ptr<const IKubeInterface> clientset,
                 std::shared_ptr<::kube::kubernetes_client::Kubeconfig> kubeconfig,
                 const timeutil::Clock* clock = &timeutil::SystemClock())
      : dynamic_(std::move(dynamic)),
        clientset_(std::move(clientset)),
        kubeconfig_(std::move(kubeconfig)),
        clock_(clock) {}

  errors::Result<Object> ApplyRegistrySecret(const Ctx& ctx, const Str& ns, const Str& name,
                                             const Str& server, const Str& username,
                                             const Str& password) const override;
  std::shared_ptr<const IKubeInterface> Clientset() const override { return clientset_; }
  errors::Status CreateNamespace(const Ctx& ctx, const Str& name,
                                 const std::map<Str, Str>& labels) const override;
  errors::Result<Object> CreateOrUpdateBase64Secret(const Ctx& ctx, const Str& ns, const Str& name,
                                                    const std::map<Str, Str>& data) const override;
  errors::Result<Object> CreateOrUpdateSecret(const Ctx& ctx, const Str& ns, const Str& name,
                                              const std::map<Str, Str>& data) const override;
  errors::Result<Object> DeleteRegistrySecret(const Ctx& ctx, const Str& ns,
                                              const Str& name) const override;
  errors::Result<Object> DeleteSecret(const Ctx& ctx, const Str& ns,
                                      const Str& name) const override;
  errors::Result<Object> DeploymentRestart(const Ctx& ctx, const Str& ns,
                                           const Str& name) const override;
  std::shared_ptr<const rest::Client> Dynamic() const override { return dynamic_; }
  errors::Result<Str> GetCertificateInYaml(const Ctx& ctx, const Str& ns,
                                           const Str& name) const override;
  errors::Result<Str> GetConfiMapInYaml(const Ctx& ctx, const Str& ns,
                                        const Str& name) const override;
  errors::Result<Str> GetIngressInYaml(const Ctx& ctx, const Str& ns,
                                       const Str& name) const override;
  errors::Result<rest::Selector> GetLabelSelector(const Ctx& ctx, const Str& ns, const Str& name,
                                                  const ResourceType& kind) const override;
  errors::Result<Str> GetPodInYaml(const Ctx& ctx, const Str& ns, const Str& name) const override;
  errors::Result<Str> GetSecretInYaml(const Ctx& ctx, const Str& ns,
                                      const Str& name) const override;
  errors::Result<Str> GetServiceInYaml(const Ctx& ctx, const Str& ns,
                                       const Str& name) const override;
  std::shared_ptr<::kube::kubernetes_client::Kubeconfig> Kubeconfig() const override {
    return kubeconfig_;
  }
  YamlListing ListAllCertificateInYaml(const Ctx& ctx, const Str& ns) const override;
  YamlListing ListAllConfigMapInYaml(const Ctx& ctx, const Str& ns) const override;
  YamlListing ListAllIngressesInYaml(const Ctx& ctx, const Str& ns) const override;
  YamlListing ListAllPodsInYaml(const Ctx& ctx, const Str& ns) const override;
  ResourcesListing ListAllResources(const Ctx& ctx, const Str& ns, bool config_maps, bool services,
                                    bool secrets, bool pods, bool ingresses,
                                    bool certificates) const override;
  YamlListing ListAllSecretsInYaml(const Ctx& ctx, const Str& ns) const override;
  YamlListing ListAllServicesInYaml(const Ctx& ctx, const Str& ns) const override;
  errors::Status PodDelete(const Ctx& ctx, const Str& ns, const Str& name) const override;
  errors::Result<Pod> PodGet(const Ctx& ctx, const Str& ns, const Str& name) const override;
  errors::Status PodLog(const Ctx& ctx, webctx::WebSocket* conn, webctx::Context* http,
                        const Str& ns, const Str& pod, rest::PodLogOptions* opts) const override;
  std::vector<errors::Error> PodsDelete(const Ctx& ctx, const Str& ns,
                                        const Str& app) const override;
  std::vector<errors::Error> PodsDeleteByLabelSelector(const Ctx& ctx, const Str& ns,
                                                       const Str& selector) const override;
  errors::Result<sdk::V1PodList> PodsList(const Ctx& ctx, const Str& ns, const Str& name,
                                          const ResourceType& kind) const override;
  errors::Result<sdk::V1PodList> PodsListByLabelSelector(const Ctx& ctx, const Str& ns,
                                                         const Str& selector) const override;
  errors::Result<Object> ReadSecret(const Ctx& ctx, const Str& ns, const Str& name) const override;
  errors::Result<Object> StatefulSetRestart(const Ctx& ctx, const Str& ns,
                                            const Str& name) const override;

 private:
  std::shared_ptr<const rest::Client> dynamic_;
  std::shared_ptr<const IKubeInterface> clientset_;
  std::shared_ptr<::kube::kubernetes_client::Kubeconfig> kubeconfig_;
  const timeutil::Clock* clock_;
};

/// The image-pull secret's document: {"auths": {server: {"username",
/// "password", "email", "auth"}}}, each entry key left out when empty, "auth"
/// being base64 of "user:password".
errors::Result<std::string> HandleDockerCfgJSONContent(const std::string& username,
                                                       const std::string& password,
                                                       const std::string& email,
                                                       const std::string& server);

/// `object` with `api_version` and `kind` set (when both are non-empty),
/// printed as kubectl prints YAML.
errors::Result<std::string> ToYaml(Object object, const std::string& api_version,
                                   const std::string& kind);

/// The value Go's time printing gives for `t` in the local zone, followed by
/// the process's monotonic clock reading ("2024-01-02 03:04:05.5 +0000 UTC
/// m=+1.000000001"): the rollout restart's "restartedAt" annotation.
std::string RestartedAtValue(timeutil::Time t);

}  // namespace kube::kubernetes_client
