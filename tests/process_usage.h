// What /proc/self tells of this process's use of threads and memory, and a
// sampler of their peaks while a load runs.
//
//   testfixtures::PeakSampler peak;   // samples every 10 ms from now on
//   ... run the load ...
//   peak.Stop();
//   EXPECT_LT(peak.RssKiB() - peak.StartRssKiB(), 8 * 1024);
#pragma once

#include <atomic>
#include <thread>

namespace testfixtures {

/// The live threads of this process.
int ThreadCount();
/// The resident memory of this process, in KiB (VmRSS).
long ResidentKiB();
/// The memory mappings of this process (lines of /proc/self/maps).
int MappingCount();

/// Samples threads and resident memory on a thread of its own from its
/// making until `Stop` (or its end); the sampler's own thread is not counted.
class PeakSampler {
 public:
  PeakSampler();
  ~PeakSampler() { Stop(); }
  PeakSampler(const PeakSampler&) = delete;
  PeakSampler& operator=(const PeakSampler&) = delete;

  void Stop();
  int StartThreads() const { return start_threads_; }
  long StartRssKiB() const { return start_rss_; }
  int PeakThreads() const { return peak_threads_; }
  long PeakRssKiB() const { return peak_rss_; }

 private:
  int start_threads_;
  long start_rss_;
  std::atomic<int> peak_threads_;
  std::atomic<long> peak_rss_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace testfixtures
