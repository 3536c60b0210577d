#include "service/ServiceLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/PathGuard.h"
#include "platform/RootPath.h"
#include "platform/SysInfo.h"

namespace korvain::service {

ServiceLog& ServiceLog::Instance() {
  static ServiceLog log;
  return log;
}

ServiceLog::~ServiceLog() {
  if (file_) std::fclose(file_);
}

std::string ServiceLog::DefaultPath() { return platform::MapWindowsPath(kWindowsPath); }

void ServiceLog::Open(const std::string& path) {
  std::lock_guard<std::mutex> g(lock_);
  if (file_) std::fclose(file_);
  file_ = nullptr;
  path_ = path;
  count_ = 0;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return;
  const platform::CheckedFile folder =
      platform::GuardPath(slash == 0 ? "/" : path.substr(0, slash), platform::GuardKind::kFolder);
  if (!folder.valid()) {
    if (folder.refusal().reason != platform::GuardReason::kMissing)
      std::fprintf(stderr, "service log %s not written: %s\n", path.c_str(),
                   folder.refusal().Describe().c_str());
    return;
  }
  // A new file, or the one left from before when it is a file of its own
  // (regular, the service's or root's, one name): in a sticky folder another
  // user may have put a name there first, or a link to a file of root's.
  const char* name = path.c_str() + slash + 1;
  int fd = ::openat(folder.fd(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    // O_NONBLOCK: a pipe at the name never holds the open.
    fd = ::openat(folder.fd(), name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
                    (st.st_uid != 0 && st.st_uid != ::geteuid()) || ::ftruncate(fd, 0) != 0)) {
      ::close(fd);
      fd = -1;
      errno = EPERM;
    }
  }
  if (fd < 0) {
    std::fprintf(stderr, "service log %s not written: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  if (!(file_ = ::fdopen(fd, "w"))) ::close(fd);
}

bool ServiceLog::IsOpen() {
  std::lock_guard<std::mutex> g(lock_);
  return file_ != nullptr;
}

uint32_t ServiceLog::Count() {
  std::lock_guard<std::mutex> g(lock_);
  return count_;
}

void ServiceLog::Write(const char* format, ...) {
  std::lock_guard<std::mutex> g(lock_);
  if (!file_) return;
  char message[kMaxMessage + 1];
  va_list ap;
  va_start(ap, format);
  const int wanted = std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  if (wanted < 0) message[0] = '\0';
  // vsnprintf reports the length it wanted; the text kept is what fits.
  const platform::LocalTime t = platform::Now();
  const int written = std::fprintf(file_, "[%02d:%02d:%02d:%03d] %s\n", t.hour, t.minute, t.second,
                                   t.millisecond, message);
  std::fflush(file_);
  if (written > 0) count_ += static_cast<uint32_t>(written);
  if (count_ > kEmptyAbove) {
    // Emptied in place: the file opened, not whatever its name holds now.
    if (::ftruncate(::fileno(file_), 0) == 0) std::rewind(file_);
    count_ = 0;
  }
}

}  // namespace korvain::service
