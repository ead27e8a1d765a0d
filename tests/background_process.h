// A program started for a test and left running while the test acts on it:
// signals, a wait with a limit, and standard output and error either in a
// file or in a pipe that nobody reads (once the pipe is full, every write of
// the program blocks).
//
//   testfixtures::BackgroundProcess p({zel, "log", ...}, env, {.working_dir = work});
//   ASSERT_TRUE(p.WaitUntilPipeFull(std::chrono::seconds(30)));
//   p.Signal(SIGINT);
//   EXPECT_EQ(p.Wait(std::chrono::seconds(5)), 0);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testfixtures {

struct BackgroundOptions {
  std::string working_dir{};  ///< "" keeps the current one
  /// Standard output and error are appended to this file; "" sends them to
  /// a pipe that is never read.
  std::string output_file{};
};

class BackgroundProcess {
 public:
  /// Starts `argv[0]` (a path) with `argv` and exactly `env`, standard input
  /// from /dev/null.
  BackgroundProcess(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env,
                    const BackgroundOptions& options = {});
  /// Kills the program when it still runs.
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  /// Whether the program started; otherwise `error()` says why.
  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  /// Sends a signal to the program (not to the programs it started).
  void Signal(int sig);
  /// The bytes waiting in the unread pipe; -1 without one.
  int PipeBytes() const;
  /// Waits until the unread pipe has held the same number of bytes, at
  /// least `full`, for half a second; false when `limit` passes first.
  bool WaitUntilPipeFull(std::chrono::seconds limit, int full = 16384) const;
  /// The exit status (128 + the signal number when a signal ended it) once
  /// the program has ended within `limit`; nothing when it still runs.
  std::optional<int> Wait(std::chrono::seconds limit);

 private:
  pid_t pid_ = -1;
  int pipe_ = -1;
  bool reaped_ = false;
  std::string error_;
};

}  // namespace testfixtures
