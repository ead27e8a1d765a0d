// Runs code in a child process whose standard error is a pipe filled to the
// brim that nobody reads, and times one part of it.
//
// The child is a fork of the test: `prepare` runs first (build the logger,
// start a thread that blocks on the output, begin to end ...), then only
// `timed` is timed, so a bound on the result never spans the set-up.
//
//   auto run = testfixtures::TimeWithBlockedStderr(
//       [] { logger::Log(); logger::StopWaitingOnOutput(); },
//       [] { for (int i = 0; i < 20; ++i) logger::Log().Info("entry {}", i); });
//   ASSERT_TRUE(run.error.empty()) << run.error;
//   EXPECT_LT(run.elapsed, 600ms);
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace testfixtures {

struct BlockedStderrRun {
  std::string error;                     ///< "" when the child ran both parts and ended normally
  std::chrono::milliseconds elapsed{0};  ///< how long `timed` took
};

/// Runs `prepare`, then `timed`, in a child whose standard error is a full
/// pipe; `finish` runs after the timing (join threads). A child that has not
/// ended after `hang_limit` is killed and reported; that limit is a hang
/// check, not a measure.
BlockedStderrRun TimeWithBlockedStderr(
    const std::function<void()>& prepare, const std::function<void()>& timed,
    const std::function<void()>& finish = [] {},
    std::chrono::seconds hang_limit = std::chrono::seconds(60));

/// Waits until thread `tid` of this process is blocked in poll(2) (as a
/// write that waits for room is), at most `limit`; whether it was seen so.
bool WaitUntilThreadPolls(long tid, std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace testfixtures
