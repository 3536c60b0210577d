// Helpers of the companion and driver-application tests.
#pragma once

#include <functional>
#include <string>

#include "TestProcess.h"

namespace korvain::test {

inline std::string StandInPath() { return BinPath("korvain-standin"); }

}  // namespace korvain::test
