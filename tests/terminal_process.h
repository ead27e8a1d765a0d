// Runs a program in a pseudo-terminal for a test, so that it sees a real
// terminal on standard input, output and error: prompts can be answered key
// by key, and Ctrl-C typed into the terminal interrupts it as it would a
// user's program.
//
//   testfixtures::TerminalProcess p({zel, "context"}, env, work_dir);
//   ASSERT_TRUE(p.WaitForOutput("Environment Name"));
//   p.Type("prod\r");
//   EXPECT_EQ(p.Wait(), 0);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testfixtures {

class TerminalProcess {
 public:
  /// Starts `argv[0]` (a path) with `argv` and exactly `env`, in `working_dir`.
  TerminalProcess(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& env, const std::string& working_dir);
  /// Kills the program when it still runs.
  ~TerminalProcess();
  TerminalProcess(const TerminalProcess&) = delete;
  TerminalProcess& operator=(const TerminalProcess&) = delete;

  /// Whether the program started; otherwise `error()` says why.
  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }

  /// Writes keys to the terminal ("\r" is Enter, "\x03" Ctrl-C).
  void Type(std::string_view keys);
  /// Waits until everything written to the terminal so far contains `text`
  /// after the position `from`; false when `limit` passes or the program ends
  /// first.
  bool WaitForOutput(std::string_view text, std::size_t from = 0,
                     std::chrono::seconds limit = std::chrono::seconds(30));
  /// Everything written to the terminal so far.
  std::string Output() const;
  /// Sends a signal to the program.
  void Signal(int sig);
  /// Waits for the program to end and returns its exit status (128 + the
  /// signal number when a signal ended it); -1 when `limit` passed (the
  /// program is then killed).
  int Wait(std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  void ReadLoop();

  pid_t pid_ = -1;
  int master_ = -1;
  std::string error_;
  int status_ = -1;
  bool reaped_ = false;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string output_;
  bool closed_ = false;
  std::thread reader_;
};

}  // namespace testfixtures
