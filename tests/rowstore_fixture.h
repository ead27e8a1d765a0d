// Opens a row store on a fresh database of the shared test server.
//
// Header only: test binaries that include it link pkg/rowstore themselves.
//
//   rowstore::DB db;
//   ASSERT_TRUE(testfixtures::OpenDatabase("dao_test", kSchema, &db));
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pkg/rowstore/db.h"
#include "tests/postgres_server.h"
#include "tests/stalling_relay.h"

namespace testfixtures {

/// The connection keywords of database `name` on the shared server.
inline rowstore::ConnParams TestDatabaseParams(const std::string& name) {
  auto& pg = SharedPostgres();
  rowstore::ConnParams p;
  p.keywords = {{"host", pg.Host()},
                {"port", std::to_string(pg.Port())},
                {"user", pg.User()},
                {"dbname", name},
                {"sslmode", "disable"}};
  return p;
}

/// `params` with connections through `relay` (its port for the server's).
inline rowstore::ConnParams ThroughRelay(rowstore::ConnParams params, const StallingRelay& relay) {
  for (auto& [key, value] : params.keywords) {
    if (key == "port") value = std::to_string(relay.Port());
  }
  return params;
}

/// Starts the shared server (once), creates database `name` (once per test
/// binary), empties it (a fresh public schema, cheaper than a new database),
/// runs `schema` in it and opens `*db` on it.
inline ::testing::AssertionResult OpenDatabase(const std::string& name, const std::string& schema,
                                               rowstore::DB* db) {
  auto& pg = SharedPostgres();
  auto st = pg.Started();
  if (!st.ok()) return ::testing::AssertionFailure() << st.error().Message();
  st = pg.CreateDatabase(name);
  if (st.ok()) {
    st = pg.Psql(name,
                 "DROP SCHEMA public CASCADE; CREATE SCHEMA public;"
                 " GRANT ALL ON SCHEMA public TO PUBLIC;\n" +
                     schema);
  }
  if (!st.ok()) return ::testing::AssertionFailure() << st.error().Message();
  auto opened = rowstore::DB::Open(TestDatabaseParams(name));
  if (!opened) {
    return ::testing::AssertionFailure() << opened.error().Message() << "\n--- server log ---\n"
                                         << pg.Log();
  }
  *db = *opened;
  return ::testing::AssertionSuccess();
}

}  // namespace testfixtures
