// The monitor's throttle of a periodic session poll: a poll runs when more
// than the period has passed since the last one.  The clock starts when the
// monitor first reaches the check, so the first poll comes one period later.
#pragma once

#include <cstdint>

#include "platform/SysInfo.h"

namespace korvain::app {

class PollThrottle {
 public:
  static constexpr uint64_t kPeriodMs = 2000;

  // True when the poll must wait.
  bool wait() {
    const uint64_t now = platform::MonotonicMs();
    if (last_ == 0) last_ = now;
    if (now - last_ <= kPeriodMs) return true;
    last_ = now;
    return false;
  }

 private:
  uint64_t last_ = 0;  // 0: not yet reached
};

}  // namespace korvain::app
