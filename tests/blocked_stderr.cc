/*
 * Forks a child whose standard error is a full pipe and times one callback there, while the parent
 * follows its progress over a second pipe. The child sends one byte after `prepare`, a byte plus
 * the milliseconds after `timed`, and one byte after `finish`, so the number of bytes received
 * tells how far it came. The elapsed time is returned when the child exits with 0 and the whole
 * report has arrived; otherwise `error` is set.
 */
#include "tests/blocked_stderr.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <thread>

namespace testfixtures {
namespace {

using Clock = std::chrono::steady_clock;

// What the child reports, one byte each, the elapsed time after kTimed.
enum Stage : char { kPrepared = 'p', kTimed = 't', kFinished = 'f' };

// Fills the pipe's write end until it takes no byte more.
bool Fill(int fd) {
  static const std::string chunk(65536, 'x');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  // Single bytes take up whatever room the large writes left, so that even the shortest write
  // finds none.
  while (::write(fd, "x", 1) > 0) {
  }
  return errno == EAGAIN;
}

// Leaves through _exit, so exit handlers and buffered output inherited from the test process do
// not run or appear twice. Status 3 means the set-up failed, 4 a failed report, 5 an exception
// from a callback.
[[noreturn]] void Child(int report, const std::function<void()>& prepare,
                        const std::function<void()>& timed, const std::function<void()>& finish) {
  int out[2];
  // O_NONBLOCK belongs to the open file description, which dup2 shares: Fill can stop at EAGAIN,
  // and a plain write to standard error gets EAGAIN too.
  if (::pipe2(out, O_NONBLOCK) != 0 || !Fill(out[1]) || ::dup2(out[1], STDERR_FILENO) < 0) {
    _exit(3);
  }
  // out[0] stays open and unread: writes wait for room, never fail.
  try {
    prepare();
    char stage = kPrepared;
    if (::write(report, &stage, 1) != 1) _exit(4);
    auto start = Clock::now();
    timed();
    int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    char msg[1 + sizeof ms];
    msg[0] = kTimed;
    std::memcpy(msg + 1, &ms, sizeof ms);
    if (::write(report, msg, sizeof msg) != static_cast<ssize_t>(sizeof msg)) _exit(4);
    finish();
    stage = kFinished;
    if (::write(report, &stage, 1) != 1) _exit(4);
  } catch (...) {
    _exit(5);
  }
  _exit(0);
}

}  // namespace

BlockedStderrRun TimeWithBlockedStderr(const std::function<void()>& prepare,
                                       const std::function<void()>& timed,
                                       const std::function<void()>& finish,
                                       std::chrono::seconds hang_limit) {
  BlockedStderrRun run;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    run.error = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    run.error = std::string("fork: ") + std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return run;
  }
  if (pid == 0) {
    ::close(report[0]);
    Child(report[1], prepare, timed, finish);
  }
  ::close(report[1]);
  std::string got;
  const auto deadline = Clock::now() + hang_limit;
  bool eof = false;
  while (!eof && Clock::now() < deadline) {
    pollfd in{report[0], POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // At least 1 ms, because a negative timeout would make poll wait without limit if the deadline
    // passed just now.
    int ready = ::poll(&in, 1, static_cast<int>(std::max<int64_t>(left.count(), 1)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[64];
    ssize_t n = ::read(report[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes once no process holds the write end, which is why the parent closed its
    // own copy after the fork.
    if (n <= 0) {
      eof = true;
    } else {
      got.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(report[0]);
  // With an 8-byte int64_t, 1 byte means `prepare` ended, 10 that `timed` ended too, and 11 that
  // `finish` did.
  const char* reached = got.empty()                                ? "before prepare ended"
                        : got.size() < 1 + 1 + sizeof(int64_t)     ? "in the timed part"
                        : got.size() < 1 + 1 + sizeof(int64_t) + 1 ? "in the finish"
                                                                   : "after finishing";
  if (!eof) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    run.error = "the child hung " + std::string(reached) + " (killed after " +
                std::to_string(hang_limit.count()) + " s)";
    return run;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.size() != 1 + 1 + sizeof(int64_t) + 1) {
    run.error =
        "the child ended " + std::string(reached) + " with status " + std::to_string(status);
    return run;
  }
  int64_t ms = 0;
  // Skips the two stage bytes; memcpy because the number is not aligned there.
  std::memcpy(&ms, got.data() + 2, sizeof ms);
  run.elapsed = std::chrono::milliseconds(ms);
  return run;
}

bool WaitUntilThreadPolls(long tid, std::chrono::seconds limit) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    std::ifstream in(path);
    long nr = -1;
    // For a running thread the file holds the word "running", which does not parse as a number, so
    // the loop tries again.
    if (in >> nr) {
#ifdef SYS_poll
      if (nr == SYS_poll) return true;
#endif
      // Some architectures, such as arm64, have no poll system call, and the C library's poll()
      // uses ppoll there.
      if (nr == SYS_ppoll) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace testfixtures
