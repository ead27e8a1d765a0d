/*
 * Keeps a registry of hooks and their service wiring, and builds the workflow inputs for a
 * cluster's essential add-ons. PostCreate and PostUpdate only go to the add-on service;
 * ApplyEssentialAddOns is a separate entry that gathers inputs and ends in Submit. The GKE and
 * Kubernetes variants first obtain a cluster controller and render its kubeconfig, while the EKS
 * variant needs no controller. Services are looked up in the wiring at each use, so SetWiring has
 * to come before the hooks run; without an add-on service or kube provider the step that needs it
 * returns an error.
 */
#include "internal/infra/hooks/hooks.h"

#include <mutex>
#include <typeinfo>

#include "internal/workflows/argo/wiring.h"
#include "internal/workflows/service/service.h"
#include "pkg/logger/logger.h"
#include "pkg/strutil/go_int.h"
#include "pkg/utils/templates.h"
#include "repkg/ierror/ierror.h"

namespace internal::infra::hooks {
namespace {

using nlohmann::json;
using workflows::runs::WorkflowRunCreateRequest;

constexpr char kAddOnName[] = "essential-apps";
constexpr char kAddOnKind[] = "essential";
constexpr char kInitiatorType[] = "infra";

struct Registry {
  // Guards both the hook lists and the wiring. It is not recursive, so code holding it must not
  // call SetWiring, GetWiring, RegisterHook or GetHooks.
  std::mutex mu;
  std::map<std::string, std::vector<std::shared_ptr<IInfraHook>>> hooks;
  Wiring wiring;
};

Registry& Reg() {
  // Created on first use, which C++ makes thread-safe, and not deleted, so it stays usable during
  // static destruction.
  static auto* r = new Registry;
  return *r;
}

errors::Error Missing(const std::string& what) {
  return repkg::ierror::WrapWithCode(errors::Error(what + " not set"), repkg::ierror::ISE_001);
}

std::string AddOnNamespace() { return workflows::argo::GetWorkflowSettings().AddOnNamespace; }

// The inputs every hook starts from: the namespace, the cluster, the
// caller's e-mail.
errors::Result<json> BaseInputs(core::ITessaryContext& ctx, const InfraDetail& d) {
  auto user = ctx.GetUser();
  if (!user) {
    std::string msg = "the caller's user could not be read";
    return repkg::ierror::WrapWithCode(errors::Error(msg), repkg::ierror::ISE_001);
  }
  // The record's name fills both the application namespace and the cluster name; the add-ons' own
  // namespace comes from the workflow settings.
  return json{{"namespace", AddOnNamespace()},
              {"application_namespace", d.Name},
              {"cluster_name", d.Name},
              {"region", d.Region},
              {"email", user->Email}};
}

void AddTemplates(json& inputs) {
  // Indexing replaces an existing member, so a template named like an input already present takes
  // its place. The order of this call and the other assignments therefore matters.
  for (auto& [name, text] : utils::GetParametersFileWithTemplatesPopulated()) inputs[name] = text;
}

errors::Status Submit(core::ITessaryContext& ctx, const InfraDetail& d, const std::string& type,
                      const std::string& short_desc, json inputs) {
  auto getter = GetWiring().submitter;
  // The process-wide service is used only when no getter is set. A getter that returns null does
  // not fall back to it and ends in the error below.
  std::shared_ptr<workflows::runs::ITaskSubmitter> submitter =
      getter ? getter() : workflows::service::GetWorkflowService();
  if (!submitter) return Missing("workflow service");
  WorkflowRunCreateRequest req;
  req.ShortDesc = short_desc;
  req.Type = type;
  req.Input = std::move(inputs);
  // The user comes from the calling context, while organisation and environment come from the
  // infrastructure record.
  req.UserID = ctx.GetUserId();
  req.OrganizationID = d.OrganizationID;
  req.EnvironmentID = d.EnvironmentID;
  req.InitiatorType = kInitiatorType;
  req.InitiatorID = d.Id;
  // Only success or the error is passed on; the returned run is dropped.
  auto run = submitter->SubmitTask(ctx, req);
  if (!run) return run.error();
  return errors::Ok();
}

// The cluster controller of the record; a failure logged with `who`.
errors::Result<std::shared_ptr<kube::kubernetes_client::IKubeController>> Controller(
    core::ITessaryContext& ctx, const InfraDetail& d, const std::string& who) {
  auto provider = GetWiring().kube;
  errors::Result<std::shared_ptr<kube::kubernetes_client::IKubeController>> c =
      provider ? provider->GetKubeController(ctx, d.Id)
               : errors::Result<std::shared_ptr<kube::kubernetes_client::IKubeController>>(
                     Missing("infrastructure kube provider"));
  // A successful result can still hold a null pointer. Turning it into an error here lets callers
  // dereference the controller after checking the result alone.
  if (c && !*c) c = errors::Error("no cluster controller");
  if (!c) {
    ctx.Logger()->Errorf("error getting kube clients for cluster[" + who +
                         "] : " + c.error().Message());
    return repkg::ierror::WrapWithMessage(c.error(), "failed to setup cluster client");
  }
  return c;
}

errors::Result<std::string> RenderKubeconfig(const kube::kubernetes_client::IKubeController& c) {
  auto kc = c.Kubeconfig();
  if (!kc) return errors::Error("the cluster controller has no kubeconfig");
  return kc->ToString();
}

// Keeps empty parts and returns at least one, so n separators give n + 1 parts: "a//b" split at
// '/' gives "a", "" and "b". ParseTcpUdpService relies on this to count separators.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t pos; (pos = s.find(sep, start)) != std::string::npos; start = pos + 1)
    parts.push_back(s.substr(start, pos - start));
  parts.push_back(s.substr(start));
  return parts;
}

}  // namespace

