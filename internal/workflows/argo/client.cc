/*
 * Turns workflow requests into calls on the cluster's Kubernetes API. Control starts in
 * `NewWFClient`, which fetches the cluster's kubeconfig as text, has `NewEngineClient` build a
 * REST client from it, and binds the result to the request's context. A submission then goes
 * through `Prepare`, a manifest builder and one create call, while resume, read and delete go
 * straight to `EngineClient`. `EngineClient` hands back the errors of the REST layer as they are,
 * and `WfClient` turns them into `IError`s.
 */
#include "internal/workflows/argo/client.h"

#include <ctime>

#include "internal/workflows/argo/onboarding.h"
#include "internal/workflows/argo/wiring.h"
#include "pkg/kube/kubernetes_client/kubeconfig.h"
#include "pkg/kube/kubernetes_client/provider.h"
#include "pkg/kube/rest/status.h"
#include "pkg/strutil/quote.h"
#include "repkg/ierror/ierror.h"

namespace internal::workflows::argo {

// The header's `extern` declaration gives these two constants external linkage; a namespace-scope
// `const` would otherwise be private to this translation unit.
const kube::rest::GroupVersionResource kWorkflows{"argoproj.io", "v1alpha1", "workflows", true};
const kube::rest::GroupVersionResource kCronWorkflows{"argoproj.io", "v1alpha1", "cronworkflows",
                                                      true};

namespace {

// A Kubernetes time stamp: UTC to the second.
std::string KubeTime(timeutil::Time t) { return timeutil::DateAndTime(timeutil::InUtc(t)) + "Z"; }

// Counts all tries, the first included, so a resume is retried at most four times.
constexpr int kResumeAttempts = 5;

// A building failure as an `IError` (the schedule refusal is one already).
errors::Error AsIError(const errors::Error& err) {
  // An error that already holds an `IError` passes through untouched, so its text gets no second
  // wrapping.
  return repkg::ierror::Of(err) ? err : repkg::ierror::Wrap(err);
}

}  // namespace

errors::Result<Object> EngineClient::CreateWorkflow(const webctx::Context& ctx,
                                                    const std::string& ns,
                                                    const Json& workflow) const {
  Object obj(workflow);
  // Set on the copy after the template's content is in, so the type sent does not depend on what
  // the template file says.
  obj.SetTypeMeta("argoproj.io/v1alpha1", "Workflow");
  return client_->Resource(kWorkflows, ns).Create(ctx, obj);
}

errors::Result<Object> EngineClient::CreateCronWorkflow(const webctx::Context& ctx,
                                                        const std::string& ns,
                                                        const Json& cron) const {
  Object obj(cron);
  obj.SetTypeMeta("argoproj.io/v1alpha1", "CronWorkflow");
  return client_->Resource(kCronWorkflows, ns).Create(ctx, obj);
}

errors::Result<Object> EngineClient::GetWorkflow(const webctx::Context& ctx, const std::string& ns,
                                                 const std::string& name) const {
  return client_->Resource(kWorkflows, ns).Get(ctx, name);
}

errors::Status EngineClient::DeleteCronWorkflow(const webctx::Context& ctx, const std::string& ns,
                                                const std::string& name) const {
  return client_->Resource(kCronWorkflows, ns).Delete(ctx, name);
}

errors::Result<Object> EngineClient::ResumeWorkflow(const webctx::Context& ctx,
                                                    const std::string& ns,
                                                    const std::string& name) const {
  auto workflows = client_->Resource(kWorkflows, ns);
  // The loop has no condition of its own: it ends on a failed read, on nothing to resume, or on
  // the update's result.
  for (int attempt = 1;; ++attempt) {
    // Read again on every try. The update carries the resourceVersion of this read, so sending the
    // old object after a conflict would only conflict again.
    auto wf = workflows.Get(ctx, name);
    if (!wf) return wf.error();
    bool changed = false;
    Json& j = wf->json();
    if (j.contains("spec") && j["spec"].is_object() && j["spec"].contains("suspend")) {
      // Only a literal `true` counts as suspended. With "suspend": false the key is dropped from
      // the local copy, but that alone causes no update.
      changed = j["spec"]["suspend"] == true;
      j["spec"].erase("suspend");
    }
    // A workflow without status or nodes leaves this null and can still be resumed through its
    // spec alone.
    if (Json* nodes = j.contains("status") && j["status"].is_object() &&
                              j["status"].contains("nodes") && j["status"]["nodes"].is_object()
                          ? &j["status"]["nodes"]
                          : nullptr) {
      for (auto& [id, node] : nodes->items()) {
        // Both tests matter: a running node of another type is still doing work, and a "Suspend"
        // node that has finished keeps its first finish time.
        if (node.is_object() && node.value("type", "") == "Suspend" &&
            node.value("phase", "") == "Running") {
          node["phase"] = "Succeeded";
          node["finishedAt"] = KubeTime(clock_->Now());
          changed = true;
        }
      }
    }
    // Nothing is written in this case. It can also be the answer on a later try, when another
    // caller resumed the workflow between the conflict and the new read.
    if (!changed) return errors::Error("workflow " + strutil::Quote(name) + " is not suspended");
    auto updated = workflows.Update(ctx, *wf);
    // Only a conflict is worth another try; other errors return at once, and a conflict on the
    // fifth try is returned as it stands.
    if (updated || !kube::rest::IsConflict(updated.error()) || attempt == kResumeAttempts) {
      return updated;
    }
  }
}

errors::Result<std::shared_ptr<EngineClient>> NewEngineClient(const std::string& kubeconfig) {
  auto parsed = kube::kubernetes_client::ParseKubeconfig(kubeconfig);
  if (!parsed) return parsed.error();
  auto o = parsed->ToOverrides();
  kube::rest::Config config;
  config.host = o.ClusterInfo.Server;
  config.bearer_token = o.AuthInfo.Token;
  config.ca_data = o.ClusterInfo.CertificateAuthorityData;
  config.wrap_transport = kube::kubernetes_client::GetKubeTransportWrapperProvider()->Wrapper();
  auto client = kube::rest::Client::New(std::move(config));
  if (!client) return client.error();
  return std::make_shared<EngineClient>(*client);
}

errors::Result<std::shared_ptr<IWFClient>> NewWFClient(core::ITessaryContext& ctx) {
  auto controller = WorkflowCluster(ctx);
  if (!controller) {
    // This failure is the only one logged here, and it is returned as it came; the later ones are
    // wrapped.
    ctx.Logger()->Errorf("Failed to create kube client. Error: " + controller.error().Message());
    return controller.error();
  }
  auto kubeconfig = (*controller)->Kubeconfig();
  if (!kubeconfig) return repkg::ierror::Wrap(errors::Error("the cluster has no kubeconfig"));
  auto text = kubeconfig->ToString();
  if (!text) return repkg::ierror::Wrap(text.error());
  auto engine = NewEngineClient(*text);
  if (!engine) {
    return repkg::ierror::WrapWithMessage(engine.error(),
                                          "Failed to initialize workflow engine client");
  }
  // The context is captured here for good: engine calls use it and not the one later passed to a
  // method, so a client should not be kept beyond its request.
  return std::shared_ptr<IWFClient>(
      std::make_shared<WfClient>(*engine, core::RetrieveWrappedFrameworkContext(ctx)));
}

errors::Status WfClient::Prepare(core::ITessaryContext& ctx, const SubmitWorkflowOptions& options,
                                 RecordKind kind, Json* doc) {
  // The type and its template are checked before onboarding, so an unknown type or an unreadable
  // file fails without touching the cluster.
  auto file = TemplateFileOf(options.Workflow.Type);
  if (!file) return repkg::ierror::Wrap(errors::Error("Workflow File Mapping Missing"));
  // Named first: on "@" + a temporary, g++ 12 at -O3 warns falsely (-Wrestrict).
  const std::string dir = WorkflowsDir();
  // The leading "@" marks the argument as a file to read rather than as the document's own text.
  auto st = MustUnmarshal("@" + dir + "/" + *file, kind, doc);
  if (!st.ok()) return repkg::ierror::WrapWithMessage(st.error(), "Failed to load workflow file");
  st = ResourceCreator(ctx);
  if (!st.ok()) {
    return repkg::ierror::WrapWithMessage(st.error(), "Failed to initialize argo wf org resources");
  }
  return {};
}

errors::Result<Object> WfClient::SubmitWorkflow(core::ITessaryContext& ctx,
                                                const SubmitWorkflowOptions& options) {
  Json doc;
  auto st = Prepare(ctx, options, RecordKind::kWorkflow, &doc);
  if (!st.ok()) return st.error();
  auto built = BuildWorkflow(std::move(doc), options, WorkflowsDir());
  if (!built) return AsIError(built.error());
  // Onboarding works from `ctx` alone, while the object goes to the namespace named in the
  // options. The caller must pass the namespace that belongs to the context's organisation.
  auto created = Client->CreateWorkflow(*ArgoWfContext, options.OrganizationContext, *built);
  if (!created) {
    return repkg::ierror::WrapWithMessage(created.error(), "Failed to submit wf to engine");
  }
  return created;
}

errors::Result<Object> WfClient::SubmitCronWorkflow(core::ITessaryContext& ctx,
                                                    const SubmitWorkflowOptions& options) {
  Json doc;
  auto st = Prepare(ctx, options, RecordKind::kCronWorkflow, &doc);
  if (!st.ok()) return st.error();
  auto built = BuildCronWorkflow(std::move(doc), options, WorkflowsDir());
  if (!built) return AsIError(built.error());
  auto created = Client->CreateCronWorkflow(*ArgoWfContext, options.OrganizationContext, *built);
  if (!created) {
    return repkg::ierror::WrapWithMessage(created.error(),
                                          "Failed to submit cron workflow to engine");
  }
  return created;
}

errors::Result<Object> WfClient::ResumeWorkflow(core::ITessaryContext&,
                                                const ResumeWorkflowOptions& options) {
  auto resumed =
      Client->ResumeWorkflow(*ArgoWfContext, options.OrganizationContext, options.ExternalId);
  if (!resumed) return repkg::ierror::WrapWithMessage(resumed.error(), "failed to resume workflow");
  return resumed;
}

errors::Result<Object> WfClient::GetWorkflow(core::ITessaryContext&, const std::string& ns,
                                             const std::string& name) {
  auto wf = Client->GetWorkflow(*ArgoWfContext, ns, name);
  if (!wf) return repkg::ierror::Wrap(wf.error());
  return wf;
}

errors::Result<Json> WfClient::DeleteCronWorkflow(core::ITessaryContext&,
                                                  const DeleteCronWorkflowOptions& options) {
  auto st = Client->DeleteCronWorkflow(*ArgoWfContext, options.OrganizationContext,
                                       options.CronWorkflow.CronWorkflowName);
  if (!st.ok()) {
    return repkg::ierror::WrapWithMessage(st.error(),
                                          "Failed to delete cron workflow using the argo engine");
  }
  // A successful deletion yields only a status, so the answer is made here and is the same each
  // time.
  return Json::object();
}

}  // namespace internal::workflows::argo
