/*
 * Turns a run into the API's JSON and reads a task out of it. The reader parses without
 * exceptions, then lets a member of the wrong kind throw inside a single try block, so the caller
 * gets both sorts of failure as an error result. A failure part-way discards the half-filled
 * request.
 */
#include "internal/workflows/runs/requests.h"

namespace internal::workflows::runs {

nlohmann::ordered_json ToJson(const WorkflowRunDetails& d) {
  // Keys come out in the order of these assignments, so moving a line changes the output.
  nlohmann::ordered_json j;
  j["id"] = d.Id;
  j["created_at"] = timeutil::FormatRFC3339Nano(d.CreatedAt);
  j["updated_at"] = timeutil::FormatRFC3339Nano(d.UpdatedAt);
  j["name"] = d.Name;
  j["short_desc"] = d.ShortDesc;
  j["workflow_type"] = d.Type;
  j["status"] = d.Status;
  j["user_id"] = d.UserID;
  j["environment_id"] = d.EnvironmentID;
  j["initiator_type"] = d.InitiatorType;
  j["initiator_id"] = d.InitiatorID;
  j["error"] = d.Error;
  j["parent_id"] = d.ParentID;
  // An unset output is JSON null and goes out as {}.
  j["output"] = d.Output.is_null() ? nlohmann::json::object() : d.Output;
  return j;
}

errors::Result<WorkflowRunCreateRequest> WorkflowRunCreateRequestFromJson(const std::string& text) {
  // With exceptions off, malformed text yields a discarded value, which is no object either, so
  // one check covers both cases.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return errors::Error("the task is not a JSON object");
  WorkflowRunCreateRequest r;
  try {
    auto text_of = [&](const char* key, std::string& out) {
      if (auto it = doc.find(key); it != doc.end() && !it->is_null()) out = it->get<std::string>();
    };
    auto number_of = [&](const char* key, uint64_t& out) {
      if (auto it = doc.find(key); it != doc.end() && !it->is_null()) {
        // Checked by hand because get<uint64_t>() converts other numbers without complaint: 3.5
        // would become 3.
        if (!it->is_number_unsigned())
          throw std::invalid_argument(std::string(key) + " is no whole number");
        out = it->get<uint64_t>();
      }
    };
    text_of("short_desc", r.ShortDesc);
    text_of("workflow_type", r.Type);
    if (auto it = doc.find("input"); it != doc.end() && !it->is_null()) {
      if (!it->is_object()) return errors::Error("input is not a JSON object");
      r.Input = *it;
    }
    number_of("user_id", r.UserID);
    text_of("organization_id", r.OrganizationID);
    number_of("environment_id", r.EnvironmentID);
    text_of("initiator_type", r.InitiatorType);
    text_of("initiator_id", r.InitiatorID);
    std::string created;
    text_of("created_at", created);
    // An empty string counts as no time, just like null.
    if (!created.empty()) {
      auto t = timeutil::ParseTimestamp(created);
      if (!t) return t.error();
      r.CreatedAt = *t;
    }
    text_of("cron_schedule", r.CronSchedule);
    text_of("parent_id", r.ParentID);
  } catch (const std::exception& e) {
    return errors::Error(std::string("cannot read the task: ") + e.what());
  }
  return r;
}

}  // namespace internal::workflows::runs
