// The workflow engine's archive of finished workflows, read only.
//
// The engine keeps each archived workflow as a row of
// "argo_archived_workflows" in its own PostgreSQL database. `GetDB` routes
// that table to the database of the `PostgresArgoWF` settings on the server
// database handle (a failure is tried again at the next look-up);
// `GetUniqueByUID` then reads one row. Only the part of the archived
// document that the log relay needs is decoded: the status with its nodes
// and their output artifacts.
//
//   ArgoArchivedWorkflow wf;
//   if (auto st = wf.GetUniqueByUID(uid); st) ... wf.Workflow.Status.Nodes ...
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/rowstore/db.h"
#include "pkg/timeutil/timestamp.h"

namespace internal::workflows::logs {

/// An output artifact of a node; `S3Key` is empty when it is not in S3.
struct ArtifactRef {
  std::string Name;   ///< "name"
  std::string S3Key;  ///< "s3"."key"
};

struct ArgoWorkflowMetaStatusNodes {
  std::string ID;           ///< "id"
  std::string DisplayName;  ///< "displayName"
  std::string Type;         ///< "type"
  std::string StartedAt;    ///< "startedAt", the engine's time text
  std::string FinishedAt;   ///< "finishedAt"
  std::string Phase;        ///< "phase"
  /// "outputs": the engine's outputs record as it came (null when absent).
  nlohmann::json Outputs;

  /// The artifacts listed in `Outputs`.
  std::vector<ArtifactRef> Artifacts() const;
};

struct ArgoArchivedWorkflowMetaConditions {
  std::string Type;    ///< "type"
  std::string Status;  ///< "status"
};

struct ArgoArchivedWorkflowMetaStatus {
  std::string Phase;                                           ///< "phase"
  std::string StartedAt;                                       ///< "startedAt"
  std::string FinishedAt;                                      ///< "finishedAt"
  std::string Progress;                                        ///< "progress"
  std::map<std::string, ArgoWorkflowMetaStatusNodes> Nodes;    ///< "nodes"
  std::vector<ArgoArchivedWorkflowMetaConditions> Conditions;  ///< "conditions"
};

/// The archived document (the "workflow" column, JSON).
struct ArgoArchivedWorkflowMetadata {
  std::string Kind;                       ///< "kind"
  std::string ApiVersion;                 ///< "apiVersion"
  nlohmann::json Metadata;                ///< "metadata": Kubernetes object metadata
  ArgoArchivedWorkflowMetaStatus Status;  ///< "status"

  /// The JSON text.
  errors::Result<std::string> Value() const;
  /// Decodes bytes as JSON; any other value is refused with "Failed to
  /// unmarshal JSONB value:" and its text.
  errors::Status Scan(const rowstore::DbValue& v);
};

/// Decodes an archived document.
errors::Result<ArgoArchivedWorkflowMetadata> ArchivedWorkflowFromJson(const nlohmann::json& doc);

struct ArgoArchivedWorkflow {
  std::string UID;  ///< "uid", primary key
  std::string Name;
  std::string Phase;
  std::string Namespace;
  ArgoArchivedWorkflowMetadata Workflow;
  timeutil::Time StartedAt{};
  timeutil::Time FinishedAt{};
  std::string ClusterName;
  std::string InstanceId;

  static const rowstore::Table<ArgoArchivedWorkflow>& RowTable();
  /// Reads the first row (in key order) with that uid into this record;
  /// "Empty unique identifier input provided" for an empty uid, the row
  /// store's failure ("record not found" included) otherwise.
  errors::Status GetUniqueByUID(const std::string& uid);
};

/// The server database handle with the archive database registered (from
/// the `PostgresArgoWF` settings, at the first call that succeeds), or "Argo
/// WF db not connected" when the registration failed; the next call tries
/// again. Calls made while an attempt runs wait for it and share its outcome.
errors::Result<rowstore::DB> GetDB();

}  // namespace internal::workflows::logs
