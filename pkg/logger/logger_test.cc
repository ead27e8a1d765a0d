// The console logger: its first use from many threads at once, and how it
// gives up on an output nobody reads once the process is ending.
#include "pkg/logger/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/blocked_stderr.h"

namespace logger {
namespace {

using namespace std::chrono_literals;

// Each child process starts with no logger; its 64 threads log their first
// line at the same moment. Every child ends normally with every line whole.
TEST(LoggerTest, SixtyFourThreadsLoggingTheirFirstLineAtOnce) {
  constexpr int kThreads = 64;
  std::string path = testing::TempDir() + "/first_lines.log";
  for (int run = 0; run < 10; ++run) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(3);
      std::latch go(kThreads);
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&go, i] {
          go.arrive_and_wait();
          Log().Info("first line of thread {}", i);
        });
      }
      for (auto& t : threads) t.join();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "run " << run << ": ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(path);
    std::set<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.insert(line);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads)) << "run " << run;
    EXPECT_EQ(*lines.begin(), "first line of thread 0");
  }
}

// Once the process has begun to end with standard error blocked, the first
// entry that cannot go gives up after its short wait and every later one is
// dropped at once: twenty entries take about one wait together, not twenty.
// Whether the output is full when they come, or an entry from before the
// end still holds it.
TEST(LoggerTest, EntriesAfterTheEndBeganAreDroppedAtOnceWhenNobodyReads) {
  constexpr int kEntries = 20;
  auto twenty = [] {
    for (int i = 0; i < kEntries; ++i) Log().Info("entry {} after the end began", i);
  };
  {
    SCOPED_TRACE("the output is full");
    auto run = testfixtures::TimeWithBlockedStderr(
        [] {
          Log();  // built before the timing
          StopWaitingOnOutput();
        },
        twenty);
    ASSERT_TRUE(run.error.empty()) << run.error;
    EXPECT_LT(run.elapsed, 600ms);
  }
  {
    SCOPED_TRACE("an entry from before the end holds the output");
    std::thread earlier;
    auto run = testfixtures::TimeWithBlockedStderr(
        [&] {
          std::atomic<long> tid{0};
          earlier = std::thread([&tid] {
            tid = ::gettid();
            Log().Info("written before the end began, and waiting for room");
          });
          while (tid == 0) std::this_thread::yield();
          if (!testfixtures::WaitUntilThreadPolls(tid)) throw std::runtime_error("not waiting");
          StopWaitingOnOutput();
        },
        twenty, [&] { earlier.join(); });
    ASSERT_TRUE(run.error.empty()) << run.error;
    EXPECT_LT(run.elapsed, 600ms);
  }
}

}  // namespace
}  // namespace logger
