// Shadowlane's call trace: the J2534 trace's blocks (the requests sent to
// the remote VCI are traced as the pass-through library traces its own
// calls) written into files "Shadowlane_<time>.log" in the same folder, plus
// the plain log lines of the relay link and the binding.  A file is started
// by every Open when "C:\ProgramData\passThru5log" (the user's own, as the
// pass-through library's) exists, and closed by
// Close; while no file is open every write does nothing.
//
// The writer is the library object's own (ShadowlaneImpl), installed for the
// object's whole life: the object goes in the library's destructor
// function, which at exit runs after the library's static objects are gone,
// and the trace must outlive every call of its teardown.
#pragma once

#include <cstdarg>

#include "passthru/trace/TraceWriter.h"

namespace korvain::shadowlane::trace {

constexpr const char* kFilePrefix = "Shadowlane";

// Sends this library's trace, its lines and the blocks of its copy of the
// J2534 trace code, to `writer` (nullptr: nowhere, every call does nothing).
// The writer must stay until it is replaced.
void Install(passthru::trace::TraceWriter* writer);

// Closes the running file, if any, and starts a new one when the folder
// exists.
void Start();
void Stop();
bool On();

// One log line, formatted into at most 1023 characters, written with "\n"
// and flushed.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace korvain::shadowlane::trace
