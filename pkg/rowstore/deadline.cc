#include "pkg/rowstore/deadline.h"

#include <sys/socket.h>

#include <system_error>
#include <thread>

namespace rowstore {
namespace {

// A cancel request may wait as long as the path it travels on; a few at once
// are plenty, and the socket's shutdown frees the statement anyway.
constexpr int kMaxCancelsInFlight = 8;

}  // namespace

DeadlineWatcher& DeadlineWatcher::Process() {
  static auto* watcher = new DeadlineWatcher();  // its thread outlives every statement
  return *watcher;
}

errors::Result<uint64_t> DeadlineWatcher::Arm(Clock::time_point deadline,
                                              std::chrono::milliseconds cancel_wait, int fd,
                                              std::function<void()> cancel) {
  std::lock_guard lock(mu_);
  if (!started_) {
    try {
      std::thread([this] { Loop(); }).detach();
    } catch (const std::system_error& e) {
      return errors::Error(std::string("cannot start the statement deadline thread: ") + e.what());
    }
    started_ = true;
  }
  uint64_t id = next_id_++;
  entries_[id] = Entry{deadline, cancel_wait, fd, std::move(cancel), Expiry::kNone};
  due_.emplace(deadline, id);
  if (deadline < wake_at_) cv_.notify_one();
  return id;
}

Expiry DeadlineWatcher::Disarm(uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return Expiry::kNone;
  Expiry what = it->second.expiry;
  due_.erase({it->second.due, id});
  entries_.erase(it);
  return what;
}

int DeadlineWatcher::CancelsInFlight() {
  std::lock_guard lock(mu_);
  return cancels_in_flight_;
}

void DeadlineWatcher::StartCancel(const std::function<void()>& cancel) {
  if (!cancel || cancels_in_flight_ >= kMaxCancelsInFlight) return;
  ++cancels_in_flight_;
  try {
    std::thread([this, cancel] {
      cancel();
      std::lock_guard lock(mu_);
      --cancels_in_flight_;
    }).detach();
  } catch (const std::system_error&) {
    --cancels_in_flight_;  // no thread: the shutdown after the wait still frees the statement
  }
}

void DeadlineWatcher::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (due_.empty()) {
      wake_at_ = Clock::time_point::max();
      cv_.wait(lock);
      continue;
    }
    auto [when, id] = *due_.begin();
    auto now = Clock::now();
    if (now < when) {
      wake_at_ = when;
      cv_.wait_until(lock, when);
      continue;
    }
    due_.erase(due_.begin());
    Entry& e = entries_.at(id);  // a disarmed entry has left `due_` too
    if (e.expiry == Expiry::kNone) {
      e.expiry = Expiry::kCancelled;
      StartCancel(e.cancel);
      e.due = now + e.cancel_wait;
      due_.emplace(e.due, id);
    } else {
      // Under the lock, so the statement is still armed and `fd` still open.
      e.expiry = Expiry::kClosed;
      ::shutdown(e.fd, SHUT_RDWR);
    }
  }
}

}  // namespace rowstore
