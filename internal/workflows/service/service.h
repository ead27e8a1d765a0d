// The workflow service: the server's one entry to long-running platform work
// run as workflows of the workflow engine.
//
// A task (`WorkflowRunCreateRequest`) becomes a `WorkflowRun` row
// ("workflow_runs") and a workflow, or cron workflow, of its type in the
// organisation's namespace of the workflow cluster (the adaptor of
// internal/workflows/argo), with the standard input parameters
// (internal/workflows/inputs). The service also lists and reads runs,
// resumes a paused one, takes the engine's completion callbacks (moving the
// run's status through the phase table and passing the outcome to the
// handler registered for the run's initiator type) and relays a run's logs
// (internal/workflows/logs).
//
// Every read and write is the caller's organisation's: the run's
// organisation and user come from the caller's claims, never from the
// request. A workflow whose run cannot be saved after the engine took it is
// not reported as failed: the run comes back with the save failure in its
// `Error`, and nothing is submitted twice.
//
//   auto svc = service::GetWorkflowService();
//   auto run = svc->SubmitTask(*ctx, {.ShortDesc = "Addons", .Type = "EksEssentials"});
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/dao.h"
#include "internal/workflows/argo/client.h"
#include "internal/workflows/runs/requests.h"
#include "pkg/errors/error.h"
#include "repkg/db/model.h"

namespace internal::workflows::service {

using runs::WorkflowRunCreateRequest;
using runs::WorkflowRunDetails;
using WorkflowStatus = std::string;
using InitiatorType = std::string;
using WorkflowAction = std::string;

/// The persisted run.
struct WorkflowRun : repkg::db::BaseModel {
  std::string UID{};
  std::string Name{};
  std::string ShortDesc{};
  std::string Type{};
  WorkflowStatus Status;
  repkg::db::ArbitraryType Input;
  repkg::db::ArbitraryType Output;
  uint64_t UserID = 0;
  std::string OrganizationID{};
  uint64_t EnvironmentID = 0;
  service::InitiatorType InitiatorType;
  std::string InitiatorID{};
  std::string ParentId{};
  std::string ErrorDesc{};

  static const rowstore::Table<WorkflowRun>& RowTable();
  WorkflowRunDetails Details() const;
};

struct WorkflowRunGetRequest {
  uint64_t EnvironmentID = 0;   ///< "environment_id": not consulted by ListTasks
  std::string InitiatorType{};  ///< "initiator_type"
  std::string InitiatorID{};    ///< "initiator_id"
};

struct WorkflowRunDeleteRequest {
  std::string OrganizationID{};  ///< "organization_id": the caller's, when given
  std::string InitiatorID{};     ///< "initiator_id", required
  std::string Type{};            ///< "workflow_type", required
};

struct WorkflowActionRequest {
  WorkflowAction Action{};
  nlohmann::json Payload{};
};

struct WorkflowRunCallbackRequest {
  std::string WorkflowEngineStatus{};  ///< the engine's phase
  std::string EventName{};
  std::string WorkflowName{};
  std::string UID{};
  nlohmann::json Payload{};
};

struct InitiatorCallbackPayload {
  std::shared_ptr<WorkflowRunDetails> WorkflowDetails{};
  std::string EventName{};
  nlohmann::json Output{};
};

/// The handler of one initiator type's callbacks.
class InitiatorCallback {
 public:
  virtual ~InitiatorCallback() = default;
  virtual errors::Status Callback(core::ITessaryContext& ctx, const std::string& initiator_id,
                                  const InitiatorCallbackPayload& payload) = 0;
};

/// The engine phase to run status table ("" -> "Created", "Pending" ->
/// "Submitted", "Running", "Succeeded" -> "Completed", "Failed" and
/// "Error" -> "Failed", "Suspended" -> "Paused").
const std::map<std::string, WorkflowStatus>& PhaseTable();
/// Registers the handler of an initiator type; done by the wiring before
/// requests are served.
void RegisterInitiatorCallback(const InitiatorType& type, std::shared_ptr<InitiatorCallback> h);
/// The registered handler, or an error without a code: "no registered handler".
errors::Result<std::shared_ptr<InitiatorCallback>> GetCallbackHandler(const InitiatorType& type);

class IWRRepo : public core::IDao<WorkflowRun> {
 public:
  /// The caller's organisation's runs, newest first, each condition only
  /// when its value is not 0 or empty; `limit` 0 or less means 50.
  virtual errors::Result<std::shared_ptr<std::vector<WorkflowRun>>> ListWorkflowsForInitiator(
      core::ITessaryContext& ctx, uint64_t environment_id, const InitiatorType& initiator_type,
      const std::string& initiator_id, int64_t limit, int64_t offset) = 0;
};

class WRRepo : public IWRRepo {
 public:
  explicit WRRepo(std::shared_ptr<core::IDao<WorkflowRun>> dao) : dao_(std::move(dao)) {}
  errors::Status Create(core::ITessaryContext& c, WorkflowRun& r) override {
    return dao_->Create(c, r);
  }
  rowstore::DB DB() override { return dao_->DB(); }
  errors::Status Delete(core::ITessaryContext& c, WorkflowRun& r,
                        const rowstore::Cond& cond = {}) override {
    return dao_->Delete(c, r, cond);
  }
  errors::Result<std::shared_ptr<std::vector<WorkflowRun>>> Find(
      core::ITessaryContext& c, const rowstore::Cond& cond = {}) override {
    return dao_->Find(c, cond);
  }
  errors::Result<std::shared_ptr<WorkflowRun>> FindById(core::ITessaryContext& c,
                                                        const std::string& id) override {
    return dao_->FindById(c, id);
  }
  errors::Result<std::shared_ptr<WorkflowRun>> FindFirst(core::ITessaryContext& c,
                                                         const rowstore::Cond& cond = {}) override {
    return dao_->FindFirst(c, cond);
  }
  errors::Result<std::shared_ptr<core::PaginatedT<WorkflowRun>>> FindWithPagination(
      core::ITessaryContext& c, core::Pagination& p, const rowstore::Cond& cond = {}) override {
    return dao_->FindWithPagination(c, p, cond);
  }
  errors::Status FirstOrCreate(core::ITessaryContext& c, WorkflowRun& r,
                               const rowstore::Cond& cond = {}) override {
    return dao_->FirstOrCreate(c, r, cond);
  }
  std::string GetPublicName() override { return dao_->GetPublicName(); }
  errors::Status Update(core::ITessaryContext& c, WorkflowRun& r,
                        const rowstore::Cond& cond = {}) override {
    return dao_->Update(c, r, cond);
  }
  errors::Result<std::shared_ptr<std::vector<WorkflowRun>>> ListWorkflowsForInitiator(
      core::ITessaryContext& ctx, uint64_t environment_id, const InitiatorType& initiator_type,
      const std::string& initiator_id, int64_t limit, int64_t offset) override;

