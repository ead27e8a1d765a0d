// The base of the server's own rows, their free-form JSON column, the
// settings of one PostgreSQL database, and the server database handle.
//
// A row built on `BaseModel` has a resource identifier as its text primary
// key ("id"), filled before its insert when empty, the store's time stamps
// and soft deletion:
//
//   struct WorkflowRun : repkg::db::BaseModel { std::string Status; ... };
//   const rowstore::Table<WorkflowRun>& WorkflowRun::RowTable() {
//     static const auto* t = &repkg::db::BaseModelTable<WorkflowRun>("workflow_runs")
//                                 .Col("status", &WorkflowRun::Status);
//     return *t;
//   }
//
// The server database handle (`ServerDB`) is a process-wide value the
// server's wiring sets before the first request; the request context reads
// organisations through it and the data-access object works on it.
// `AddDBViaResolver` sends one row kind to a second database.
#pragma once

#include <any>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "pkg/errors/error.h"
#include "pkg/rowstore/db.h"
#include "pkg/timeutil/timestamp.h"
#include "repkg/db/ids.h"

namespace repkg::db {

struct BaseModel {
  std::string Id;                           ///< "id", the resource identifier
  timeutil::Time CreatedAt{};               ///< "created_at"
  timeutil::Time UpdatedAt{};               ///< "updated_at"
  std::optional<timeutil::Time> DeletedAt;  ///< "deleted_at", the soft-delete stamp

  /// "id".
  static std::string PrimaryKey() { return "id"; }
  /// Fills `Id` with a new resource identifier when it is empty.
  errors::Status BeforeCreate() {
    if (Id.empty()) Id = NewResourceId();
    return errors::Ok();
  }
  std::any GetId() const { return Id; }
};

/// A table of a row built on BaseModel, with the four base columns and the
/// identifier hook; the row adds its own columns.
template <class T>
rowstore::Table<T>& BaseModelTable(std::string name) {
  auto* t = new rowstore::Table<T>(std::move(name));
  t->Col("id", &BaseModel::Id, rowstore::kPrimaryKey)
      .Col("created_at", &BaseModel::CreatedAt, rowstore::kCreatedAt)
      .Col("updated_at", &BaseModel::UpdatedAt, rowstore::kUpdatedAt)
      .Col("deleted_at", &BaseModel::DeletedAt, rowstore::kDeletedAt)
      .BeforeCreate([](T& row) { return static_cast<BaseModel&>(row).BeforeCreate(); });
  return *t;
}

/// The base members under their own names ("Id", "CreatedAt", "UpdatedAt",
/// "DeletedAt"), times in RFC 3339, an unset stamp as null.
void BaseModelToJson(const BaseModel& m, nlohmann::ordered_json& out);

/// A free-form JSON object stored in one column as its JSON text.
struct ArbitraryType {
  nlohmann::json map = nullptr;  ///< null when absent

  /// The column value: the JSON text ("null" for an absent map).
  errors::Result<std::string> Value() const;
  /// Reads a byte string as JSON; any other value fails with
  /// "Failed to unmarshal JSONB value:" and its text (the map stays).
  errors::Status Scan(const rowstore::DbValue& v);
  nlohmann::json& GetMap() { return map; }
};

/// The settings of one PostgreSQL database (JSON keys as noted).
struct DatabaseConfig {
  std::string Driver;            ///< "driver", unused by the connection set-up
  std::string Username;          ///< "username"
  std::string Password;          ///< "password"
  std::string DBName;            ///< "db_name"
  std::string DBHost;            ///< "host"
  uint32_t DBPort = 0;           ///< "port"
  std::string SSLMode;           ///< "ssl_mode"
  bool EnableTelemetry = false;  ///< "enable_telemetry", unused
};
errors::Result<DatabaseConfig> DatabaseConfigFromJson(const std::string& text);

/// The connection keywords of `c`: host, user, dbname, sslmode, port and
/// password, in that order, each value whole (never formatted into one
/// connection string, so a value cannot carry keywords of its own).
rowstore::ConnParams ConnectionKeywords(const DatabaseConfig& c);

/// Routes the table `table` to the database of `c` on the server handle.
errors::Status AddDBViaResolver(const DatabaseConfig& c, const std::string& table);
/// Routes `table` to the database of `params` on the server handle; a
/// failure comes back wrapped with code "ISE_001".
errors::Status AddPostgresViaResolver(const rowstore::ConnParams& params, const std::string& table);

/// The server database handle (a handle on no database until set).
rowstore::DB ServerDB();
void SetServerDB(rowstore::DB db);

}  // namespace repkg::db
