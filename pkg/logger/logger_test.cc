// The console logger's first use from many threads at once.
#include "pkg/logger/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace logger {
namespace {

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

}  // namespace
}  // namespace logger
