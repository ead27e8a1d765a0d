// A real PostgreSQL server for tests, one per test binary.
//
// The first call to `SharedPostgres()` (from the main thread: the server is
// tied to the thread that starts it) makes a temporary folder, runs
// `initdb` there and starts `postgres` as a child process (binaries from /usr/lib/postgresql/*/bin,
// installed by scripts/install-deps), listening on 127.0.0.1 at a free port
// with trust authentication for the user "postgres" (and every role but
// "zel_password_user", which must give its password when a test creates it). As root the server
// runs as the `postgres` user (PostgreSQL refuses root), so the folder belongs to it. The server is
// stopped and the folder removed when the test binary ends; should the binary crash, the server
// gets its immediate-shutdown signal (parent-death signal) and stops too.
//
// When the server cannot start, `Started()` fails with the reason and the
// server's own log; tests assert on it and never skip. (It uses no GoogleTest
// so that benchmarks can start it too.)
//
//   auto& pg = testfixtures::SharedPostgres();
//   auto st = pg.Started();
//   ASSERT_TRUE(st.ok()) << st.error().Message();
//   st = pg.CreateDatabase("rows");
//   st = pg.Psql("rows", "CREATE TABLE t (id bigserial primary key)"));
//   ... connect with host 127.0.0.1, pg.Port(), user "postgres", dbname "rows" ...
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "pkg/errors/error.h"

namespace testfixtures {

class PostgresServer {
 public:
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  /// Success when the server runs; otherwise the reason and the server's log.
  errors::Status Started() const;
  /// "127.0.0.1".
  std::string Host() const { return "127.0.0.1"; }
  /// The TCP port the server listens on.
  int Port() const { return port_; }
  /// The superuser ("postgres"); it needs no password.
  std::string User() const { return "postgres"; }
  /// The folder of the server's binaries (initdb, postgres, psql, pgbench).
  const std::string& BinDir() const { return bin_dir_; }

  /// Creates the database `name` (a plain identifier) unless it exists.
  errors::Status CreateDatabase(const std::string& name) const;
  /// Runs `sql` with psql on database `db`, stopping at the first error.
  errors::Status Psql(const std::string& db, const std::string& sql) const;
  /// The server's log so far.
  std::string Log() const;
  /// Stops the server as an administrator's restart does (a fast shutdown:
  /// every backend ended, sessions told "terminating connection due to
  /// administrator command") and starts it again on the same port, waiting
  /// until it answers. Call it from the thread that started the server.
  errors::Status Restart();

 private:
  /// Runs argv as the server's user (through runuser when root).
  errors::Status RunAsServerUser(const std::vector<std::string>& argv) const;
  /// Starts the postmaster on `port_` and waits until it answers.
  bool StartServer();

  std::string root_, data_, bin_dir_, error_;
  int port_ = 0;
  pid_t server_pid_ = 0;
  bool running_ = false;
};

/// The server of this test binary, started on first use.
PostgresServer& SharedPostgres();

}  // namespace testfixtures
