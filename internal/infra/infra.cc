/*
 * Turns infrastructure records into JSON and back, and answers questions about resource kinds.
 * Writing puts out every field in a fixed order, while reading accepts absent or null fields but
 * refuses values of the wrong type. The kind checks search two lists that are built on first use
 * and shared from then on.
 */
#include "internal/infra/infra.h"

#include <algorithm>

namespace internal::infra {
namespace {

std::string TimeText(timeutil::Time t) { return timeutil::FormatRFC3339Nano(t); }

bool Contains(const std::vector<ResourceType>& list, const ResourceType& kind) {
  return std::find(list.begin(), list.end(), kind) != list.end();
}

}  // namespace

InfraEvent InfraDetail::ToInfraEvent(const EventType& type) const {
  // The values are matched to the fields of `InfraEvent` by position. Most are strings, so
  // swapping two of them would still compile.
  return InfraEvent{Id,         Name, Region,        ResourceType,
                    ImportKind, type, EnvironmentID, OrganizationID};
}

std::string ToJson(const InfraDetail& d) {
  // The ordered type keeps the keys as inserted; the plain JSON type would sort them by name.
  nlohmann::ordered_json j;
  j["id"] = d.Id;
  j["created_at"] = TimeText(d.CreatedAt);
  j["updated_at"] = TimeText(d.UpdatedAt);
  j["name"] = d.Name;
  j["region"] = d.Region;
  j["resource_type"] = d.ResourceType;
  j["import_kind"] = d.ImportKind;
  j["action"] = d.Action;
  j["action_status"] = d.ActionStatus;
  j["resource_details"] = d.ResourceDetails;
  j["resource_meta"] = d.ResourceMeta;
  j["creator_type"] = d.CreatorType;
  j["creator_id"] = d.CreatorID;
  j["organization_id"] = d.OrganizationID;
  j["environment_id"] = d.EnvironmentID;
  j["workflow_run_id"] = d.WorkflowRunID ? nlohmann::ordered_json(*d.WorkflowRunID) : nullptr;
  // Throws if a string is not valid UTF-8.
  return j.dump();
}

errors::Result<InfraDetail> InfraDetailFromJson(const std::string& text) {
  // With exceptions off, bad text gives a discarded value, so "" and "not json" end in the error
  // below.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return errors::Error("infra detail is not a JSON object");
  InfraDetail d;
  // Reading a value as the wrong type throws, as with {"name":5}; the catch below turns that into
  // an error result.
  try {
    // An absent or null key leaves `out` at its default.
    auto text_of = [&](const char* key, std::string& out) {
      if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<std::string>();
    };
    // An absent, null or empty time keeps the default; other text must parse or the whole read
    // fails.
    auto time_of = [&](const char* key, timeutil::Time& out) -> errors::Status {
      std::string t;
      text_of(key, t);
      if (t.empty()) return errors::Ok();
      auto r = timeutil::ParseTimestamp(t);
      if (!r) return r.error();
      out = *r;
      return errors::Ok();
    };
    text_of("id", d.Id);
    if (auto st = time_of("created_at", d.CreatedAt); !st.ok()) return st.error();
    if (auto st = time_of("updated_at", d.UpdatedAt); !st.ok()) return st.error();
    text_of("name", d.Name);
    text_of("region", d.Region);
    text_of("resource_type", d.ResourceType);
    text_of("import_kind", d.ImportKind);
    text_of("action", d.Action);
    text_of("action_status", d.ActionStatus);
    // Null keeps the default empty object, so that an array or a scalar never gets into the field.
    if (auto it = j.find("resource_details"); it != j.end() && !it->is_null()) {
      if (!it->is_object()) return errors::Error("resource_details is not a JSON object");
      d.ResourceDetails = *it;
    }
    if (auto it = j.find("resource_meta"); it != j.end()) d.ResourceMeta = *it;
    text_of("creator_type", d.CreatorType);
    text_of("creator_id", d.CreatorID);
    text_of("organization_id", d.OrganizationID);
    if (auto it = j.find("environment_id"); it != j.end() && !it->is_null()) {
      // A row id: a whole number of at least zero (-1 or 4.5 is none).
      if (!it->is_number_unsigned()) return errors::Error("environment_id is not a row id");
      d.EnvironmentID = it->get<uint64_t>();
    }
    // Null and absent both leave the optional empty, which matches the null that `ToJson` writes
    // for it.
    if (auto it = j.find("workflow_run_id"); it != j.end() && !it->is_null()) {
      d.WorkflowRunID = it->get<std::string>();
    }
  } catch (const nlohmann::json::exception& e) {
    return errors::Error(std::string("cannot read the infra detail: ") + e.what());
  }
  return d;
}

std::string ToJson(const InfraEvent& e) {
  nlohmann::ordered_json j;
  j["id"] = e.Id;
  j["name"] = e.Name;
  j["region"] = e.Region;
  j["resource_type"] = e.ResourceType;
  j["import_kind"] = e.ImportKind;
  j["event_type"] = e.EventType;
  j["environment_id"] = e.EnvironmentId;
  j["organization_id"] = e.OrganizationId;
  return j.dump();
}

const std::map<CloudProvider, std::vector<ResourceType>>& ResourceCatalogue() {
  // Built once, even when threads race for the first call, and never freed, so the returned
  // reference stays valid through shutdown.
  static const auto* catalogue = new std::map<CloudProvider, std::vector<ResourceType>>{
      {"aws",
       {"aurora_serverless", "cfco", "document_db", "eks", "elasticache_redis", "elasticsearch",
        "kube", "msk", "rds", "s3_bucket", "vpc", "sqs", "maria_db"}},
      {"gcp",
       {"gcs", "gke", "kube", "memcached", "mysql", "psql", "redis", "vpc", "cloud_composer_v1",
        "cloud_composer_v2"}},
  };
  return *catalogue;
}

const std::vector<ResourceType>& KubeClusterKinds() {
  static const auto* kinds = new std::vector<ResourceType>{"eks", "gke", "kube"};
  return *kinds;
}

// Names both clouds by hand: a cloud added to the catalogue needs its own term here, and `at`
// throws if either key is removed.
bool IsValid(const ResourceType& kind) {
  const auto& c = ResourceCatalogue();
  return Contains(c.at("aws"), kind) || Contains(c.at("gcp"), kind);
}

// Searches a list separate from the catalogue, so a new cluster kind has to be added to both.
bool IsKubeCluster(const ResourceType& kind) { return Contains(KubeClusterKinds(), kind); }

}  // namespace internal::infra
