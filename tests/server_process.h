// Starts a test server as a child process: as the given system user when
// this process is root (database servers refuse to run as root), with its
// output appended to a log file, and tied to the starting thread: when that
// thread ends (the test binary exits or crashes) the server gets
// `death_signal`.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testfixtures {

struct ServerProcess {
  std::vector<std::string> argv;                ///< argv[0] is a path
  std::optional<std::vector<std::string>> env;  ///< "NAME=value"; nothing inherits ours
  std::string user;                             ///< switched to when root; must exist then
  int death_signal = 0;                         ///< sent when the starting thread ends
  std::string log;                              ///< standard output and error are appended here
  std::string working_dir;                      ///< "" keeps ours
};

/// The child's process id, or -1 with `*error` set.
pid_t SpawnServer(const ServerProcess& p, std::string* error);

}  // namespace testfixtures
