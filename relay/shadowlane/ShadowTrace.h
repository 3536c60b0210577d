// Shadowlane's call trace: the J2534 trace's blocks (the requests sent to
// the remote VCI are traced as the pass-through library traces its own
// calls) written into files "Shadowlane_<time>.log" in the same folder, plus
// the plain log lines of the relay link and the binding.  A file is started
// by every Open when "C:\ProgramData\passThru5log" (the user's own, as the
// pass-through library's) exists, and closed by
// Close; while no file is open every write does nothing.
#pragma once

#include <cstdarg>

namespace korvain::shadowlane::trace {

constexpr const char* kFilePrefix = "Shadowlane";

// Closes the running file, if any, and starts a new one when the folder
// exists.
void Start();
void Stop();
bool On();

// One log line, formatted into at most 1023 characters, written with "\n"
// and flushed.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace korvain::shadowlane::trace
