/*
 * Reads one archived workflow by uid from the engine's database and turns its JSON document into
 * typed records. GetUniqueByUID first obtains the handle from GetDB, which registers the archive
 * database on first use, then queries through the column mapping of RowTable. The document column
 * passes through Scan and ArchivedWorkflowFromJson, and Value is the way back to text. Decoding is
 * lenient: only a document that is not an object is refused, while absent or wrongly typed members
 * become empty values.
 */
#include "internal/workflows/logs/archive.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "pkg/config/envconf.h"
#include "pkg/logger/logger.h"
#include "repkg/db/model.h"

namespace internal::workflows::logs {
namespace {

using nlohmann::json;

// A value of another type counts as absent: for {"phase": 5} the key "phase" gives "".
std::string Text(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

// Skips entries that are not objects but keeps artifacts without an S3 location:
// [{"name":"a","s3":{"key":"k/a"}}, {"name":"b"}, 7] gives {a, k/a} and {b, ""}.
std::vector<ArtifactRef> ArgoWorkflowMetaStatusNodes::Artifacts() const {
  std::vector<ArtifactRef> out;
  if (!Outputs.is_object()) return out;
  auto it = Outputs.find("artifacts");
  if (it == Outputs.end() || !it->is_array()) return out;
  for (const auto& a : *it) {
    if (!a.is_object()) continue;
    ArtifactRef ref{Text(a, "name"), ""};
    if (auto s3 = a.find("s3"); s3 != a.end() && s3->is_object()) ref.S3Key = Text(*s3, "key");
    out.push_back(std::move(ref));
  }
  return out;
}

errors::Result<ArgoArchivedWorkflowMetadata> ArchivedWorkflowFromJson(const json& doc) {
  if (!doc.is_object()) return errors::Error("archived workflow: not a JSON object");
  ArgoArchivedWorkflowMetadata m;
  m.Kind = Text(doc, "kind");
  m.ApiVersion = Text(doc, "apiVersion");
  if (auto it = doc.find("metadata"); it != doc.end()) m.Metadata = *it;
  auto st = doc.find("status");
  // A document without a status object is still accepted; its phase is empty and it has no nodes.
  if (st == doc.end() || !st->is_object()) return m;
  auto& s = m.Status;
  s.Phase = Text(*st, "phase");
  s.StartedAt = Text(*st, "startedAt");
  s.FinishedAt = Text(*st, "finishedAt");
  s.Progress = Text(*st, "progress");
  if (auto nodes = st->find("nodes"); nodes != st->end() && nodes->is_object()) {
    for (const auto& [id, n] : nodes->items()) {
      // The check must precede the value() call below, which throws on anything but an object.
      if (!n.is_object()) continue;
      ArgoWorkflowMetaStatusNodes node{Text(n, "id"),
                                       Text(n, "displayName"),
                                       Text(n, "type"),
                                       Text(n, "startedAt"),
                                       Text(n, "finishedAt"),
                                       Text(n, "phase"),
                                       n.value("outputs", json())};
      // Keyed by the member name in "nodes", not by the node's own "id", which may be empty.
      s.Nodes.emplace(id, std::move(node));
    }
  }
  if (auto conds = st->find("conditions"); conds != st->end() && conds->is_array()) {
    for (const auto& c : *conds)
      if (c.is_object()) s.Conditions.push_back({Text(c, "type"), Text(c, "status")});
  }
  return m;
}

// Writes only the members this type holds, so a "spec" in the scanned document is not in the text.
errors::Result<std::string> ArgoArchivedWorkflowMetadata::Value() const {
  json nodes = json::object();
  for (const auto& [id, n] : Status.Nodes) {
    json node = {{"id", n.ID},
                 {"displayName", n.DisplayName},
                 {"type", n.Type},
                 {"startedAt", n.StartedAt},
                 {"finishedAt", n.FinishedAt},
                 {"phase", n.Phase}};
    // Empty outputs are left out, so a node scanned with "outputs": {} reads back with null after
    // a round trip.
    if (!n.Outputs.is_null() && !n.Outputs.empty()) node["outputs"] = n.Outputs;
    nodes[id] = std::move(node);
  }
  json conditions = json::array();
  for (const auto& c : Status.Conditions)
    conditions.push_back({{"type", c.Type}, {"status", c.Status}});
  json doc = {{"kind", Kind},
              {"apiVersion", ApiVersion},
              {"metadata", Metadata},
              {"status",
               {{"phase", Status.Phase},
                {"startedAt", Status.StartedAt},
                {"finishedAt", Status.FinishedAt},
                {"progress", Status.Progress},
                {"nodes", nodes},
                {"conditions", conditions}}}};
  return doc.dump();
}

// Decodes into a separate value and assigns at the end, so a failure leaves this record as it was.
errors::Status ArgoArchivedWorkflowMetadata::Scan(const rowstore::DbValue& v) {
  repkg::db::ArbitraryType raw;
  if (auto st = raw.Scan(v); !st) return st;
  auto decoded = ArchivedWorkflowFromJson(raw.map);
  if (!decoded) return decoded.error();
  *this = std::move(*decoded);
  return errors::Ok();
}

const rowstore::Table<ArgoArchivedWorkflow>& ArgoArchivedWorkflow::RowTable() {
  using W = ArgoArchivedWorkflow;
  static const auto* t = &(*new rowstore::Table<W>("argo_archived_workflows"))
                              .Col("uid", &W::UID, rowstore::kPrimaryKey)
                              .Col("name", &W::Name)
                              .Col("phase", &W::Phase)
                              .Col("namespace", &W::Namespace)
                              .Col("workflow", &W::Workflow)
                              .Col("startedat", &W::StartedAt)
                              .Col("finishedat", &W::FinishedAt)
                              .Col("clustername", &W::ClusterName)
                              .Col("instanceid", &W::InstanceId);
  return *t;
}

errors::Result<rowstore::DB> GetDB() {
  // A failed registration is tried again by the next caller, so that an
  // archive database that was down at the first look-up is used once it is
  // up. One attempt runs at a time: callers that come while it runs wait
  // for it and take its outcome, so that a hanging host costs each of them
  // one connect time-out, not one per caller ahead of it.
  static std::mutex mu;
  static std::condition_variable cv;
  static bool connected = false;
  static bool attempting = false;
  static uint64_t attempts = 0;  // attempts ended so far
  std::unique_lock lock(mu);
  // Once true this stays true, since attempts start only while it is false.
  if (connected) return repkg::db::ServerDB();
  if (attempting) {
    // Waiting on the count rather than on the attempting flag matters when a new attempt starts
    // before a waiter wakes: one that noted 3 goes on at 4 or later, whereas the flag would be
    // true again and hold it longer.
    uint64_t ended = attempts;
    cv.wait(lock, [&] { return attempts != ended; });
    if (!connected) return errors::Error("Argo WF db not connected");
    return repkg::db::ServerDB();
  }
  attempting = true;
  // The connection is made without the mutex, so that later callers reach the wait above instead
  // of queueing on the lock and then each starting an attempt of their own.
  lock.unlock();
  const auto& s = config::GetEnvConf().PostgresArgoWF;
  repkg::db::DatabaseConfig c;
  c.Username = s.Username;
  c.Password = s.Password;
  c.DBName = s.DBName;
  c.DBHost = s.DBHost;
  c.DBPort = static_cast<uint32_t>(s.DBPort);
  c.SSLMode = s.SSLMode;
  auto st = repkg::db::AddDBViaResolver(c, ArgoArchivedWorkflow::RowTable().name());
  if (!st) logger::Log().Error("Could not connect argo wf db. Err: {}", st.error().Message());
  lock.lock();
  // All three change under the mutex before the notification, so a waiter that sees the new count
  // also sees an outcome to go with it.
  attempting = false;
  connected = st.ok();
  ++attempts;
  cv.notify_all();
  if (!connected) return errors::Error("Argo WF db not connected");
  return repkg::db::ServerDB();
}

errors::Status ArgoArchivedWorkflow::GetUniqueByUID(const std::string& uid) {
  if (uid.empty()) return errors::Error("Empty unique identifier input provided");
  auto db = GetDB();
  if (!db) return db.error();
  // Read into a fresh row, so that this record keeps its old contents when the look-up fails.
  ArgoArchivedWorkflow row;
  auto st = db->Where(rowstore::Cond::Eq({{"uid", uid}})).First(row);
  if (!st) return st;
  *this = std::move(row);
  return errors::Ok();
}

}  // namespace internal::workflows::logs
