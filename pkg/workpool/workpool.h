// The one worker pool of every fan-out (the regional AWS queries, the
// per-object Kubernetes calls): a bounded set of threads that a caller hands
// a batch of independent tasks to, in place of a thread per item.
//
//   auto st = workpool::ForEach(regions, [&](const std::string& region) { ... });
//   if (!st.ok()) ...  // a task that could not start, or that threw
//
// Rules the pool keeps:
// - At most `Options::size` worker threads, started on demand and kept; the
//   calling thread works on its own batch too, so a batch never waits for a
//   free worker.
// - Batches nest: a task may start a batch of its own (per region, then per
//   item of the region). A caller only ever waits for tasks that some thread
//   is already running, never for a queued one, so a small pool (even of one
//   thread) cannot deadlock; it only runs more of the work on the callers.
// - No exception leaves the pool: a worker that cannot be started, or a task
//   that throws, becomes the batch's error. When a worker cannot be started
//   no task of the batch runs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "pkg/errors/error.h"

namespace workpool {

/// Starts one thread running `body`; throws (std::system_error, as
/// std::thread does) when the thread cannot be made. Replaceable so tests can
/// make thread creation fail.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

struct Options {
  /// Worker threads at most. The tasks mostly wait on the network, so the
  /// pool is larger than the number of cores.
  size_t size = 32;
  /// Empty: std::thread.
  ThreadStarter starter = nullptr;
};

class Pool {
 public:
  explicit Pool(Options options = {});
  /// Stops and joins the workers (after the batches in progress ended).
  /// On one of the pool's own workers (a task there dropped the last
  /// reference) it leaves the workers to end on their own once their batches
  /// have.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  /// Runs `task(i)` for every i in [0, n) on the workers and the calling
  /// thread and returns when every task has ended. The error of the first
  /// task that threw, or of a worker that could not be started (then no task
  /// runs).
  errors::Status Run(size_t n, const std::function<void(size_t)>& task);

  /// Worker threads started and not yet stopped.
  size_t threads() const;
  const Options& options() const { return options_; }

 private:
  struct Batch;
  struct State;
  static void Work(const std::shared_ptr<State>& state);
  errors::Status Grow(size_t wanted);

  Options options_;
  std::shared_ptr<State> state_;
};

/// The process-wide pool of every fan-out.
std::shared_ptr<Pool> Shared();
/// Replaces the process-wide pool with one of `options` (the server's
/// start-up, tests). Batches in progress end on the pool they started on,
/// whose workers stop once they have.
void Configure(Options options);

/// Runs `fn(items[i])` for every item of a random-access container on the
/// process-wide pool; see `Pool::Run`.
template <class Items, class Fn>
errors::Status ForEach(const Items& items, Fn&& fn) {
  return Shared()->Run(items.size(), [&](size_t i) { fn(items[i]); });
}

}  // namespace workpool
