/*
 * Spawns a program with its output going to a file or a pipe, then lets the test signal it, watch
 * the pipe and collect its exit status. The constructor leaves pid_ positive on success, or -1
 * with the reason in error_, and Signal, Wait and the destructor check it before acting. Wait sets
 * reaped_ once it has the status; from then on Signal and the destructor leave the pid alone,
 * since the kernel may give that number to another process.
 */
#include "tests/background_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace testfixtures {

using Clock = std::chrono::steady_clock;

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env,
                                     const BackgroundOptions& options) {
  if (argv.empty()) {
    error_ = "no program";
    return;
  }
  int out = -1;
  if (options.output_file.empty()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      error_ = std::string("pipe: ") + std::strerror(errno);
      return;
    }
    // The read end stays open until the destructor: closed earlier, it would make the program's
    // writes fail with SIGPIPE or EPIPE instead of blocking.
    pipe_ = fds[0];
    out = fds[1];
  } else {
    out = ::open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) {
      error_ = "open " + options.output_file + ": " + std::strerror(errno);
      return;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Descriptors made by dup2 do not inherit O_CLOEXEC, so 1 and 2 survive the exec while the
  // originals close there.
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, out, 2);
  if (!options.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  }
  std::vector<std::string> args = argv, vars;
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  // These pointers refer to the strings in args and vars, which must stay unchanged until
  // posix_spawn returns.
  std::vector<char*> a, e;
  for (auto& x : args) a.push_back(x.data());
  for (auto& x : vars) e.push_back(x.data());
  a.push_back(nullptr);
  e.push_back(nullptr);
  // The program starts as a user's shell starts it, whatever the test runner
  // ignores or blocks (a run under nohup, or in the background of a shell
  // without job control, ignores SIGHUP or SIGINT): the signals a test sends
  // reach it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  int rc = posix_spawn(&pid_, a[0], &actions, &attr, a.data(), e.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out);
  // posix_spawn returns the error number itself, and after a failure the content of pid_ is
  // unspecified, hence the reset.
  if (rc != 0) {
    pid_ = -1;
    error_ = "posix_spawn " + argv[0] + ": " + std::strerror(rc);
  }
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (pipe_ >= 0) ::close(pipe_);
}

void BackgroundProcess::Signal(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

int BackgroundProcess::PipeBytes() const {
  int n = 0;
  return pipe_ >= 0 && ::ioctl(pipe_, FIONREAD, &n) == 0 ? n : -1;
}

bool BackgroundProcess::WaitUntilPipeFull(std::chrono::seconds limit, int full) const {
  const auto deadline = Clock::now() + limit;
  int last = -1, steady = 0;
  while (Clock::now() < deadline) {
    int now = PipeBytes();
    // With `full` at 16384, a first reading of 65536 leaves `steady` at 0 and five more equal ones
    // bring it to 5, about 500 ms later. A changed or smaller reading starts the count again.
    steady = now == last && now >= full ? steady + 1 : 0;
    if (steady >= 5) return true;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::optional<int> BackgroundProcess::Wait(std::chrono::seconds limit) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  do {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      // A program ended by SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < deadline);
  return std::nullopt;
}

}  // namespace testfixtures
