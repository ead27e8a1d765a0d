// The current time, behind an interface so tests can fix it. The real clock
// is `SystemClock()`.
#pragma once

#include "pkg/timeutil/timestamp.h"

namespace timeutil {

class Clock {
 public:
  virtual ~Clock() = default;
  /// The current time.
  virtual Time Now() const = 0;
};

/// The system's real-time clock.
Clock& SystemClock();

/// A clock that reads a time the test sets.
class FixedClock : public Clock {
 public:
  explicit FixedClock(Time t) : now_(t) {}
  Time Now() const override { return now_; }
  void Set(Time t) { now_ = t; }

 private:
  Time now_;
};

}  // namespace timeutil
