#include "platform/RunMark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvain::platform {

namespace {

// The whole file, for F_OFD_* (l_pid must be 0).
struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  lock.l_pid = 0;
  return lock;
}

// Whether a write lock is held on the open file `fd` (by any other open
// file description, also one of this process).
bool WriteLocked(int fd) {
  struct flock probe = WholeFile(F_RDLCK);
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

}  // namespace

bool RunMark::Take(const std::string& path) {
  Release();
  if (HeldBy(path, ::geteuid())) {
    errno = EEXIST;
    return false;
  }
  const std::string fresh = path + "." + std::to_string(::getpid());
  ::unlink(fresh.c_str());  // a leftover of an earlier process with this id
  const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct flock lock = WholeFile(F_WRLCK);
  if (::fchmod(fd, 0644) != 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0 ||
      ::rename(fresh.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(fresh.c_str());
    ::close(fd);
    errno = saved;
    return false;
  }
  fd_ = fd;
  return true;
}

void RunMark::Release() {
  if (fd_ < 0) return;
  ::close(fd_);  // the lock goes with the descriptor
  fd_ = -1;
}

bool RunMark::HeldBy(const std::string& path, uid_t owner) {
  // O_NONBLOCK: a pipe put at the name never blocks the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool held = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    (st.st_uid == owner || st.st_uid == 0) && WriteLocked(fd);
  ::close(fd);
  return held;
}

}  // namespace korvain::platform
