/*
 * Converts base rows and JSON columns to and from their stored form, reads database settings, and
 * holds the server's database handle. Settings travel from JSON text to a config, then to
 * connection keywords, and finally to a resolver on the server handle. That handle sits in one
 * mutex-guarded slot and is copied in and out, so it must be set before routes are added.
 */
#include "repkg/db/model.h"

#include <cstdint>
#include <mutex>

#include "repkg/ierror/ierror.h"

namespace repkg::db {
namespace {

std::string TimeText(timeutil::Time t) { return rowstore::FormatTime(t); }

std::mutex db_mu;
// Callers hold db_mu while they use the reference. The handle is never destroyed, so it outlives
// other statics at exit.
rowstore::DB& DbSlot() {
  static auto* db = new rowstore::DB();
  return *db;
}

}  // namespace

void BaseModelToJson(const BaseModel& m, nlohmann::ordered_json& out) {
  out["Id"] = m.Id;
  out["CreatedAt"] = TimeText(m.CreatedAt);
  out["UpdatedAt"] = TimeText(m.UpdatedAt);
  out["DeletedAt"] = m.DeletedAt ? nlohmann::ordered_json(TimeText(*m.DeletedAt)) : nullptr;
}

errors::Result<std::string> ArbitraryType::Value() const { return map.dump(); }

errors::Status ArbitraryType::Scan(const rowstore::DbValue& v) {
  if (v.kind != rowstore::DbValue::Kind::kBytes) {
    return errors::Error("Failed to unmarshal JSONB value:" + v.ToString());
  }
  // A parse error throws before the assignment, so the old map is kept.
  try {
    map = nlohmann::json::parse(v.data);
  } catch (const nlohmann::json::exception& e) {
    return errors::Error(e.what());
  }
  return errors::Ok();
}

errors::Result<DatabaseConfig> DatabaseConfigFromJson(const std::string& text) {
  // With exceptions turned off, malformed text comes back as a discarded value.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return errors::Error("database settings are not JSON");
  DatabaseConfig c;
  // A missing key gives the default, but a wrong type throws: {"host":5} ends in the catch below.
  try {
    c.Driver = j.value("driver", "");
    c.Username = j.value("username", "");
    c.Password = j.value("password", "");
    c.DBName = j.value("db_name", "");
    c.DBHost = j.value("host", "");
    // Checked by hand because the library's number conversion would wrap silently, turning
    // 4294967296 into 0. A null port counts as absent.
    if (auto port = j.find("port"); port != j.end() && !port->is_null()) {
      // A whole number of at least zero (-1 or 5432.5 is none) that fits.
      if (!port->is_number_unsigned() || port->get<uint64_t>() > UINT32_MAX) {
        return errors::Error("the database port is not an unsigned integer");
      }
      c.DBPort = port->get<uint32_t>();
    }
    c.SSLMode = j.value("ssl_mode", "");
    c.EnableTelemetry = j.value("enable_telemetry", false);
  } catch (const nlohmann::json::exception& e) {
    return errors::Error(e.what());
  }
  return c;
}

rowstore::ConnParams ConnectionKeywords(const DatabaseConfig& c) {
  rowstore::ConnParams p;
  p.keywords = {{"host", c.DBHost},
                {"user", c.Username},
                {"dbname", c.DBName},
                {"sslmode", c.SSLMode},
                {"port", std::to_string(c.DBPort)},
                {"password", c.Password}};
  return p;
}

errors::Status AddDBViaResolver(const DatabaseConfig& c, const std::string& table) {
  return AddPostgresViaResolver(ConnectionKeywords(c), table);
}

errors::Status AddPostgresViaResolver(const rowstore::ConnParams& params,
                                      const std::string& table) {
  // ServerDB returns a copy, so the lock is already released while the resolver is added.
  return ierror::Wrap(ServerDB().AddResolver(params, table));
}

rowstore::DB ServerDB() {
  // The copy is made before the guard unlocks, so a concurrent SetServerDB cannot change it
  // halfway.
  std::lock_guard lock(db_mu);
  return DbSlot();
}

void SetServerDB(rowstore::DB db) {
  std::lock_guard lock(db_mu);
  DbSlot() = std::move(db);
}

}  // namespace repkg::db
