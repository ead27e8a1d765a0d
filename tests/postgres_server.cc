/*
 * Sets up a throwaway PostgreSQL cluster and runs its server as a child process. The constructor's
 * steps depend on each other: find the binaries, make the folder, give it to the server's user,
 * run initdb, edit pg_hba.conf, then start on a probed port. An early return leaves running_ false
 * and the reason in error_, and Psql, CreateDatabase and Restart check running_ first and hand
 * back Started's error. Data, socket and log all live under root_, so removing that one folder
 * clears everything.
 */
#include "tests/postgres_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/child_server.h"
#include "tests/free_port.h"
#include "tests/process_runner.h"
#include "tests/temp_folder.h"

namespace testfixtures {
namespace {

constexpr char kPostgresUser[] = "postgres";
constexpr char kPasswordRole[] = "zel_password_user";

// The newest server version's binary folder.
std::string FindBinDir() {
  glob_t g{};
  std::vector<std::string> dirs;
  if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      std::string p = g.gl_pathv[i];
      // Turns "/usr/lib/postgresql/16/bin/initdb" into "/usr/lib/postgresql/16/bin".
      dirs.push_back(p.substr(0, p.size() - std::string("/initdb").size()));
    }
  }
  globfree(&g);
  if (dirs.empty()) return "";
  // Versions are compared as numbers because as text "9" would sort after "16". atoi stops at the
  // slash, so "16/bin" gives 16.
  std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
    auto version = [](const std::string& d) {
      auto start = std::string("/usr/lib/postgresql/").size();
      return std::atoi(d.c_str() + start);
    };
    return version(a) < version(b);
  });
  return dirs.back();
}

}  // namespace

PostgresServer::PostgresServer() {
  bin_dir_ = FindBinDir();
  if (bin_dir_.empty()) {
    error_ = "no PostgreSQL server under /usr/lib/postgresql/*/bin (run scripts/install-deps)";
    return;
  }
  root_ = MakeTempFolder("/tmp", "zel-pg");
  if (root_.empty()) {
    error_ = "cannot make a temporary folder";
    return;
  }
  data_ = root_ + "/data";
  // As root, initdb is run as the postgres user and must create data_ inside root_, so the
  // ownership has to change before that step.
  if (geteuid() == 0) {
    passwd* pw = getpwnam(kPostgresUser);
    if (pw == nullptr || chown(root_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      error_ = "cannot hand the temporary folder to the postgres user";
      return;
    }
  }
  auto init = RunAsServerUser({bin_dir_ + "/initdb", "-D", data_, "-U", User(), "--auth=trust",
                               "-E", "UTF8", "--no-sync", "--no-instructions"});
  if (!init) {
    error_ = "initdb failed: " + init.error().Message();
    return;
  }
  // One role must give its password (tests of how passwords travel); every
  // other role is trusted. The first matching line wins.
  {
    // The old rules must be read before the stream below truncates the file. Writing into the
    // existing file keeps its owner and mode, so the server's user can still read it.
    std::string hba = ReadServerFile(data_ + "/pg_hba.conf");
    std::ofstream out(data_ + "/pg_hba.conf", std::ios::trunc);
    out << "host all " << kPasswordRole << " 127.0.0.1/32 scram-sha-256\n" << hba;
    if (!out) {
      error_ = "cannot write pg_hba.conf";
      return;
    }
  }
  // A port taken between the probe and the start stops the server at once:
  // try a few.
  for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
    port_ = FreePort();
    running_ = StartServer();
  }
  // A failed earlier attempt may have left its reason behind although a later one succeeded.
  if (running_) error_.clear();
}

// The postmaster runs as a child of this process and gets SIGQUIT (its
// immediate shutdown) when the thread that started it ends, so a test binary
// that crashes leaves no server behind.
bool PostgresServer::StartServer() {
  std::string log = root_ + "/server.log";
  // The Unix socket goes into root_, which the server's user can write to. Turning off fsync and
  // the related settings gives up crash recovery for speed, which only suits data that is thrown
  // away.
  std::vector<std::string> args = {bin_dir_ + "/postgres",
                                   "-D",
                                   data_,
                                   "-p",
                                   std::to_string(port_),
                                   "-k",
                                   root_,
                                   "-c",
                                   "listen_addresses=127.0.0.1",
                                   "-c",
                                   "fsync=off",
                                   "-c",
                                   "synchronous_commit=off",
                                   "-c",
                                   "full_page_writes=off",
                                   "-c",
                                   "max_connections=200"};
  pid_t pid = SpawnServer(
      {.argv = args, .log = log, .death_signal = SIGQUIT, .user = kPostgresUser}, &error_);
  if (pid < 0) return false;
  server_pid_ = pid;
  // Ready when pg_isready says so; gone when the child ended.
  auto ready = [&] {
    // pg_isready exits with 0 only when the server accepts connections; while it is still starting
    // up the code is nonzero and the wait goes on.
    return RunProcess({bin_dir_ + "/pg_isready", "-q", "-h", Host(), "-p", std::to_string(port_)},
                      CurrentEnvironment())
               .exit_code == 0;
  };
  if (AwaitServer(pid, std::chrono::seconds(60), std::chrono::milliseconds(50), ready, SIGQUIT,
                  &error_)) {
    return true;
  }
  // Keeps the destructor from signalling a process that is no longer this object's server.
  server_pid_ = 0;
  return false;
}