void SetWiring(Wiring wiring) {
  std::lock_guard lock(Reg().mu);
  Reg().wiring = std::move(wiring);
}

// Returns a copy, so the lock is released before any service in it is called. A later SetWiring
// affects the next lookup, not a copy already taken.
Wiring GetWiring() {
  std::lock_guard lock(Reg().mu);
  return Reg().wiring;
}

void RegisterHook(const CloudProvider& cloud, const ResourceType& resource,
                  std::shared_ptr<IInfraHook> hook) {
  std::lock_guard lock(Reg().mu);
  // "aws" with "eks" gives "aws/eks"; "aws" with an empty resource gives "aws". GetHooks matches
  // the whole key, so hooks under "aws" are not found through "aws/eks".
  std::string key = resource.empty() ? cloud : cloud + "/" + resource;
  auto& list = Reg().hooks[key];
  // One hook per type and key. The dynamic types are compared through
  // references: `typeid` of `*ptr` would evaluate a call inside it.
  const IInfraHook& h = *hook;
  for (const auto& existing : list) {
    const IInfraHook& e = *existing;
    if (typeid(e) == typeid(h)) return;
  }
  list.push_back(std::move(hook));
}

std::vector<std::shared_ptr<IInfraHook>> GetHooks(const std::string& key) {
  std::lock_guard lock(Reg().mu);
  auto it = Reg().hooks.find(key);
  // The list is copied so that callers run the hooks without the lock. The hooks call GetWiring,
  // which takes the same mutex and would deadlock otherwise.
  return it == Reg().hooks.end() ? std::vector<std::shared_ptr<IInfraHook>>{} : it->second;
}

void RegisterEssentialHooks() {
  RegisterHook("aws", "eks", std::make_shared<EksEssentialApps>());
  RegisterHook("gcp", "gke", std::make_shared<GkeEssentialApps>());
  // One object can serve both clouds because the hook has no state, and the type check in
  // RegisterHook looks only within one key. That check also makes a second call of this function
  // add nothing.
  auto kube = std::make_shared<KubeEssentialApps>();
  RegisterHook("aws", "kube", kube);
  RegisterHook("gcp", "kube", kube);
}

nlohmann::ordered_json ToJson(const TcpUdpService& s) {
  nlohmann::ordered_json j;
  j["Port"] = s.Port;
  j["HostPort"] = s.HostPort;
  j["Namespace"] = s.Namespace;
  j["ServiceName"] = s.ServiceName;
  return j;
}

