/*
 * Implements the marker as a file in the run folder's locks subfolder. Create opens or makes the
 * file and takes a shared, non-blocking flock that it keeps until Release. HeldByAnyone probes
 * with an exclusive lock. Publish prepares the file so that users who cannot create it themselves
 * can still open it.
 */
#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/RootPath.h"

namespace korvain::platform {

std::string NamedMutex::PathFor(const std::string& name) {
  std::string n = name;
  // Both prefixes are removed in turn, so "Global\Local\x" becomes "x". Then every slash or
  // backslash becomes '_', so the name stays one entry inside locks.
  for (const char* prefix : {"Global\\", "Local\\"}) {
    const std::string p(prefix);
    if (n.compare(0, p.size(), p) == 0) n = n.substr(p.size());
  }
  for (char& c : n)
    if (c == '/' || c == '\\') c = '_';
  return RunDir() + "/locks/" + n;
}

bool NamedMutex::Create(const std::string& name) {
  Release();
  const std::string dir = RunDir() + "/locks";
  if (!MakeDirs(dir, 0755)) return false;
  const std::string path = PathFor(name);
  // O_NOFOLLOW refuses a symbolic link at the path. Read-only access is enough for flock.
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool NamedMutex::Publish(const std::string& name) {
  const std::string dir = RunDir() + "/locks";
  if (!MakeDirs(dir, 0755)) return false;
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return false;
  const std::string base = PathFor(name).substr(dir.size() + 1);
  struct stat st;
  // An existing file is kept only when it is a regular file owned by this user. Anything else is
  // removed and made anew with O_EXCL, so the create fails if something appears at the name after
  // the unlink.
  const bool keep = ::fstatat(dirFd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  int fd = -1;
  if (!keep) {
    if (::unlinkat(dirFd, base.c_str(), 0) == 0 || errno == ENOENT)
      fd =
          ::openat(dirFd, base.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } else {
    fd = ::openat(dirFd, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }
  const int error = errno;
  ::close(dirFd);
  if (fd < 0) {
    errno = error;
    return false;
  }
  // fchmod gives 0644 whatever umask applied when the file was created.
  const bool ok = ::fchmod(fd, 0644) == 0;
  ::close(fd);
  return ok;
}

void NamedMutex::Release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

bool NamedMutex::HeldByAnyone(const std::string& name) {
  int fd = ::open(PathFor(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // An exclusive lock succeeds only while nobody holds a shared one. It is released at once, so
  // the probe never keeps the marker. A missing file counts as not held.
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (free) ::flock(fd, LOCK_UN);
  ::close(fd);
  return !free;
}

}  // namespace korvain::platform
