/*
 * Routes the trace calls to the writer held in one atomic pointer. Install also points the J2534
 * trace code at it. Every other call reads the pointer once and does nothing when it is null.
 */
#include "relay/shadowlane/ShadowTrace.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "passthru/trace/PassThruTrace.h"
#include "platform/RootPath.h"
#include "platform/UserFolder.h"

namespace korvain::shadowlane::trace {

namespace {

// A plain pointer, never destroyed: still there for a teardown at exit.
std::atomic<passthru::trace::TraceWriter*> installed{nullptr};

}  // namespace

void Install(passthru::trace::TraceWriter* writer) {
  installed.store(writer);
  passthru::trace::UseWriter(writer);
}

void Start() {
  passthru::trace::TraceWriter* writer = installed.load();
  if (!writer) return;
  // A failure to open the folder or start the file leaves the trace off, without an error for the
  // caller.
  try {
    writer->Start(platform::OpenUserWindowsFolder(passthru::trace::kTraceFolder, false),
                  platform::ExecutablePath());
  } catch (...) {
    // No trace; nothing else changes.
  }
}

void Stop() {
  if (passthru::trace::TraceWriter* writer = installed.load()) writer->Stop();
}

bool On() {
  passthru::trace::TraceWriter* writer = installed.load();
  return writer && writer->On();
}

void Log(const char* format, ...) {
  passthru::trace::TraceWriter* writer = installed.load();
  // Formatting is skipped entirely while no file is open.
  if (!writer || !writer->On()) return;
  char line[1024];
  va_list ap;
  va_start(ap, format);
  // A longer line is cut to the 1023 characters that fit the buffer.
  std::vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
  try {
    // The final argument asks for a flush; a failed write is dropped.
    writer->Write(std::string(line) + "\n", true);
  } catch (...) {
  }
}

}  // namespace korvain::shadowlane::trace
