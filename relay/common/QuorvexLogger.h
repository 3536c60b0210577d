// The relay libraries' log file: one process-wide log object per library.
//
// Each line is "[hh:mm:ss.mmm|TTTT]  <operation padded to 33>  <message>".
// The folder "C:\ProgramData\Quorvex" is the user's own (in the user's state
// folder, platform/UserFolder.h), so each user's processes log where that
// user may write.  It is never created here; without it a library runs
// without a log.  Each file is made new (mode 0600) in that folder held
// open as the user's own, never through a link at its name.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace korvain::relay {

class QuorvexLogger {
 public:
  ~QuorvexLogger();
  QuorvexLogger(const QuorvexLogger&) = delete;
  QuorvexLogger& operator=(const QuorvexLogger&) = delete;

  // Creates a log object and a new file "<folder>/<prefix>YYYY_MM_DD_hh_mm_ss_mmm.log";
  // the object is returned even when the file did not open (isOpen() false).
  static std::shared_ptr<QuorvexLogger> Create(const char* prefix);
  // Opens a new file and installs it; installs none when it cannot be opened.
  static void OpenNew(const char* prefix);
  // Makes `log` the process-wide log.  The previous one is destroyed (its file
  // closed) once no write uses it any more.
  static void Install(std::shared_ptr<QuorvexLogger> log);
  // Writes one line to the installed log; nothing when none is installed.
  static void Write(const char* operation, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  // Path of the installed log's file, empty when none.
  static std::string CurrentPath();

  // The log folder as a local path; empty for a user without folders.
  static std::string Folder();

  bool isOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

 private:
  QuorvexLogger() = default;
  void WriteLine(const char* operation, const char* message);

  char timePrefix_[32] = {};
  int64_t created100ns_ = 0;
  std::mutex mutex_;
  FILE* file_ = nullptr;
  std::string path_;
};

}  // namespace korvain::relay
