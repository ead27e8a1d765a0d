#include "pkg/timeutil/clock.h"

#include <chrono>

namespace timeutil {
namespace {

class RealClock : public Clock {
 public:
  Time Now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace timeutil