errors::Status PostgresServer::Restart() {
  if (!running_) return Started();
  kill(server_pid_, SIGINT);  // the postmaster's fast shutdown
  // The old postmaster must be gone before the new one starts, since it holds the port and the
  // lock on the data folder.
  waitpid(server_pid_, nullptr, 0);
  server_pid_ = 0;
  // port_ is not probed again, so clients can reconnect to the same address. There is one attempt
  // only; on failure running_ stays false and later calls return the error.
  running_ = StartServer();
  if (!running_) return Started();
  return errors::Ok();
}

PostgresServer::~PostgresServer() {
  if (server_pid_ > 0) {
    // An immediate shutdown skips the final checkpoint, which does not matter for a folder about
    // to be deleted. The wait then lets the postmaster end before rm runs.
    kill(server_pid_, SIGQUIT);
    waitpid(server_pid_, nullptr, 0);
  }
  if (!root_.empty()) {
    (void)RunProcess({"rm", "-rf", root_}, CurrentEnvironment());
  }
}

errors::Status PostgresServer::RunAsServerUser(const std::vector<std::string>& argv) const {
  std::vector<std::string> full;
  // The "--" ends runuser's own options, so flags such as -D reach the program.
  if (geteuid() == 0) full = {"runuser", "-u", kPostgresUser, "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  ProcessOptions options;
  // The server's user may have no access to the caller's current folder, while root_ already
  // belongs to it.
  options.working_dir = root_.empty() ? "/tmp" : root_;
  auto r = RunProcess(full, CurrentEnvironment(), options);
  if (r.exit_code == 0) return errors::Ok();
  return errors::Error("exit " + std::to_string(r.exit_code) + " " + r.error + "\n" + r.out +
                       r.err);
}

errors::Status PostgresServer::Started() const {
  if (running_) return errors::Ok();
  return errors::Error(error_ + "\n--- server log ---\n" + Log());
}

std::string PostgresServer::Log() const {
  return root_.empty() ? "" : ReadServerFile(root_ + "/server.log");
}

errors::Status PostgresServer::Psql(const std::string& db, const std::string& sql) const {
  if (!running_) return Started();
  // -X skips any personal .psqlrc that could change the behaviour, and ON_ERROR_STOP makes a
  // failing statement show in the exit code.
  auto r = RunProcess({bin_dir_ + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", Host(), "-p",
                       std::to_string(port_), "-U", User(), "-d", db, "-c", sql},
                      CurrentEnvironment());
  if (r.exit_code == 0) return errors::Ok();
  return errors::Error("psql failed (" + std::to_string(r.exit_code) + "): " + r.err + r.error +
                       "\n--- server log ---\n" + Log());
}

errors::Status PostgresServer::CreateDatabase(const std::string& name) const {
  if (!running_) return Started();
  // With -tA psql prints the bare value: "1" when the database exists and nothing otherwise. The
  // check is needed because CREATE DATABASE has no IF NOT EXISTS form.
  auto r = RunProcess(
      {bin_dir_ + "/psql", "-X", "-qtA", "-h", Host(), "-p", std::to_string(port_), "-U", User(),
       "-d", "postgres", "-c", "SELECT 1 FROM pg_database WHERE datname = '" + name + "'"},
      CurrentEnvironment());
  if (r.exit_code == 0 && r.out.find('1') != std::string::npos) {
    return errors::Ok();
  }
  // Also reached when the lookup itself failed; Psql then reports the error.
  return Psql("postgres", "CREATE DATABASE " + name);
}

PostgresServer& SharedPostgres() {
  // Built on the first call and destroyed at normal exit, which stops the server.
  static PostgresServer server;
  return server;
}

}  // namespace testfixtures
