// The trace file writer: one file at a time in the trace folder, named from
// the local time at its creation, replaced by a new one once 10,000,000
// characters have been written to it.  Every write is serialised by the
// writer's own lock, so blocks from different threads never mix inside a
// line and nothing is written to a file that is being closed.
//
// Files are created mode 0600 (they hold message bytes) in the folder held
// open since the start (platform/UserFolder.h, OpenOwnFileAt), never over an
// existing file or through a link at the name: when the name of the current
// millisecond is taken, the next millisecond's name is used.  Text is
// written as on the system the trace format comes from: every "\n" becomes
// CR LF in the file; the character count is that of the text before this
// translation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/PathGuard.h"
#include "platform/SysInfo.h"

namespace korvain::passthru::trace {

class TraceWriter {
 public:
  static constexpr size_t kRotateCharacters = 10000000;
  static constexpr size_t kMaxRawLine = 1023;

  // Files are named "<namePrefix>_%4d_%02d_%02d_%02d_%02d_%02d_%03d.log"
  // (FileNameAt).
  explicit TraceWriter(std::string namePrefix);
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // Turns the trace on when `folder` (a checked folder held open, such as
  // platform::OpenUserWindowsFolder gives) is valid and a file can be
  // created in it; the file starts with "Executable Path:
  // <executablePath>\n\n".  The writer keeps the folder for the files that
  // follow while the trace is on, and lets it go when it goes off (Stop, or
  // no file could be made).  A running trace is closed first.
  bool Start(platform::CheckedFile folder, const std::string& executablePath);
  // Closes the file and lets the folder go.
  void Stop();

  // One relaxed load: the only cost of a traced call while the trace is off.
  bool On() const { return on_.load(std::memory_order_relaxed); }

  // Writes `text`; with `finish` the call is finished too: the file is
  // flushed and replaced when the count has reached the rotation limit.
  void Write(const std::string& text, bool finish);
  // Writes a line as it is (no prefix), cut to 1023 characters, and flushes.
  void WriteRaw(const std::string& text);

  std::string CurrentPath() const;
  // The name of a file made at the local time `t`.
  std::string FileNameAt(const platform::LocalTime& t) const;
  // Characters written to the current file.
  size_t Count() const;
  // For tests: a smaller rotation limit.
  void SetRotateLimit(size_t characters);

 private:
  bool OpenFileLocked();
  void CloseLocked();
  void PutLocked(const char* p, size_t n);
  void FinishLocked();

  const std::string prefix_;
  mutable std::mutex m_;
  std::atomic<bool> on_{false};
  platform::CheckedFile folder_;
  std::string path_;
  std::FILE* file_ = nullptr;
  size_t count_ = 0;
  size_t limit_ = kRotateCharacters;
};

}  // namespace korvain::passthru::trace
