/*
 * Turns SIGINT into something a thread can wait for with a time limit. Reset makes the pipe and
 * installs the handler once, and empties the pipe each time; until then Wait merely sleeps. Wait
 * takes one byte per interrupt, so it is used up by the call that reports it.
 */
#include "pkg/wsclient/interrupts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace wsclient {
namespace {

// Self-pipe: the handler writes a byte, Wait polls the read end.
int g_pipe[2] = {-1, -1};

extern "C" void OnSigint(int) {
  // The interrupted code may be about to read errno, which write can change.
  int saved = errno;
  char b = 1;
  [[maybe_unused]] ssize_t n = write(g_pipe[1], &b, 1);
  errno = saved;
}

class Sigint : public Interrupts {
 public:
  void Reset() override {
    std::call_once(installed_, [] {
      // Non-blocking, so that Drain stops at an empty pipe and a full one cannot hang the handler.
      if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
      struct sigaction sa {};
      sa.sa_handler = OnSigint;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      sigaction(SIGINT, &sa, nullptr);
    });
    Drain();
  }

  bool Wait(std::chrono::milliseconds timeout) override {
    if (g_pipe[0] < 0) {
      // No pipe could be made: wait out the time, never interrupted.
      poll(nullptr, 0, static_cast<int>(timeout.count()));
      return false;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      // Worked out anew each round: a poll cut short by a signal must not restart the full
      // timeout.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{g_pipe[0], POLLIN, 0};
      int n = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
      if (n > 0) {
        char b;
        if (read(g_pipe[0], &b, 1) == 1) return true;
      }
      if (n == 0) return false;
      if (n < 0 && errno != EINTR) return false;
    }
  }

 private:
  static void Drain() {
    char buf[64];
    while (g_pipe[0] >= 0 && read(g_pipe[0], buf, sizeof buf) > 0) {
    }
  }
  std::once_flag installed_;
};

}  // namespace

Interrupts& SigintInterrupts() {
  static Sigint sigint;
  return sigint;
}

}  // namespace wsclient
