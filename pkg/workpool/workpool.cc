#include "pkg/workpool/workpool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace workpool {

// One call's tasks. Every thread that takes part (the caller, and each worker
// that picks up one of its queue entries) claims the next index until none is
// left, so an entry picked up after the batch ended does nothing.
struct Pool::Batch {
  Batch(size_t count, const std::function<void(size_t)>* fn) : n(count), task(fn) {}

  void Drain() {
    for (;;) {
      size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      std::optional<std::string> failure;
      try {
        (*task)(i);
      } catch (const std::exception& e) {
        failure = std::string("a task of the fan-out failed: ") + e.what();
      } catch (...) {
        failure = "a task of the fan-out failed";
      }
      std::lock_guard lock(mu);
      if (failure && !error) error = std::move(failure);
      if (++done == n) cv.notify_all();
    }
  }

  const size_t n;
  const std::function<void(size_t)>* const task;
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::condition_variable cv;
  size_t done = 0;
  std::optional<std::string> error;
};

struct Pool::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Batch>> queue;
  std::vector<std::thread> workers;
  size_t idle = 0;  // workers started and not running a batch
  bool stop = false;
};

Pool::Pool(Options options) : options_(std::move(options)), state_(std::make_shared<State>()) {
  if (!options_.starter) {
    options_.starter = [](std::function<void()> body) { return std::thread(std::move(body)); };
  }
}

Pool::~Pool() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
    workers = std::move(state_->workers);
  }
  state_->cv.notify_all();
  // The last holder may be a task on one of our own workers. That worker
  // cannot join itself, and joining the others could wait for a batch whose
  // caller is waiting for this very task; each worker holds the state, so
  // they may all simply end on their own.
  bool own_worker = std::any_of(workers.begin(), workers.end(), [](const std::thread& t) {
    return t.get_id() == std::this_thread::get_id();
  });
  for (auto& t : workers) {
    if (!t.joinable()) continue;
    if (own_worker) {
      t.detach();
    } else {
      t.join();
    }
  }
}

size_t Pool::threads() const {
  std::lock_guard lock(state_->mu);
  return state_->workers.size();
}

void Pool::Work(const std::shared_ptr<State>& state) {
  State& s = *state;
  std::unique_lock lock(s.mu);
  for (;;) {
    s.cv.wait(lock, [&] { return s.stop || !s.queue.empty(); });
    if (s.stop) return;
    auto batch = std::move(s.queue.front());
    s.queue.pop_front();
    --s.idle;
    lock.unlock();
    batch->Drain();
    batch.reset();
    lock.lock();
    ++s.idle;
  }
}

errors::Status Pool::Grow(size_t wanted) {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  while (s.idle < wanted && s.workers.size() < options_.size) {
    try {
      // The worker holds the state, not the pool: a task may free the pool.
      s.workers.push_back(options_.starter([state = state_] { Work(state); }));
    } catch (const std::exception& e) {
      return errors::Error(std::string("could not start a worker thread: ") + e.what());
    } catch (...) {
      return errors::Error("could not start a worker thread");
    }
    ++s.idle;
  }
  return errors::Ok();
}

errors::Status Pool::Run(size_t n, const std::function<void(size_t)>& task) {
  if (n == 0) return errors::Ok();
  auto batch = std::make_shared<Batch>(n, &task);
  size_t helpers = std::min(n - 1, options_.size);
  if (helpers > 0) {
    if (auto st = Grow(helpers); !st.ok()) return st;
    // Once the batch is queued a task may free the pool: from here on only
    // what this call holds is used.
    std::shared_ptr<State> state = state_;
    {
      std::lock_guard lock(state->mu);
      for (size_t i = 0; i < helpers; ++i) state->queue.push_back(batch);
    }
    state->cv.notify_all();
  }
  batch->Drain();
  std::unique_lock lock(batch->mu);
  // Every index is claimed by now; wait for the ones other threads run.
  batch->cv.wait(lock, [&] { return batch->done == batch->n; });
  if (batch->error) return errors::Error(*batch->error);
  return errors::Ok();
}

namespace {

std::mutex shared_mu;
std::shared_ptr<Pool>* shared_pool = nullptr;  // never destroyed: workers may outlive main

}  // namespace

std::shared_ptr<Pool> Shared() {
  std::lock_guard lock(shared_mu);
  if (!shared_pool) shared_pool = new std::shared_ptr<Pool>(std::make_shared<Pool>());
  return *shared_pool;
}

void Configure(Options options) {
  auto next = std::make_shared<Pool>(std::move(options));
  std::shared_ptr<Pool> old;
  {
    std::lock_guard lock(shared_mu);
    if (!shared_pool) shared_pool = new std::shared_ptr<Pool>();
    old = std::exchange(*shared_pool, std::move(next));
  }
  // `old` goes here, or with the last batch still running on it.
}

}  // namespace workpool