 private:
  std::shared_ptr<core::IDao<WorkflowRun>> dao_;
};

class IWorkflowService : public runs::ITaskSubmitter {
 public:
  /// Resumes a paused run: the resumed workflow as the engine gave it.
  virtual errors::Result<nlohmann::json> Action(core::ITessaryContext& ctx, const std::string& id,
                                                const WorkflowActionRequest& request) = 0;
  virtual errors::Status Callback(core::ITessaryContext& ctx, const std::string& id,
                                  const WorkflowRunCallbackRequest& request) = 0;
  virtual errors::Status DeleteCronTask(core::ITessaryContext& ctx,
                                        const WorkflowRunDeleteRequest& request) = 0;
  virtual errors::Result<std::shared_ptr<WorkflowRunDetails>> GetTask(core::ITessaryContext& ctx,
                                                                      const std::string& id) = 0;
  virtual errors::Result<std::shared_ptr<std::vector<WorkflowRunDetails>>> ListTasks(
      core::ITessaryContext& ctx, uint64_t environment_id, int64_t limit, int64_t offset,
      const WorkflowRunGetRequest& request) = 0;
  /// Relays the run's logs over a WebSocket made from the live request of
  /// `ctx` (internal/workflows/logs); the client authenticates on the
  /// socket.
  virtual errors::Status StreamLogs(core::ITessaryContext& ctx, const std::string& id) = 0;
  virtual errors::Result<std::shared_ptr<WorkflowRunDetails>> SubmitCronTask(
      core::ITessaryContext& ctx, const WorkflowRunCreateRequest& request) = 0;
};

class DefaultWorkflowService : public IWorkflowService {
 public:
  explicit DefaultWorkflowService(std::shared_ptr<IWRRepo> repo) : Repo(std::move(repo)) {}

  errors::Result<nlohmann::json> Action(core::ITessaryContext& ctx, const std::string& id,
                                        const WorkflowActionRequest& request) override;
  errors::Status Callback(core::ITessaryContext& ctx, const std::string& id,
                          const WorkflowRunCallbackRequest& request) override;
  errors::Status DeleteCronTask(core::ITessaryContext& ctx,
                                const WorkflowRunDeleteRequest& request) override;
  errors::Result<std::shared_ptr<WorkflowRunDetails>> GetTask(core::ITessaryContext& ctx,
                                                              const std::string& id) override;
  errors::Result<std::shared_ptr<std::vector<WorkflowRunDetails>>> ListTasks(
      core::ITessaryContext& ctx, uint64_t environment_id, int64_t limit, int64_t offset,
      const WorkflowRunGetRequest& request) override;
  errors::Status StreamLogs(core::ITessaryContext& ctx, const std::string& id) override;
  errors::Result<std::shared_ptr<WorkflowRunDetails>> SubmitCronTask(
      core::ITessaryContext& ctx, const WorkflowRunCreateRequest& request) override;
  errors::Result<std::shared_ptr<WorkflowRunDetails>> SubmitTask(
      core::ITessaryContext& ctx, const WorkflowRunCreateRequest& request) override;

  std::shared_ptr<IWRRepo> Repo;

 private:
  errors::Result<std::shared_ptr<WorkflowRunDetails>> Submit(
      core::ITessaryContext& ctx, const WorkflowRunCreateRequest& request, bool cron);
};

/// Makes the engine client of a request (replaceable; `argo::NewWFClient`).
using WFClientFactory =
    std::function<errors::Result<std::shared_ptr<argo::IWFClient>>(core::ITessaryContext&)>;
void SetNewWFClient(WFClientFactory factory);

/// The process-wide service over the server database handle, built once.
std::shared_ptr<IWorkflowService> GetWorkflowService();

}  // namespace internal::workflows::service
