#include "relay/shadowlane/ShadowTrace.h"

#include <cstdio>
#include <string>

#include "passthru/trace/PassThruTrace.h"
#include "platform/RootPath.h"
#include "platform/UserFolder.h"

namespace korvain::shadowlane::trace {

namespace {

// This library's own writer; the trace blocks of its copy of the J2534
// trace code go to it.
passthru::trace::TraceWriter& Writer() {
  static passthru::trace::TraceWriter writer(kFilePrefix);
  return writer;
}

}  // namespace

void Start() {
  try {
    passthru::trace::UseWriter(&Writer());
    Writer().Start(platform::OpenUserWindowsFolder(passthru::trace::kTraceFolder, false),
                   platform::ExecutablePath());
  } catch (...) {
    // No trace; nothing else changes.
  }
}

void Stop() { Writer().Stop(); }

bool On() { return Writer().On(); }

void Log(const char* format, ...) {
  if (!Writer().On()) return;
  char line[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
  try {
    Writer().Write(std::string(line) + "\n", true);
  } catch (...) {
  }
}

}  // namespace korvain::shadowlane::trace
