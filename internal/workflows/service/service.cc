/*
 * Keeps a database row in step with a workflow in the engine. Submitting writes the row first,
 * hands its id to the engine, then saves the engine's name and uid on the row; resuming, deleting
 * and log streaming later find the workflow by that name. Callbacks bring the engine's phase back,
 * which is mapped to a status and stored before the initiator's handler is told. The client
 * factory, the handler map and the service itself are process-wide state created on first use.
 */
#include "internal/workflows/service/service.h"

#include <mutex>

#include "internal/workflows/inputs/builder.h"
#include "internal/workflows/logs/stream.h"
#include "pkg/config/envconf.h"
#include "repkg/ierror/ierror.h"

namespace internal::workflows::service {
namespace {

using nlohmann::json;
namespace ierror = repkg::ierror;

// Counts the first try as well: three updates in total, not three retries.
constexpr int kSaveAttempts = 3;

// Guards the replaceable factory function, not the clients it makes.
std::mutex factory_mu;

// Call it with factory_mu held. The object is never freed, so it stays usable while other statics
// are destroyed at exit.
WFClientFactory& Factory() {
  static auto* f = new WFClientFactory(argo::NewWFClient);
  return *f;
}

// Copies the factory under the lock and calls it outside. Making a client then holds up no other
// request, and a factory that itself calls SetNewWFClient does not deadlock on the mutex.
errors::Result<std::shared_ptr<argo::IWFClient>> NewWFClient(core::ITessaryContext& ctx) {
  WFClientFactory f;
  {
    std::lock_guard lock(factory_mu);
    f = Factory();
  }
  return f(ctx);
}

// No lock guards this map, so registration has to be finished before requests look handlers up
// concurrently.
std::map<InitiatorType, std::shared_ptr<InitiatorCallback>>& Callbacks() {
  static auto* m = new std::map<InitiatorType, std::shared_ptr<InitiatorCallback>>();
  return *m;
}

// Whether a save reported as failed may have been committed all the same:
// its commit's answer was lost (the row store's unknown outcome, under the
// data-access object's code).
bool OutcomeUnknown(const errors::Error& err) {
  // Peels off one coded layer per step until an error without a code is left: a cause wrapped
  // twice takes two steps. The pointer refers into `err`, so nothing is copied.
  const errors::Error* cause = &err;
  while (const auto* coded = ierror::Of(*cause)) cause = &coded->GetError();
  return rowstore::IsOutcomeUnknown(*cause);
}

// A new coded error whose description is its own text.
errors::Error Coded(const std::string& text, const ierror::IE& code) {
  return ierror::WrapWithCode(errors::Error(text), code);
}

// A null return means `*missing` has been filled with the error to hand back; on success it is
// left untouched.
std::shared_ptr<const models::Organization> Org(core::ITessaryContext& ctx,
                                                errors::Error* missing) {
  auto org = ctx.GetOrg();
  if (!org) *missing = Coded("the caller's organization could not be read", ierror::FVE_004);
  return org;
}

}  // namespace

const rowstore::Table<WorkflowRun>& WorkflowRun::RowTable() {
  using R = WorkflowRun;
  // Queries in this file repeat some of these column names as plain text, such as
  // "organization_id", "initiator_id", "type" and "status", so renaming one here means changing
  // those conditions too.
  static const auto* t = &repkg::db::BaseModelTable<R>("workflow_runs")
                              .Col("uid", &R::UID)
                              .Col("name", &R::Name)
                              .Col("short_desc", &R::ShortDesc)
                              .Col("type", &R::Type)
                              .Col("status", &R::Status)
                              .Col("input", &R::Input)
                              .Col("output", &R::Output)
                              .Col("user_id", &R::UserID)
                              .Col("organization_id", &R::OrganizationID)
                              .Col("environment_id", &R::EnvironmentID)
                              .Col("initiator_type", &R::InitiatorType)
                              .Col("initiator_id", &R::InitiatorID)
                              .Col("parent_id", &R::ParentId)
                              .Col("error_desc", &R::ErrorDesc);
  return *t;
}

// Leaves `Error` empty; Submit fills it when the row could not be saved after the engine took the
// workflow.
WorkflowRunDetails WorkflowRun::Details() const {
  WorkflowRunDetails d;
  d.Id = Id;
  d.CreatedAt = CreatedAt;
  d.UpdatedAt = UpdatedAt;
  d.Name = Name;
  d.ShortDesc = ShortDesc;
  d.Type = Type;
  d.Status = Status;
  d.UserID = UserID;
  d.EnvironmentID = EnvironmentID;
  d.InitiatorType = InitiatorType;
  d.InitiatorID = InitiatorID;
  d.ParentID = ParentId;
  // Callers get an empty object rather than null when nothing was stored, for the output as well.
  d.Input = Input.map.is_null() ? json::object() : Input.map;
  d.Output = Output.map.is_null() ? json::object() : Output.map;
  return d;
}

// The empty phase is an entry of its own, so a callback without a phase sets "Created", whereas a
// phase missing from the table counts as unknown in Callback.
const std::map<std::string, WorkflowStatus>& PhaseTable() {
  static const auto* t =
      new std::map<std::string, WorkflowStatus>{{"", "Created"},        {"Pending", "Submitted"},
                                                {"Running", "Running"}, {"Succeeded", "Completed"},
                                                {"Failed", "Failed"},   {"Error", "Failed"},
                                                {"Suspended", "Paused"}};
  return *t;
}

// Registering a type again replaces its earlier handler.
void RegisterInitiatorCallback(const InitiatorType& type, std::shared_ptr<InitiatorCallback> h) {
  Callbacks()[type] = std::move(h);
}

errors::Result<std::shared_ptr<InitiatorCallback>> GetCallbackHandler(const InitiatorType& type) {
  // Looked up with find, because operator[] would insert a null handler for an unknown type.
  auto it = Callbacks().find(type);
  if (it == Callbacks().end())
    return ierror::WrapWithCode(errors::Error("no registered handler"), {});
  return it->second;
}

// Takes effect for clients made from now on; a request that has already copied the old factory
// goes on with it.
void SetNewWFClient(WFClientFactory factory) {
  std::lock_guard lock(factory_mu);
  Factory() = std::move(factory);
}

errors::Result<std::shared_ptr<std::vector<WorkflowRun>>> WRRepo::ListWorkflowsForInitiator(
    core::ITessaryContext& ctx, uint64_t environment_id, const InitiatorType& initiator_type,
    const std::string& initiator_id, int64_t limit, int64_t offset) {
  std::string org = ctx.GetOrgId();
  if (org.empty()) return core::dao_detail::NoOrganisation(GetPublicName());
  // This query is built here rather than through one of the finders, so it has to carry the
  // organisation condition itself; that is why an empty organisation is refused first. The
  // conditions below can only narrow it.
  auto q = DB().Where("organization_id = ?", {org});
  if (environment_id != 0) q = q.Where("environment_id = ?", {environment_id});
  if (!initiator_type.empty()) q = q.Where("initiator_type = ?", {initiator_type});
  if (!initiator_id.empty()) q = q.Where("initiator_id = ?", {initiator_id});
  auto rows = std::make_shared<std::vector<WorkflowRun>>();
  auto st = q.Order("created_at desc").Offset(offset).Limit(limit <= 0 ? 50 : limit).Find(*rows);
  if (!st) return ierror::Wrap(st.error());
  return rows;
}

// Works in a fixed order: check the input, create the row, build the parameters, submit, then save
// what the engine returned. A failure up to the submission is returned as an error; one in the
// last save is not, because the workflow already exists by then.
errors::Result<std::shared_ptr<WorkflowRunDetails>> DefaultWorkflowService::Submit(
    core::ITessaryContext& ctx, const WorkflowRunCreateRequest& request, bool cron) {
  errors::Error missing("");
  auto org = Org(ctx, &missing);
  if (!org) return missing;
  // Comes before the row is created, so refused input leaves no run behind.
  if (auto st = inputs::CheckCallerInput(request.Input); !st) return st.error();

  // The owner comes from the caller's claims, never from the request.
  WorkflowRun run;
  run.ShortDesc = request.ShortDesc;
  run.Type = request.Type;
  run.UserID = ctx.GetUserId();
  run.OrganizationID = ctx.GetOrgId();
  run.EnvironmentID = request.EnvironmentID;
  run.InitiatorType = request.InitiatorType;
  run.InitiatorID = request.InitiatorID;
  run.ParentId = request.ParentID;
  if (request.CreatedAt) run.CreatedAt = *request.CreatedAt;
  run.Status = "Created";
  // The row has to exist before the submission: its id goes into the workflow's parameters and
  // names the workflow to the engine, and callbacks find the run by id.
  if (auto st = Repo->Create(ctx, run); !st) return st.error();

  const auto& conf = config::GetEnvConf();
  inputs::WorkflowInputBuilder params(
      request.Input, inputs::InputSettingsFromEnv(conf, argo::GetWorkflowSettings()));
  using P = inputs::ServerParameter;
  params.FillDefaultsAndConfigs().FillOrgParams(*org).FillUserParams(ctx);
  params.Set(P::kOrgSecret, conf.ArgoWorkflows.OrgSecret)
      .Set(P::kWorkflowSecret, conf.ArgoWorkflows.WorkflowSecret)
      .Set(P::kArgWorkflowID, run.Id);

  // An id of 0 means the task belongs to no environment; the cloud provider and environment
  // parameters are then not set here.
  if (run.EnvironmentID != 0) {
    auto envs = inputs::EnvironmentService();
    if (!envs) return Coded("environment service not set", ierror::ISE_001);
    auto env = envs->GetEnvironment(ctx, run.EnvironmentID);
    if (!env) return env.error();
    if (auto st = params.FillCloudProviderDetails(ctx, *env); !st) return st.error();
    params.Set(P::kEnvironmentName, env->Name)
        .Set(P::kEnvironmentID, env->ID)
        .Set(P::kEnvRegion, env->Region);
  }
  if (cron) params.Set(P::kCronSchedule, request.CronSchedule);

  // Marks the row as failed and hands the original error back. The update's own result is dropped
  // so that it cannot hide that error. DeleteCronTask relies on this status to pass over runs that
  // never got a workflow.
  auto fail = [&](const errors::Error& err) -> errors::Error {
    run.Status = "Failed";
    (void)Repo->Update(ctx, run);
    return err;
  };
  auto client = NewWFClient(ctx);
  if (!client) return fail(client.error());

  argo::SubmitWorkflowOptions options;
  options.Workflow = {run.Id, run.Type};
  for (const auto& [k, v] : params.Params().items()) options.Data[k] = v;
  options.OrganizationContext = inputs::OrgNamespace(org->OrganizationID);
  auto created =
      cron ? (*client)->SubmitCronWorkflow(ctx, options) : (*client)->SubmitWorkflow(ctx, options);
  if (!created) return fail(created.error());

  // Later calls depend on these two: Action and DeleteCronTask address the workflow by its name,
  // and StreamLogs needs both name and uid.
  run.UID = created->Text({"metadata", "uid"});
  run.Name = created->Name();
  run.Status = "Running";
  // The engine took the workflow: a failing save is retried, and is
  // reported on the run rather than as a failed submission. One that may
  // have been committed is not: saved again, it could undo a change made
  // since (the engine's callback setting the run's outcome).
  errors::Status saved = errors::Ok();
  for (int i = 0; i < kSaveAttempts; ++i) {
    saved = Repo->Update(ctx, run);
    // Ends on success or on an unknown outcome. After three definite failures the loop runs out
    // with `saved` still holding the last error.
    if (saved || OutcomeUnknown(saved.error())) break;
  }
  // Built from the run in memory, so the caller sees the workflow's name and "Running" even if the
  // row was not saved.
  auto details = std::make_shared<WorkflowRunDetails>(run.Details());
  if (!saved) {
    const char* what =
        OutcomeUnknown(saved.error()) ? "may not have been saved" : "could not be saved";
    ctx.Logger()->Errorf("workflow " + run.Name + " submitted, but its run " + run.Id + " " + what +
                         ": " + saved.error().Message());
    details->Error = std::string("the workflow was submitted, but the run ") + what + ": " +
                     saved.error().Message();
  }
  return details;
}

errors::Result<std::shared_ptr<WorkflowRunDetails>> DefaultWorkflowService::SubmitTask(
    core::ITessaryContext& ctx, const WorkflowRunCreateRequest& request) {
  return Submit(ctx, request, false);
}

errors::Result<std::shared_ptr<WorkflowRunDetails>> DefaultWorkflowService::SubmitCronTask(
    core::ITessaryContext& ctx, const WorkflowRunCreateRequest& request) {
  return Submit(ctx, request, true);
}

errors::Status DefaultWorkflowService::DeleteCronTask(core::ITessaryContext& ctx,
                                                      const WorkflowRunDeleteRequest& request) {
  errors::Error missing("");
  auto org = Org(ctx, &missing);
  if (!org) return missing;
  // Without its conditions the look-up would pick any run of the caller.
  if (request.InitiatorID.empty() || request.Type.empty()) {
    return Coded("the initiator id and the workflow type are required", ierror::IVE_002);
  }
  // The client is made before the look-up, so a failure to reach the engine is reported ahead of a
  // missing run.
  auto client = NewWFClient(ctx);
  if (!client) return client.error();

  // Failed runs are left out because their submission gave no workflow to delete; without this,
  // one could be picked instead of the live run of the same initiator and type.
  rowstore::Cond cond("initiator_id = ? and type = ? and status <> ?",
                      {request.InitiatorID, request.Type, std::string("Failed")});
  auto run = [&]() -> errors::Result<std::shared_ptr<WorkflowRun>> {
    // An organisation id in the request can rule the run out but never widen the search: a foreign
    // one is answered as not found without a query.
    if (!request.OrganizationID.empty() && request.OrganizationID != ctx.GetOrgId()) {
      return errors::Error("record not found");
    }
    return Repo->FindFirst(ctx, cond);  // within the caller's organisation
  }();
  if (!run) {
    ctx.Logger()->Errorf("Failed to list workflow runs. Error: " + run.error().Message());
    return ierror::Wrap(run.error());
  }
  ctx.Logger()->Infof("deleting cron workflow " + (*run)->Name);
  argo::DeleteCronWorkflowOptions options;
  // The name is the one Submit took from the engine's answer, not a name from the request.
  options.CronWorkflow = {(*run)->Name, request.Type};
  options.OrganizationContext = inputs::OrgNamespace(org->OrganizationID);
  auto deleted = (*client)->DeleteCronWorkflow(ctx, options);
  if (!deleted) return deleted.error();
  ctx.Logger()->Infof("successfully deleted cron workflow " + (*run)->Name);
  return errors::Ok();
}

errors::Result<std::shared_ptr<WorkflowRunDetails>> DefaultWorkflowService::GetTask(
    core::ITessaryContext& ctx, const std::string& id) {
  auto run = Repo->FindById(ctx, id);
  if (!run) return run.error();
  return std::make_shared<WorkflowRunDetails>((*run)->Details());
}

errors::Result<std::shared_ptr<std::vector<WorkflowRunDetails>>> DefaultWorkflowService::ListTasks(
    core::ITessaryContext& ctx, uint64_t environment_id, int64_t limit, int64_t offset,
    const WorkflowRunGetRequest& request) {
  // Limit and offset are passed on unchanged; a limit of 0 becomes 50 in the repository.
  auto runs = Repo->ListWorkflowsForInitiator(ctx, environment_id, request.InitiatorType,
                                              request.InitiatorID, limit, offset);
  if (!runs) return runs.error();
  auto out = std::make_shared<std::vector<WorkflowRunDetails>>();
  for (const auto& r : **runs) out->push_back(r.Details());
  return out;
}

errors::Result<json> DefaultWorkflowService::Action(core::ITessaryContext& ctx,
                                                    const std::string& id,
                                                    const WorkflowActionRequest& request) {
  errors::Error missing("");
  auto org = Org(ctx, &missing);
  if (!org) return missing;
  auto run = Repo->FindById(ctx, id);
  if (!run) return run.error();
  // Checked after the look-up, so an unknown id is reported first, whatever the action.
  if (request.Action != "resume") return Coded("not a supported action", ierror::ISE_NIE);
  // A run gets to "Paused" through Callback, when the engine reports the phase "Suspended".
  if ((*run)->Status != "Paused") {
    return Coded("workflow can not transition to the requested state", ierror::FVE_005);
  }
  auto client = NewWFClient(ctx);
  // The client's own error is replaced by a general one, so its detail does not reach the caller.
  if (!client) return Coded("failed to connect to upstream workflow service", ierror::ISE_001);
  argo::ResumeWorkflowOptions options;
  options.ExternalId = (*run)->Name;
  options.Workflow = {(*run)->Id, (*run)->Type};
  options.OrganizationContext = inputs::OrgNamespace(org->OrganizationID);
  auto resumed = (*client)->ResumeWorkflow(ctx, options);
  if (!resumed) return resumed.error();
  (*run)->Status = "Running";
  (void)Repo->Update(ctx, **run, {"status = ?", {std::string("Paused")}});
  return resumed->json();
}

// Stores the outcome first and informs the handler afterwards. The handler's own result is
// ignored, so its failure does not turn a recorded callback into an error.
errors::Status DefaultWorkflowService::Callback(core::ITessaryContext& ctx, const std::string& id,
                                                const WorkflowRunCallbackRequest& request) {
  auto found = Repo->FindById(ctx, id);
  if (!found) return found.error();
  WorkflowRun& run = **found;
  auto phase = PhaseTable().find(request.WorkflowEngineStatus);
  // "Succeeded" gives "Completed"; a phase outside the table gives an empty status.
  run.Status = phase == PhaseTable().end() ? "" : phase->second;
  // Name and uid are filled in only where missing, as when the save after the submission failed;
  // values already stored win over the callback's.
  if (run.Name.empty()) run.Name = request.WorkflowName;
  if (run.UID.empty()) run.UID = request.UID;
  // Anything but an object is replaced, since indexing an array or a string by key would throw.
  if (!run.Output.map.is_object()) run.Output.map = json::object();
  // Output is kept per event: a second event adds its own key, while a repeated one overwrites its
  // earlier payload.
  run.Output.map[request.EventName] = request.Payload;
  // Empty members are not written: an unknown phase leaves the stored status.
  if (auto st = Repo->Update(ctx, run); !st) return st;

  // By now the row is saved, so the error for a missing handler does not mean that the outcome was
  // lost.
  auto handler = GetCallbackHandler(run.InitiatorType);
  if (!handler) return handler.error();
  (void)(*handler)->Callback(
      ctx, run.InitiatorID,
      {std::make_shared<WorkflowRunDetails>(run.Details()), request.EventName, request.Payload});
  return errors::Ok();
}

errors::Status DefaultWorkflowService::StreamLogs(core::ITessaryContext& ctx,
                                                  const std::string& id) {
  // The look-up holds its own reference to the repository and a copy of the id instead of `this`,
  // so it does not depend on the service's lifetime.
  auto repo = Repo;
  return logs::ServeLogStream(
      core::RetrieveWrappedFrameworkContext(ctx),
      [repo, id](core::ITessaryContext& caller) -> errors::Result<logs::RunRef> {
        // Uses the context handed to the look-up, not the outer one: the client authenticates on
        // the socket, so this is where the run is tied to the caller.
        auto run = repo->FindById(caller, id);
        if (!run) return run.error();
        return logs::RunRef{(*run)->Name, (*run)->UID};
      });
}

std::shared_ptr<IWorkflowService> GetWorkflowService() {
  static std::once_flag once;
  static std::shared_ptr<IWorkflowService>* service = nullptr;
  // Concurrent first calls wait for a single construction, and one that throws is tried again by
  // the next call. The database handle is fetched here, on first use, not at program start.
  std::call_once(once, [] {
    auto dao = std::make_shared<core::OrmDao<WorkflowRun>>(repkg::db::ServerDB(), "WorkflowRun",
                                                           "organization_id", false);
    service = new std::shared_ptr<IWorkflowService>(
        std::make_shared<DefaultWorkflowService>(std::make_shared<WRRepo>(dao)));
  });
  return *service;
}

}  // namespace internal::workflows::service
