// Client-side deadlines of statements, watched by one thread for the whole
// process.
//
// libpq waits for a statement's answer without a limit of its own, and only
// the server enforces statement_timeout: over a network path that went quiet
// without a reset, keepalives see a live peer and the wait never ends. So a
// statement is armed with a deadline before it is sent. When the deadline
// passes, its cancel request goes out (on a thread of its own: it may wait on
// the same dead path); when the statement has still not ended `cancel_wait`
// later, the connection's socket is shut down, which ends libpq's wait at
// once with a broken connection, and the pool drops it.
//
//   auto id = DeadlineWatcher::Process().Arm(deadline, wait, fd, cancel);
//   if (!id) return id.error();
//   ... run the statement ...
//   Expiry what = DeadlineWatcher::Process().Disarm(*id);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "pkg/errors/error.h"

namespace rowstore {

/// What became of a statement at its deadline.
enum class Expiry {
  kNone,       ///< it ended before the deadline
  kCancelled,  ///< its cancel request was sent
  kClosed,     ///< the cancel got no answer in time: its socket was shut down
};

class DeadlineWatcher {
 public:
  using Clock = std::chrono::steady_clock;

  /// The process's watcher (its thread starts with the first `Arm`).
  static DeadlineWatcher& Process();

  /// Watches a statement: at `deadline` runs `cancel` (when given; at most a
  /// few cancels wait at once, others are skipped), and `cancel_wait` after
  /// it shuts down the socket `fd`. The caller keeps `fd` open until
  /// `Disarm`. Fails only when the watching thread cannot start.
  errors::Result<uint64_t> Arm(Clock::time_point deadline, std::chrono::milliseconds cancel_wait,
                               int fd, std::function<void()> cancel);
  /// Ends the watch: nothing more happens to the statement after it returns.
  Expiry Disarm(uint64_t id);

  /// Cancel requests that have not returned yet.
  int CancelsInFlight();

 private:
  DeadlineWatcher() = default;
  void Loop();
  void StartCancel(const std::function<void()>& cancel);

  struct Entry {
    Clock::time_point due;  ///< its place in `due_`
    std::chrono::milliseconds cancel_wait{};
    int fd = -1;
    std::function<void()> cancel;
    Expiry expiry = Expiry::kNone;
  };

  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  /// When the thread wakes next by itself: a statement armed with a later
  /// deadline (nearly all: they come in order) need not wake it.
  Clock::time_point wake_at_ = Clock::time_point::max();
  uint64_t next_id_ = 1;
  int cancels_in_flight_ = 0;
  std::map<uint64_t, Entry> entries_;
  std::set<std::pair<Clock::time_point, uint64_t>> due_;  ///< the next step of each entry
};

}  // namespace rowstore
