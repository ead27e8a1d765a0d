#pragma once
// The signals that end the tool, which its handlers act on before it goes:
// running children are passed them, temporary files are removed.

#include <signal.h>

namespace proc {

inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

/// Blocks the ending signals while the handle lives, so that what a handler
/// must know of (a child, a temporary file) is registered as soon as it
/// exists.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~EndingSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;
  /// The mask from before (a child starts with it).
  const sigset_t& old() const { return old_; }

 private:
  sigset_t old_;
};

}  // namespace proc
