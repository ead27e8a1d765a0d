// YAML renderings of cluster resources, one object or every object of a kind
// in a namespace, as kubectl prints them.
#include <functional>
#include <mutex>

#include "pkg/kube/kubernetes_client/controller.h"
#include "pkg/workpool/workpool.h"

namespace kube::kubernetes_client {
namespace {

// Describes one resource kind so that RenderOne and RenderAll can serve them all: how to reach its
// client, and the type to hand to the printer. With report_render_failures false, an object that
// cannot be fetched or printed leaves the listing's status alone and shows up just as an empty
// text.
struct RenderKind {
  std::function<rest::ResourceClient(const IKubeInterface&, const std::string&)> client;
  const char* api_version;
  const char* kind;
  bool report_render_failures;
};

// Certificate signing requests come back from the API without their type,
// which the printer needs: they get theirs like every other kind.
const RenderKind kCertificates{[](const IKubeInterface& cs, const std::string&) {
                                 // The namespace argument is ignored because signing requests are
                                 // cluster-scoped, so the namespace given to the certificate
                                 // methods does not narrow their result.
                                 return cs.CertificatesV1().CertificateSigningRequests();
                               },
                               "certificates.k8s.io/v1", "CertificateSigningRequest", true};
const RenderKind kConfigMaps{
    [](const IKubeInterface& cs, const std::string& ns) { return cs.CoreV1().ConfigMaps(ns); },
    "v1", "ConfigMap", false};
const RenderKind kIngresses{
    [](const IKubeInterface& cs, const std::string& ns) { return cs.NetworkingV1().Ingresses(ns); },
    "networking.k8s.io/v1", "Ingress", true};
const RenderKind kPods{
    [](const IKubeInterface& cs, const std::string& ns) { return cs.CoreV1().Pods(ns); }, "v1",
    "Pod", true};
const RenderKind kSecrets{
    [](const IKubeInterface& cs, const std::string& ns) { return cs.CoreV1().Secrets(ns); }, "v1",
    "Secret", true};
const RenderKind kServices{
    [](const IKubeInterface& cs, const std::string& ns) { return cs.CoreV1().Services(ns); }, "v1",
    "Service", true};

// Fetches the object anew and prints it under the kind's own apiVersion and kind. A failed read is
// returned as it came, so callers can still tell a missing object from other errors.
errors::Result<std::string> RenderOne(const IKubeInterface& cs, const RenderKind& kind,
                                      const webctx::Context& ctx, const std::string& ns,
                                      const std::string& name) {
  auto obj = kind.client(cs, ns).Get(ctx, name);
  if (!obj) return obj.error();
  return ToYaml(std::move(*obj), kind.api_version, kind.kind);
}

// Lists the kind, then reads each listed object again through RenderOne, so 20 objects cost 21
// requests. An object deleted between the list and its own read counts as a render failure. Items
// are appended as their work finishes, so their order need not be that of the list.
YamlListing RenderAll(const IKubeInterface& cs, const RenderKind& kind, const webctx::Context& ctx,
                      const std::string& ns) {
  YamlListing out;
  auto list = kind.client(cs, ns).List(ctx);
  if (!list) {
    out.status = list.error();
    return out;
  }
  std::mutex mu;
  auto st = workpool::ForEach(list->Items(), [&](const auto& item) {
    std::string name = item.Name();
    // The item's own namespace is used instead of ns: with an empty ns the list spans all
    // namespaces, and a read by name needs the one the object lives in.
    auto text = RenderOne(cs, kind, ctx, item.Namespace(), name);
    // Taken after the request, so that workers wait for each other just while appending and not
    // while the API answers.
    std::lock_guard lock(mu);
    // A failed object keeps its place with an empty text, so the names stay complete even when the
    // status reports an error.
    out.items.push_back({name, text ? *text : ""});
    // With several failures the last one to get here is kept; the texts already gathered stay in
    // the result.
    if (!text && kind.report_render_failures) out.status = text.error();
  });
  // An error of the pool itself replaces whatever an item has reported.
  if (!st.ok()) out.status = st.error();
  return out;
}

}  // namespace

errors::Result<std::string> KubeController::GetCertificateInYaml(const Ctx& ctx, const Str& ns,
                                                                 const Str& name) const {
  return RenderOne(*clientset_, kCertificates, ctx, ns, name);
}
errors::Result<std::string> KubeController::GetConfiMapInYaml(const Ctx& ctx, const Str& ns,
                                                              const Str& name) const {
  return RenderOne(*clientset_, kConfigMaps, ctx, ns, name);
}
errors::Result<std::string> KubeController::GetIngressInYaml(const Ctx& ctx, const Str& ns,
                                                             const Str& name) const {
  return RenderOne(*clientset_, kIngresses, ctx, ns, name);
}
errors::Result<std::string> KubeController::GetPodInYaml(const Ctx& ctx, const Str& ns,
                                                         const Str& name) const {
  return RenderOne(*clientset_, kPods, ctx, ns, name);
}
errors::Result<std::string> KubeController::GetSecretInYaml(const Ctx& ctx, const Str& ns,
                                                            const Str& name) const {
  return RenderOne(*clientset_, kSecrets, ctx, ns, name);
}
errors::Result<std::string> KubeController::GetServiceInYaml(const Ctx& ctx, const Str& ns,
                                                             const Str& name) const {
  return RenderOne(*clientset_, kServices, ctx, ns, name);
}

YamlListing KubeController::ListAllCertificateInYaml(const Ctx& ctx, const Str& ns) const {
  return RenderAll(*clientset_, kCertificates, ctx, ns);
}
YamlListing KubeController::ListAllConfigMapInYaml(const Ctx& ctx, const Str& ns) const {
  return RenderAll(*clientset_, kConfigMaps, ctx, ns);
}
YamlListing KubeController::ListAllIngressesInYaml(const Ctx& ctx, const Str& ns) const {
  return RenderAll(*clientset_, kIngresses, ctx, ns);
}
YamlListing KubeController::ListAllPodsInYaml(const Ctx& ctx, const Str& ns) const {
  return RenderAll(*clientset_, kPods, ctx, ns);
}
YamlListing KubeController::ListAllSecretsInYaml(const Ctx& ctx, const Str& ns) const {
  return RenderAll(*clientset_, kSecrets, ctx, ns);
}
YamlListing KubeController::ListAllServicesInYaml(const Ctx& ctx, const Str& ns) const {
  return RenderAll(*clientset_, kServices, ctx, ns);
}

// Renders the chosen kinds through the pool, and RenderAll uses the pool again for the objects of
// each kind, so two levels of ForEach are nested here. The result may be partial: an error in one
// kind sets the status while the other kinds keep their texts.
ResourcesListing KubeController::ListAllResources(const Ctx& ctx, const Str& ns, bool config_maps,
                                                  bool services, bool secrets, bool pods,
                                                  bool ingresses, bool certificates) const {
  using Setter =
      void (ListResourceInYamlOutput::*)(std::optional<std::map<std::string, std::string>>);
  // Ties a caller's flag to the kind it asks for and to the setter that stores the result, so a
  // new kind needs one more row here and no new branch below.
  struct Wanted {
    bool on;
    const RenderKind* kind;
    Setter set;
  } wanted[] = {
      {config_maps, &kConfigMaps, &ListResourceInYamlOutput::SetConfigMap},
      {services, &kServices, &ListResourceInYamlOutput::SetService},
      {secrets, &kSecrets, &ListResourceInYamlOutput::SetSecrets},
      {pods, &kPods, &ListResourceInYamlOutput::SetPod},
      {ingresses, &kIngresses, &ListResourceInYamlOutput::SetIngress},
      {certificates, &kCertificates, &ListResourceInYamlOutput::SetCertificate},
  };
  // Kinds that are switched off are dropped before the pool runs. Their setters are not called,
  // which keeps "not asked for" apart from "asked for, but nothing found", where an empty map is
  // set.
  std::vector<Wanted> on;
  for (const auto& w : wanted) {
    if (w.on) on.push_back(w);
  }
  ResourcesListing out;
  std::mutex mu;
  auto st = workpool::ForEach(on, [&](const Wanted& w) {
    YamlListing listing = RenderAll(*clientset_, *w.kind, ctx, ns);
    std::map<std::string, std::string> byName;
    // Keying by name also sorts the texts, so the order in which RenderAll's workers finished no
    // longer shows.
    for (auto& kv : listing.items) byName[kv.Key] = std::move(kv.Value);
    // The listing and the map belong to this worker; the lock covers the shared output and status.
    std::lock_guard lock(mu);
    (out.output.*w.set)(std::move(byName));
    // The map was stored before this check, so a kind that failed halfway still delivers what it
    // has.
    if (!listing.status) out.status = listing.status;
  });
  if (!st.ok()) out.status = st.error();
  return out;
}

}  // namespace kube::kubernetes_client
