// The process's thread count and its peak while a piece of work runs.
//
//   testfixtures::ThreadPeak peak;   // samples every 2 ms from its own thread
//   RunFanOut();
//   EXPECT_LE(peak.Stop(), peak.start() + 8);
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace testfixtures {

/// The threads of this process now ("Threads:" of /proc/self/status).
inline int ThreadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

class ThreadPeak {
 public:
  ThreadPeak() : start_(ThreadCount() + 1), peak_(start_) {
    sampler_ = std::thread([this] {
      while (!stop_) {
        int n = ThreadCount();
        int seen = peak_.load();
        while (n > seen && !peak_.compare_exchange_weak(seen, n)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~ThreadPeak() { Stop(); }
  ThreadPeak(const ThreadPeak&) = delete;
  ThreadPeak& operator=(const ThreadPeak&) = delete;

  /// The count when sampling began, the sampler included.
  int start() const { return start_; }
  /// Ends the sampling; the highest count seen, the sampler included.
  int Stop() {
    stop_ = true;
    if (sampler_.joinable()) sampler_.join();
    return peak_.load();
  }

 private:
  int start_;
  std::atomic<int> peak_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

}  // namespace testfixtures
