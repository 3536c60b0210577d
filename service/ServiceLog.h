// The service's log file.
//
// One file for the process, "C:\Program Files (x86)\Korvain Serial\service.log"
// under the root, emptied when the service starts and again whenever it has
// grown past 1 MiB.  Each line is "[hh:mm:ss:mmm] message\n"; a message is
// cut to 1023 characters.  Callable from every thread.
//
// It names the users who asked the service for changes, what and why: it
// is root's and the service group's only (0640, the group of the setting
// "ServiceGroup"; 0600 where that group is missing or cannot be given).
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace korvain::service {

class ServiceLog {
 public:
  static constexpr size_t kMaxMessage = 1023;
  static constexpr uint32_t kEmptyAbove = 1048576;
  static constexpr const char* kWindowsPath =
      "C:\\Program Files (x86)\\Korvain Serial\\service.log";

  // The process's one log (opened by the service's entry with Open()).
  static ServiceLog& Instance();

  ServiceLog() = default;
  ~ServiceLog();
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

  // Opens `path` for writing, emptying it.  The folder is not created; when
  // the file cannot be opened the log stays closed for good.  The folder is
  // reached by the guard's walk (PathGuard.h) and the file made in its
  // descriptor, or a file left there emptied only when it is regular, the
  // service's or root's, with one name, never through a link: otherwise, and
  // for a folder that another user could change, the log is refused (said on
  // standard error), so the service never empties or writes a file another
  // user pointed it at.  Emptied again, it is the same file, cut to nothing.
  // Its mode, group and ACL are set through its descriptor before it is
  // emptied (see above), a log left from before brought to them too; a log
  // that cannot be closed to other users stays closed.
  void Open(const std::string& path);
  // The default place under the root.
  static std::string DefaultPath();

  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));

  bool IsOpen();
  uint32_t Count();

 private:
  std::mutex lock_;
  std::string path_;
  FILE* file_ = nullptr;
  uint32_t count_ = 0;
};

}  // namespace korvain::service

#define SERVICE_LOG(...) ::korvain::service::ServiceLog::Instance().Write(__VA_ARGS__)
