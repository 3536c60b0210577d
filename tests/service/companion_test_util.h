// Helpers of the companion and driver-application tests.
#pragma once

#include <functional>
#include <string>

#include "TestProcess.h"

namespace korvain::test {

inline std::string StandInPath() { return BinPath("korvain-standin"); }

// Polls `cond` until it holds or `ms` have passed; its last answer.
inline bool WaitUntil(const std::function<bool()>& cond, int ms = 20000) {
  return PollUntil(cond, ms);
}

}  // namespace korvain::test
