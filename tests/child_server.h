// A server program started as a child of the test binary: output appended
// to a log file, a signal when the thread that started it ends (so a
// crashed test binary leaves no server behind), run as another system user
// when this process is root (database servers and brokers refuse root), and
// a wait until it answers.
//
//   pid_t pid = testfixtures::SpawnServer({.argv = {"moto_server", "-p", port}, .log = log,
//                                          .death_signal = SIGTERM}, &error);
//   bool up = pid > 0 && testfixtures::AwaitServer(pid, 60s, 100ms, ready, SIGTERM, &error);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testfixtures {

struct ChildServer {
  std::vector<std::string> argv{};  ///< argv[0] looked up on PATH when it holds no "/"
  std::string log{};                ///< standard output and error are appended here
  int death_signal = 0;             ///< sent to the child when its parent thread ends
  std::string user{};               ///< switched to when this process is root; must exist then
  std::optional<std::vector<std::string>> env{};  ///< "NAME=value"; absent: ours
  std::string working_dir{};                      ///< "" keeps ours
};

/// Starts the child (standard input from /dev/null); its pid, or -1 with
/// `error` set.
pid_t SpawnServer(const ChildServer& child, std::string* error);

/// Polls `ready` every `poll` until it holds (true), the child ends, or
/// `limit` passes; in the last two cases the child is stopped with
/// `stop_signal` and reaped, `error` says why, and the answer is false.
bool AwaitServer(pid_t pid, std::chrono::seconds limit, std::chrono::milliseconds poll,
                 const std::function<bool()>& ready, int stop_signal, std::string* error);

/// The whole text of a file the server wrote (a log, a pid file, a
/// configuration); "" when it cannot be read.
std::string ReadServerFile(const std::string& path);

}  // namespace testfixtures
