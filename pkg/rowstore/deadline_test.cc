#include "pkg/rowstore/deadline.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace rowstore {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineWatcher::Clock;

// Whether the far end of `fd`'s pair was shut down: reading sees its end.
bool SeesEnd(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// Cancel requests that hang (the path they travel on is dead) hold at most
// a few threads, and every statement is still freed: its socket is shut down
// after the wait for the cancel, whether or not the cancel ran.
TEST(DeadlineWatcherTest, HungCancelsHoldFewThreadsAndEveryStatementIsFreed) {
  constexpr int kStatements = 12;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> cancels{0};
  auto hang = [&] {
    ++cancels;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
  };
  auto& watcher = DeadlineWatcher::Process();
  for (int i = 0; i < 2000 && watcher.CancelsInFlight() > 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(watcher.CancelsInFlight(), 0) << "cancels of earlier tests still running";
  std::vector<std::pair<int, int>> sockets(kStatements);
  std::vector<uint64_t> ids;
  auto deadline = Clock::now() + 100ms;
  for (auto& [mine, peer] : sockets) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    mine = fds[0];
    peer = fds[1];
    auto id = watcher.Arm(deadline, 200ms, mine, hang);
    ASSERT_TRUE(id.ok()) << id.error().Message();
    ids.push_back(*id);
  }
  for (const auto& [mine, peer] : sockets) EXPECT_TRUE(SeesEnd(peer, 10000ms));
  EXPECT_EQ(watcher.CancelsInFlight(), 8);  // the others were skipped
  for (int i = 0; i < 2000 && cancels.load() < 8; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(cancels.load(), 8);
  for (uint64_t id : ids) EXPECT_EQ(watcher.Disarm(id), Expiry::kClosed);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (int i = 0; i < 1000 && watcher.CancelsInFlight() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(watcher.CancelsInFlight(), 0);
  for (const auto& [mine, peer] : sockets) {
    ::close(mine);
    ::close(peer);
  }
}

// Disarmed in time, a statement is left alone: no cancel, no shutdown, even
// when armed before others that do run out; one that ends after its cancel
// was sent reports it.
TEST(DeadlineWatcherTest, OnlyStatementsPastTheirDeadlineAreTouched) {
  auto& watcher = DeadlineWatcher::Process();
  int quick[2], slow[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, quick), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, slow), 0);
  std::atomic<int> quick_cancels{0}, slow_cancels{0};
  auto q = watcher.Arm(Clock::now() + 300ms, 10s, quick[0], [&] { ++quick_cancels; });
  auto s = watcher.Arm(Clock::now() + 50ms, 300ms, slow[0], [&] { ++slow_cancels; });
  ASSERT_TRUE(q.ok() && s.ok());
  EXPECT_EQ(watcher.Disarm(*q), Expiry::kNone);
  for (int i = 0; i < 2000 && slow_cancels.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(slow_cancels.load(), 1);
  EXPECT_EQ(watcher.Disarm(*s), Expiry::kCancelled);
  // Past the quick one's deadline and the slow one's wait for its cancel.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(quick_cancels.load(), 0);
  EXPECT_FALSE(SeesEnd(quick[1], 0ms));
  EXPECT_FALSE(SeesEnd(slow[1], 0ms));
  for (int fd : {quick[0], quick[1], slow[0], slow[1]}) ::close(fd);
}

}  // namespace
}  // namespace rowstore
