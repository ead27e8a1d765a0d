// The workflow-engine adaptor: what the workflow service calls to submit,
// resume, read and delete workflows in the platform's workflow cluster.
//
// The engine is reached through its custom resources ("argoproj.io/v1alpha1"
// workflows and cronworkflows) on the workflow cluster's Kubernetes API, with
// no engine server in between:
//   - `EngineClient`: create, get and delete of workflows and cron workflows
//     over pkg/kube/rest, and resume done as the engine's own resume does it:
//     the workflow's "spec.suspend" is cleared and every running "Suspend"
//     node is marked "Succeeded" with its finish time; the update carries the
//     read resourceVersion and is retried on a conflict. A workflow with
//     nothing suspended is refused ("workflow %q is not suspended").
//   - `IWFClient` / `WfClient`: the operations the workflow service uses, per
//     request. `NewWFClient(ctx)` makes one from the controller of
//     "argo-workflows" that the kube-client provider gives (wiring.h): its
//     kubeconfig is rendered and read back into a client configuration.
//     `SubmitWorkflow` / `SubmitCronWorkflow` read the type's template file
//     below `WorkflowsDir()`, onboard the organisation (onboarding.h), build
//     the manifest (manifest.h) and create it in the organisation's
//     namespace; the created object carries the engine's name and UID.
// Failures are `IError`s (repkg/ierror) with the texts the service reports.
//
// The live log stream of a workflow (`WfClusterLogs`) belongs with the log
// streaming of the workflow service and is added there.
//
// Testing: point a `KubeController` at tests/fake_kube_server.h (host
// `BaseUrl()`, CA `CaPem()`), install it with `FixedKubeClientProvider`,
// write template fixtures into a temporary folder and `SetWorkflowsDir` it;
// workflows then land in the fake under
// "/apis/argoproj.io/v1alpha1/namespaces/<ns>/workflows".
//
//   auto wf = argo::NewWFClient(*ctx);
//   if (!wf) return wf.error();
//   auto created = (*wf)->SubmitWorkflow(*ctx, {{run_id, "EksEssentials"}, params, ns});
//   run.Name = created->Name();
#pragma once

#include <memory>
#include <string>

#include "internal/core/context.h"
#include "internal/workflows/argo/manifest.h"
#include "pkg/errors/error.h"
#include "pkg/kube/rest/client.h"
#include "pkg/timeutil/clock.h"

namespace internal::workflows::argo {

using kube::rest::Object;

/// The engine's resources.
extern const kube::rest::GroupVersionResource kWorkflows, kCronWorkflows;

struct ResumeWorkflowOptions {
  std::string ExternalId;  ///< the engine's name of the workflow
  WorkflowOptions Workflow;
  std::string OrganizationContext;
};

struct CronWorkflowOptions {
  std::string CronWorkflowName;
  WorkflowType Type;  ///< not used by the deletion
};

struct DeleteCronWorkflowOptions {
  CronWorkflowOptions CronWorkflow;
  std::string OrganizationContext;
};

/// The engine's API on one workflow cluster.
class EngineClient {
 public:
  explicit EngineClient(std::shared_ptr<const kube::rest::Client> client,
                        const timeutil::Clock* clock = &timeutil::SystemClock())
      : client_(std::move(client)), clock_(clock) {}

  errors::Result<Object> CreateWorkflow(const webctx::Context& ctx, const std::string& ns,
                                        const Json& workflow) const;
  errors::Result<Object> CreateCronWorkflow(const webctx::Context& ctx, const std::string& ns,
                                            const Json& cron) const;
  errors::Result<Object> GetWorkflow(const webctx::Context& ctx, const std::string& ns,
                                     const std::string& name) const;
  errors::Status DeleteCronWorkflow(const webctx::Context& ctx, const std::string& ns,
                                    const std::string& name) const;
  /// Resumes a suspended workflow (see above); gives the updated workflow.
  errors::Result<Object> ResumeWorkflow(const webctx::Context& ctx, const std::string& ns,
                                        const std::string& name) const;

 private:
  std::shared_ptr<const kube::rest::Client> client_;
  const timeutil::Clock* clock_;
};

/// A client for the workflow cluster's API from kubeconfig text (the
/// current context's server, CA and token), with the wiring's transport
/// wrapper.
errors::Result<std::shared_ptr<EngineClient>> NewEngineClient(const std::string& kubeconfig);

class IWFClient {
 public:
  virtual ~IWFClient() = default;
  /// The engine's deletion answer (an empty object).
  virtual errors::Result<Json> DeleteCronWorkflow(core::ITessaryContext& ctx,
                                                  const DeleteCronWorkflowOptions& options) = 0;
  virtual errors::Result<Object> GetWorkflow(core::ITessaryContext& ctx, const std::string& ns,
                                             const std::string& name) = 0;
  virtual errors::Result<Object> ResumeWorkflow(core::ITessaryContext& ctx,
                                                const ResumeWorkflowOptions& options) = 0;
  virtual errors::Result<Object> SubmitCronWorkflow(core::ITessaryContext& ctx,
                                                    const SubmitWorkflowOptions& options) = 0;
  virtual errors::Result<Object> SubmitWorkflow(core::ITessaryContext& ctx,
                                                const SubmitWorkflowOptions& options) = 0;
};

class WfClient : public IWFClient {
 public:
  WfClient(std::shared_ptr<EngineClient> client, std::shared_ptr<webctx::Context> context)
      : Client(std::move(client)), ArgoWfContext(std::move(context)) {}

  errors::Result<Json> DeleteCronWorkflow(core::ITessaryContext& ctx,
                                          const DeleteCronWorkflowOptions& options) override;
  errors::Result<Object> GetWorkflow(core::ITessaryContext& ctx, const std::string& ns,
                                     const std::string& name) override;
  errors::Result<Object> ResumeWorkflow(core::ITessaryContext& ctx,
                                        const ResumeWorkflowOptions& options) override;
  errors::Result<Object> SubmitCronWorkflow(core::ITessaryContext& ctx,
                                            const SubmitWorkflowOptions& options) override;
  errors::Result<Object> SubmitWorkflow(core::ITessaryContext& ctx,
                                        const SubmitWorkflowOptions& options) override;

  std::shared_ptr<EngineClient> Client;
  /// The context every engine call is made with: the request's framework context.
  std::shared_ptr<webctx::Context> ArgoWfContext;

 private:
  // Steps 1 to 3 of a submission: the type's file read into `*doc`, the
  // organisation onboarded.
  errors::Status Prepare(core::ITessaryContext& ctx, const SubmitWorkflowOptions& options,
                         RecordKind kind, Json* doc);
};

/// The engine client for the request: from the controller of
/// "argo-workflows" (logged and returned when the provider fails).
errors::Result<std::shared_ptr<IWFClient>> NewWFClient(core::ITessaryContext& ctx);

}  // namespace internal::workflows::argo
