/*
 * Serves the system time through one shared `Clock`.
 */
#include "pkg/timeutil/clock.h"

#include <chrono>

namespace timeutil {
namespace {

class RealClock : public Clock {
 public:
  Time Now() const override { return Utc::now(); }
};

}  // namespace

Clock& SystemClock() {
  // Built on first call, once even if threads race.
  static RealClock clock;
  return clock;
}

}  // namespace timeutil
