// The task that starts a workflow run, and the one operation of the
// workflow service that the add-ons need: submitting it.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "internal/core/context.h"
#include "pkg/errors/error.h"
#include "pkg/timeutil/timestamp.h"

namespace internal::workflows::runs {

/// A task for the workflow service (JSON keys as noted).
struct WorkflowRunCreateRequest {
  std::string ShortDesc{};                          ///< "short_desc"
  std::string Type{};                               ///< "workflow_type": a workflow type
  nlohmann::json Input = nlohmann::json::object();  ///< "input": the caller's parameters
  uint64_t UserID = 0;                              ///< "user_id"
  std::string OrganizationID{};                     ///< "organization_id"
  uint64_t EnvironmentID = 0;                       ///< "environment_id"
  std::string InitiatorType{};                      ///< "initiator_type"
  std::string InitiatorID{};                        ///< "initiator_id"
  std::optional<timeutil::Time> CreatedAt{};        ///< "created_at"
  std::string CronSchedule{};                       ///< "cron_schedule"; cron submissions only
  std::string ParentID{};                           ///< "parent_id"
};

/// A run as callers see it (JSON keys as noted).
struct WorkflowRunDetails {
  std::string Id{};             ///< "id"
  timeutil::Time CreatedAt{};   ///< "created_at"
  timeutil::Time UpdatedAt{};   ///< "updated_at"
  std::string Name{};           ///< "name": the engine's name of the workflow
  std::string ShortDesc{};      ///< "short_desc"
  std::string Type{};           ///< "workflow_type"
  std::string Status{};         ///< "status"
  uint64_t UserID = 0;          ///< "user_id"
  uint64_t EnvironmentID = 0;   ///< "environment_id"
  std::string InitiatorType{};  ///< "initiator_type"
  std::string InitiatorID{};    ///< "initiator_id"
  std::string Error{};          ///< "error"
  std::string ParentID{};       ///< "parent_id"
  nlohmann::json Input{};       ///< never serialised
  nlohmann::json Output{};      ///< "output"
};

/// The API's JSON form of a run: the members under their keys, times in
/// RFC 3339, `Input` left out.
nlohmann::ordered_json ToJson(const WorkflowRunDetails& d);
/// Reads a task from the API's JSON form; members of the wrong kind are
/// refused.
errors::Result<WorkflowRunCreateRequest> WorkflowRunCreateRequestFromJson(const std::string& text);

/// Submits tasks as workflow runs (the workflow service's `SubmitTask`).
class ITaskSubmitter {
 public:
  virtual ~ITaskSubmitter() = default;
  /// Records the run and submits its workflow; the run, or the failure.
  virtual errors::Result<std::shared_ptr<WorkflowRunDetails>> SubmitTask(
      core::ITessaryContext& ctx, const WorkflowRunCreateRequest& request) = 0;
};

}  // namespace internal::workflows::runs
