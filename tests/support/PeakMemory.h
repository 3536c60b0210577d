// Peak resident memory of this process, for tests that bound what one
// exchange makes the process hold: reset the peak first, so an earlier and
// higher one does not hide what comes.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace korvain::test {

// A line "<field>: N kB" of /proc/self/status, in KiB.
inline long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return 0;
}

// Peak resident memory of this process, in KiB (VmHWM).
inline long PeakResidentKiB() { return StatusKiB("VmHWM"); }

// Starts a new peak: the peak becomes what is resident now (an earlier,
// higher peak no longer hides what comes).  Returns what is resident now
// (VmRSS, KiB), or -1 when the peak cannot be reset.
inline long ResetPeakResident() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.close();
  if (!out) return -1;
  return StatusKiB("VmRSS");
}

}  // namespace korvain::test
