/*
 * Reads counts and sizes from /proc/self afresh on each call; the sampler takes its start values
 * before its own thread exists, and that thread then raises atomic peaks until Stop clears the
 * shared flag and joins it.
 */
#include "tests/process_usage.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace testfixtures {

int ThreadCount() {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // A row such as "VmRSS:   5120 kB" gives 5120, as stol skips the leading blanks and stops at the
  // unit.
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int MappingCount() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(maps, line)) ++n;
  return n;
}

PeakSampler::PeakSampler()
    : start_threads_(ThreadCount()),
      start_rss_(ResidentKiB()),
      peak_threads_(start_threads_),
      peak_rss_(start_rss_) {
  thread_ = std::thread([this] {
    while (running_) {
      int threads = ThreadCount() - 1;  // less the sampler's own
      long rss = ResidentKiB();
      if (threads > peak_threads_) peak_threads_ = threads;
      if (rss > peak_rss_) peak_rss_ = rss;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

void PeakSampler::Stop() {
  running_ = false;
  // After a first Stop the thread is no longer joinable, so the destructor's call does nothing.
  if (thread_.joinable()) thread_.join();
}

}  // namespace testfixtures
