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

// Takes the write lock on `fd`; false (errno set) when it is held elsewhere.
bool LockWhole(int fd) {
  struct flock lock = WholeFile(F_WRLCK);
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void CloseKeepErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// Opens (or makes) the owners' lock file: a regular file of this user with
// one link, mode 0600, so no other user can open it, let alone lock it.
// -1 (errno set) otherwise.
int OpenGuard(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_nlink != 1) {
    CloseKeepErrno(fd);
    errno = EPERM;
    return -1;
  }
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
    CloseKeepErrno(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool RunMark::Take(const std::string& path) {
  Release();
  const int guard = OpenGuard(path + ".lock");
  if (guard < 0) return false;
  if (!LockWhole(guard)) {
    const bool busy = errno == EAGAIN || errno == EACCES;
    CloseKeepErrno(guard);
    if (busy) errno = EEXIST;  // another program of ours runs or is marking itself
    return false;
  }
  // A program of root (when this one is not root) may hold the mark itself.
  if (HeldBy(path, ::geteuid())) {
    ::close(guard);
    errno = EEXIST;
    return false;
  }
  // Made unreadable to others and locked before anybody else may open it.
  const std::string fresh = path + "." + std::to_string(::getpid());
  ::unlink(fresh.c_str());  // a leftover of an earlier process with this id
  const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    CloseKeepErrno(guard);
    return false;
  }
  if (!LockWhole(fd) || ::fchmod(fd, 0644) != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(fresh.c_str());
    ::close(fd);
    ::close(guard);
    errno = saved;
    return false;
  }
  fd_ = fd;
  guard_ = guard;
  return true;
}

void RunMark::Release() {
  // The locks go with the descriptors: the mark first, so a program that
  // gets the owners' lock next finds the mark free.
  if (fd_ >= 0) ::close(fd_);
  if (guard_ >= 0) ::close(guard_);
  fd_ = -1;
  guard_ = -1;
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
