#include "service/ServiceLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/LocalUsers.h"
#include "platform/PathGuard.h"
#include "platform/RootPath.h"
#include "platform/SysInfo.h"

namespace korvain::service {

namespace {

// Makes the log open at `fd` root's and the service group's only, through
// its descriptor: 0640 with that group (setting "ServiceGroup"), no access
// ACL.  Readable by nobody but its owner until the group is set; kept 0600
// when the group is missing or cannot be given.  False when it could not be
// closed to others.
bool KeepToTheGroup(int fd) {
  if (::fchmod(fd, 0600) != 0) return false;
  if (::fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP)
    return false;
  const gid_t group = platform::LocalUsers::ServiceGroupId();
  if (group == platform::LocalUsers::kNoGroup || ::fchown(fd, static_cast<uid_t>(-1), group) != 0)
    return true;
  return ::fchmod(fd, 0640) == 0;
}

}  // namespace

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
  int fd = ::openat(folder.fd(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ours = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    // O_NONBLOCK: a pipe at the name never holds the open.
    fd = ::openat(folder.fd(), name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    ours = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           (st.st_uid == 0 || st.st_uid == ::geteuid());
  }
  // Closed to other users (an older log too) before a line goes in.
  if (fd >= 0 && (!ours || !KeepToTheGroup(fd) || ::ftruncate(fd, 0) != 0)) {
    // A log that is not ours is refused; one of ours that failed says why.
    const int error = ours ? errno : EPERM;
    ::close(fd);
    fd = -1;
    errno = error;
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