// Key "8080" with value "default/web:80" gives Port 80, HostPort 8080, Namespace "default" and
// ServiceName "web". A missing or extra slash or colon fails the size checks.
errors::Result<TcpUdpService> ParseTcpUdpService(const std::string& value, const std::string& key) {
  const errors::Error shape("not a valid string must be of format namespace/app:port");
  auto ns_rest = Split(value, '/');
  if (ns_rest.size() != 2) return shape;
  auto name_port = Split(ns_rest[1], ':');
  if (name_port.size() != 2) return shape;
  int64_t port = 0;
  int64_t host_port = 0;
  std::string error;
  // The service port is read first; if it fails, the host port is not tried and the error concerns
  // the service port.
  if (!strutil::GoAtoi(name_port[1], &port, &error) || !strutil::GoAtoi(key, &host_port, &error)) {
    return errors::Error(error);
  }
  return TcpUdpService{port, host_port, ns_rest[0], name_port[0]};
}

std::vector<TcpUdpService> GetTcpUdpServiceExcludingCurrentApp(const std::string& ns,
                                                               const std::string& app,
                                                               const json& data) {
  std::vector<TcpUdpService> out;
  if (!data.is_object()) return out;
  for (const auto& [key, value] : data.items()) {
    if (!value.is_string()) continue;
    auto svc = ParseTcpUdpService(value.get<std::string>(), key);
    // An entry that does not parse is passed over, so one bad line does not cost the caller the
    // rest of the list.
    if (!svc) continue;
    // Both parts must match: an app of the same name in another namespace stays in the list.
    if (svc->Namespace == ns && svc->ServiceName == app) continue;
    out.push_back(std::move(*svc));
  }
  return out;
}

std::vector<TcpUdpService> GetTcpUdpServices(
    core::ITessaryContext& ctx, const std::string& ns, const std::string& protocol,
    const kube::kubernetes_client::IKubeInterface& client) {
  auto fw = core::RetrieveWrappedFrameworkContext(ctx);
  auto cm = client.CoreV1().ConfigMaps(ns).Get(*fw, "ingress-nginx-" + protocol);
  if (!cm) {
    // A failed read is only logged. The Kubernetes hook then submits its configuration with an
    // empty list for this protocol.
    logger::Log().Warn("PostInstall TCPConfigMap Error: {}", cm.error().Message());
    return {};
  }
  const json* data = cm->Find({"data"});
  // With an empty app name, no entry that names a service is excluded. Missing data is passed as a
  // null value, which is not an object and so gives an empty list.
  return GetTcpUdpServiceExcludingCurrentApp(ns, "", data ? *data : json());
}

