// The worker pool: every task runs once on at most the pool's threads plus
// the caller, nested batches finish on the smallest pools, and a worker that
// cannot be started or a task that throws is the call's error, not the end of
// the process.
#include "pkg/workpool/workpool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace workpool {
namespace {

using namespace std::chrono_literals;

TEST(WorkPoolTest, EveryTaskRunsOnceOnBoundedThreads) {
  struct Case {
    size_t size, n;
  } cases[] = {{1, 0}, {1, 1}, {1, 50}, {2, 50}, {8, 3}, {8, 200}, {32, 500}};
  for (const auto& c : cases) {
    Pool pool({.size = c.size});
    std::vector<std::atomic<int>> runs(c.n);
    std::mutex mu;
    std::set<std::thread::id> seen;
    auto st = pool.Run(c.n, [&](size_t i) {
      runs[i]++;
      std::this_thread::sleep_for(100us);
      std::lock_guard lock(mu);
      seen.insert(std::this_thread::get_id());
    });
    ASSERT_TRUE(st.ok()) << st.error().Message();
    for (size_t i = 0; i < c.n; ++i) EXPECT_EQ(runs[i], 1) << "size " << c.size << " task " << i;
    EXPECT_LE(seen.size(), c.size + 1) << "size " << c.size << " n " << c.n;  // workers + caller
    EXPECT_LE(pool.threads(), c.size);
  }
}

// Regions, then items inside each region, then one more level, on pools
// smaller than any level: the waiting callers never hold the batch up.
TEST(WorkPoolTest, NestedBatchesFinishOnSmallPools) {
  for (size_t size : {1, 2, 3}) {
    auto pool = std::make_shared<Pool>(Options{.size = size});
    auto done = std::make_shared<std::promise<int>>();
    auto finished = done->get_future();
    std::thread([pool, done] {
      std::atomic<int> leaves{0};
      auto st = pool->Run(23, [&](size_t) {
        auto inner = pool->Run(10, [&](size_t) {
          auto leaf = pool->Run(3, [&](size_t) {
            std::this_thread::sleep_for(50us);
            leaves++;
          });
          if (!leaf.ok()) leaves = -100000;
        });
        if (!inner.ok()) leaves = -100000;
      });
      done->set_value(st.ok() ? leaves.load() : -1);
    }).detach();
    ASSERT_EQ(finished.wait_for(60s), std::future_status::ready) << "deadlock, size " << size;
    EXPECT_EQ(finished.get(), 23 * 10 * 3) << "size " << size;
    EXPECT_LE(pool->threads(), size);
  }
}

TEST(WorkPoolTest, AThrowingTaskIsTheCallsError) {
  Pool pool({.size = 4});
  std::atomic<int> ran{0};
  auto st = pool.Run(20, [&](size_t i) {
    ran++;
    if (i == 7) throw std::runtime_error("seven");
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "a task of the fan-out failed: seven");
  EXPECT_EQ(ran, 20);  // the others still ran
  // The pool stays usable.
  EXPECT_TRUE(pool.Run(5, [](size_t) {}).ok());
}

TEST(WorkPoolTest, AWorkerThatCannotStartIsTheCallsError) {
  std::atomic<int> starts{0};
  Pool pool({.size = 4, .starter = [&](std::function<void()>) -> std::thread {
               if (++starts > 2) throw std::system_error(EAGAIN, std::generic_category());
               return std::thread([] {});  // a worker that ends at once
             }});
  std::atomic<int> ran{0};
  auto st = pool.Run(10, [&](size_t) { ran++; });
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().Message().find("could not start a worker thread: "), std::string::npos)
      << st.error().Message();
  EXPECT_EQ(ran, 0);
}

// The last reference to a pool may go inside one of its tasks on a worker
// (a task that frees what owns the pool). The pool goes at once; every
// worker still ends, none touching the freed pool.
TEST(WorkPoolTest, APoolReleasedFromItsOwnTaskEndsItsWorkers) {
  for (size_t size : {1, 4}) {
    auto started = std::make_shared<std::atomic<int>>(0);
    auto ended = std::make_shared<std::atomic<int>>(0);
    auto owner = std::make_shared<Pool>(
        Options{.size = size, .starter = [started, ended](std::function<void()> body) {
                  ++*started;
                  return std::thread([ended, body = std::move(body)] {
                    body();
                    ++*ended;
                  });
                }});
    Pool* pool = owner.get();
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> released{false};
    std::atomic<int> ran{0};
    // The caller's own tasks wait until a worker has dropped the pool, so one
    // of the tasks surely runs on a worker.
    auto st = pool->Run(size + 1, [&](size_t) {
      ran++;
      if (std::this_thread::get_id() != caller && !released.exchange(true)) {
        owner.reset();
        return;
      }
      auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!released && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
    });
    ASSERT_TRUE(st.ok()) << st.error().Message();
    EXPECT_TRUE(released) << "size " << size;
    EXPECT_EQ(ran, static_cast<int>(size + 1)) << "size " << size;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (*ended < *started && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(*started, 1) << "size " << size;
    EXPECT_EQ(*ended, *started) << "size " << size;
  }
}

// The releasing task's worker may not wait for the other workers: one of
// them is busy with a task that waits for the releasing task to end, so a
// join there would hold both for ever and the caller's `Run` never returns.
TEST(WorkPoolTest, APoolReleasedWhileAnotherWorkerWaitsForThatTaskStillEnds) {
  constexpr size_t kSize = 2;
  // Bounded waits, so that a fault shows as a failed expectation, not a hung
  // test; the waits end within microseconds when the pool is right.
  const auto kPatience = 20s;
  auto owner = std::make_shared<Pool>(Options{.size = kSize});
  Pool* pool = owner.get();
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> releasing_claimed{false};
  std::atomic<bool> releasing_ended{false};
  std::atomic<bool> other_worker_busy{false};
  std::atomic<int> gave_up{0};
  auto wait_for = [&](const std::atomic<bool>& flag) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!flag) {
      if (std::chrono::steady_clock::now() >= deadline) {
        gave_up++;
        return;
      }
      std::this_thread::sleep_for(100us);
    }
  };
  std::atomic<int> ran{0};
  // Three tasks, three threads (the caller and two workers): none ends
  // before the releasing one has, so each thread holds one of them.
  auto st = pool->Run(kSize + 1, [&](size_t) {
    ran++;
    const auto me = std::this_thread::get_id();
    if (me != caller && !releasing_claimed.exchange(true)) {
      // The releasing task: it drops the pool only once the other worker is
      // inside its waiting task.
      wait_for(other_worker_busy);
      owner.reset();
      releasing_ended = true;
      return;
    }
    if (me != caller) other_worker_busy = true;
    wait_for(releasing_ended);
  });
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(ran, static_cast<int>(kSize + 1));
  EXPECT_TRUE(other_worker_busy);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(gave_up, 0) << "a task waited out its patience: the released pool held a worker";
}

