// Infrastructure records of the server and the catalogue of resource
// kinds per cloud.
//
// An `InfraDetail` describes one cloud resource of an organisation's
// environment (a VPC, a database, a Kubernetes cluster...); `InfraEvent` is
// raised about it. The catalogue (built once, read-only afterwards) lists
// the kinds each cloud offers, and `IsValid` / `IsKubeCluster` test a kind
// against it. Kind values are documented, not enforced by the records.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/timeutil/timestamp.h"

namespace internal::infra {

using ResourceType = std::string;
using ImportKind = std::string;
using InfraAction = std::string;
using InfraActionStatus = std::string;
using CreatorType = std::string;
using EventType = std::string;
using AddOnName = std::string;
/// "aws" or "gcp".
using CloudProvider = std::string;

struct InfraEvent {
  std::string Id;                    ///< "id"
  std::string Name;                  ///< "name"
  std::string Region;                ///< "region"
  infra::ResourceType ResourceType;  ///< "resource_type"
  infra::ImportKind ImportKind;      ///< "import_kind"
  infra::EventType EventType;        ///< "event_type"
  uint64_t EnvironmentId = 0;        ///< "environment_id"
  std::string OrganizationId;        ///< "organization_id"
};

struct InfraDetail {
  std::string Id;                                             ///< "id"
  timeutil::Time CreatedAt{};                                 ///< "created_at"
  timeutil::Time UpdatedAt{};                                 ///< "updated_at"
  std::string Name;                                           ///< "name"
  std::string Region;                                         ///< "region"
  infra::ResourceType ResourceType;                           ///< "resource_type"
  infra::ImportKind ImportKind;                               ///< "import_kind"
  InfraAction Action;                                         ///< "action"
  InfraActionStatus ActionStatus;                             ///< "action_status"
  nlohmann::json ResourceDetails = nlohmann::json::object();  ///< "resource_details"
  nlohmann::json ResourceMeta;                                ///< "resource_meta": any JSON value
  infra::CreatorType CreatorType;                             ///< "creator_type"
  std::string CreatorID;                                      ///< "creator_id"
  std::string OrganizationID;                                 ///< "organization_id"
  uint64_t EnvironmentID = 0;                                 ///< "environment_id"
  std::optional<std::string> WorkflowRunID;                   ///< "workflow_run_id", may be null

  /// A new event about this resource with the given type.
  InfraEvent ToInfraEvent(const EventType& type) const;
  /// `Name`, unchanged.
  std::string GetSanitizedName() const { return Name; }
};

std::string ToJson(const InfraDetail& d);
errors::Result<InfraDetail> InfraDetailFromJson(const std::string& text);
std::string ToJson(const InfraEvent& e);

/// The resource kinds per cloud, in their fixed order.
const std::map<CloudProvider, std::vector<ResourceType>>& ResourceCatalogue();
/// "eks", "gke", "kube".
const std::vector<ResourceType>& KubeClusterKinds();
/// True when the kind is in the "aws" list or, failing that, the "gcp"
/// list (exact, case-sensitive).
bool IsValid(const ResourceType& kind);
/// True for the Kubernetes cluster kinds.
bool IsKubeCluster(const ResourceType& kind);

}  // namespace internal::infra