bool EksHasGpu(const InfraDetail& detail) {
  const auto& rd = detail.ResourceDetails;
  // The order of the checks matters: operator[] on a const json value requires the key to exist,
  // so contains has to come before it.
  if (!rd.is_object() || !rd.contains("node_groups") || !rd["node_groups"].is_array()) return false;
  for (const auto& g : rd["node_groups"]) {
    if (!g.is_object()) continue;
    auto ami = g.find("ami_type");
    // The search is case-sensitive and matches anywhere in the text, so "AL2_x86_64_GPU" counts.
    // The type check is needed because get_ref throws on a value that is not a string.
    if (ami != g.end() && ami->is_string() &&
        ami->get_ref<const std::string&>().find("GPU") != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool GkeHasGpu(const InfraDetail& detail) {
  const auto& rd = detail.ResourceDetails;
  if (!rd.is_object() || !rd.contains("node_pools") || !rd["node_pools"].is_array()) return false;
  bool gpu = false;
  for (const auto& p : rd["node_pools"]) {
    if (!p.is_object()) continue;
    auto type = p.find("accelerator_type");
    auto count = p.find("accelerator_count");
    // A pool counts only with both a non-empty type and a numeric count of at least 1; a count of
    // 0, or one written as text, does not.
    if (type != p.end() && type->is_string() && !type->get_ref<const std::string&>().empty() &&
        count != p.end() && count->is_number() && count->get<double>() >= 1) {
      gpu = true;
    }
  }
  return gpu;
}

errors::Status EssentialApps::PostCreate(core::ITessaryContext& ctx, const InfraDetail& detail) {
  auto svc = GetWiring().add_ons;
  if (!svc) return Missing("add-on service");
  return svc->Install(ctx, detail.Id, kAddOnKind);
}

// Installs only when the service lists no matching add-on, so repeated updates do not ask for
// another installation. A failed listing is returned as an error and not taken as an empty one.
errors::Status EssentialApps::PostUpdate(core::ITessaryContext& ctx, const InfraDetail& detail) {
  auto svc = GetWiring().add_ons;
  if (!svc) return Missing("add-on service");
  // The values go by position: Id, InfraId, Name, Kind, Version. Reordering the fields of
  // AddOnFilter would still compile but filter on the wrong ones.
  auto found = svc->List(ctx, {"", detail.Id, kAddOnName, kAddOnKind, ""});
  if (!found) return found.error();
  if (!found->empty()) return errors::Ok();
  return PostCreate(ctx, detail);
}

errors::Status EksEssentialApps::ApplyEssentialAddOns(core::ITessaryContext& ctx,
                                                      const InfraDetail& detail, const json&) {
  auto inputs = BaseInputs(ctx, detail);
  if (!inputs) return inputs.error();
  (*inputs)["gpu_enabled"] = EksHasGpu(detail);
  AddTemplates(*inputs);
  return Submit(ctx, detail, "EksEssentials", "Addons: Essentials", std::move(*inputs));
}

errors::Status GkeEssentialApps::ApplyEssentialAddOns(core::ITessaryContext& ctx,
                                                      const InfraDetail& detail, const json&) {
  auto controller = Controller(ctx, detail, detail.Name);
  if (!controller) return controller.error();
  // The first star opens the result, the second the shared pointer, which Controller has already
  // checked for null.
  auto kubeconfig = RenderKubeconfig(**controller);
  if (!kubeconfig) {
    return repkg::ierror::WrapWithMessage(kubeconfig.error(), "Failed to Marshal Kube Config");
  }
  auto inputs = BaseInputs(ctx, detail);
  if (!inputs) return inputs.error();
  (*inputs)["kube_config_content"] = *kubeconfig;
  (*inputs)["gpu_enabled"] = GkeHasGpu(detail);
  AddTemplates(*inputs);
  return Submit(ctx, detail, "GkeEssentials", "Addons : Essentials", std::move(*inputs));
}

// Reads the ingress services from the live cluster, packs them with the cluster's name and region
// into one JSON text, and submits that text beside the common inputs. Failures to get the
// controller, the kubeconfig or the caller's user return before Submit, so nothing is started in
// those cases.
errors::Status KubeEssentialApps::ApplyEssentialAddOns(core::ITessaryContext& ctx,
                                                       const InfraDetail& detail, const json&) {
  auto controller = Controller(ctx, detail, detail.Id);
  if (!controller) return controller.error();
  std::string ns = AddOnNamespace();

  auto clientset = (*controller)->Clientset();
  auto services = [&](const char* protocol) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Without a clientset the list stays an empty array, so the member is still present in the
    // configuration.
    if (clientset) {
      for (const auto& s : GetTcpUdpServices(ctx, ns, protocol, *clientset))
        list.push_back(ToJson(s));
    }
    return list;
  };
  // Members in byte order of their keys.
  nlohmann::ordered_json config;
  // ordered_json writes members in the order they are assigned, so these statements fix the layout
  // of the text. Upper-case letters sort before lower-case ones, which puts "clusterName" after
  // "UdpServices".
  config["ControllerServiceAnnotations"] = nlohmann::ordered_json::object();
  config["TcpServices"] = services("tcp");
  config["UdpServices"] = services("udp");
  config["clusterName"] = detail.Name;
  config["region"] = detail.Region;
  std::string config_text;
  try {
    // Writes compact text. The replace handler turns invalid UTF-8 into the replacement character,
    // where the default handler would throw.
    config_text = config.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return repkg::ierror::WrapWithMessage(
        errors::Error(e.what()), "Failed to Marshal Workflow Input : Kube Essential Configuration");
  }
  // Submitting without the cluster's kubeconfig would install nothing.
  auto kubeconfig = RenderKubeconfig(**controller);
  if (!kubeconfig) {
    return repkg::ierror::WrapWithMessage(kubeconfig.error(), "Failed to Marshal Kube Config");
  }

  auto inputs = BaseInputs(ctx, detail);
  if (!inputs) return inputs.error();
  // The configuration travels as a string holding JSON, not as a nested object.
  json ordered = {{"config", config_text}};
  ordered.update(*inputs);
  AddTemplates(ordered);
  // Set after the templates, so a template of the same name cannot displace the cluster's
  // kubeconfig.
  ordered["kube_config_content"] = *kubeconfig;
  return Submit(ctx, detail, "KubeEssentials", "Addons : Essentials", std::move(ordered));
}

}  // namespace internal::infra::hooks