size_t VmSizeBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
  }
  return 0;
}

// The real thing: under an address-space limit no thread stack can be
// mapped, std::thread throws, and the child process still ends normally.
TEST(WorkPoolTest, ThreadCreationFailingUnderAnAddressSpaceLimitIsAnError) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // More workers than the stacks glibc keeps cached from earlier threads.
    Pool pool({.size = 64});
    size_t vm = VmSizeBytes();
    rlimit lim{vm + (1 << 20), vm + (1 << 20)};
    if (vm == 0 || setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
    std::atomic<int> ran{0};
    auto st = pool.Run(100, [&](size_t) { ran++; });
    if (st.ok()) _exit(4);
    if (st.error().Message().find("could not start a worker thread") != 0) _exit(5);
    _exit(ran == 0 ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WorkPoolTest, ConfigureReplacesTheSharedPool) {
  Configure({.size = 3});
  std::vector<size_t> items(40);
  for (size_t i = 0; i < items.size(); ++i) items[i] = i;
  std::vector<std::atomic<int>> runs(items.size());
  auto st = ForEach(items, [&](size_t i) { runs[i]++; });
  ASSERT_TRUE(st.ok());
  for (const auto& r : runs) EXPECT_EQ(r, 1);
  EXPECT_EQ(Shared()->options().size, 3u);
  EXPECT_LE(Shared()->threads(), 3u);
  Configure({});
  EXPECT_EQ(Shared()->options().size, 32u);
}

}  // namespace
}  // namespace workpool
