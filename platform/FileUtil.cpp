/*
 * Small POSIX file helpers: a case-insensitive ASCII compare, a full-write loop, whole-file
 * replacement through a temporary in the same folder and a rename, and a bounded read of regular
 * files. The path forms pass AT_FDCWD to the At forms, and each failure path saves errno across
 * its cleanup so the caller still sees the first cause.
 */
#include "platform/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace korvain::platform {

namespace {
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

int AboveStdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  // The lowest free descriptor at 3 or above takes fd's place; fd is closed whether or not that
  // worked, e.g. fd 1 becomes 3 when 3 is free.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write that takes nothing would make the loop spin, so it ends with EIO.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteFileAtomic(const std::string& path, const std::string& text, mode_t mode) {
  return WriteFileAtomicAt(AT_FDCWD, path, text, mode);
}

bool WriteFileAtomicAt(int dirFd, const std::string& name, const std::string& text, mode_t mode) {
  // A temporary name of this writer alone: two writers of one file never
  // write into the same temporary file.
  static std::atomic<unsigned> serial{0};
  // For example "a.ini.tmp.4321.0" for the first write of process 4321.
  const std::string tmp =
      name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial++);
  const int fd =
      ::openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  ::fchmod(fd, mode);
  const bool ok = WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::renameat(dirFd, tmp.c_str(), dirFd, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(dirFd, tmp.c_str(), 0);
    errno = error;
    return false;
  }
  return true;
}

bool ReadFileWhole(const std::string& path, size_t maxBytes, int extraFlags, std::string& out) {
  return ReadFileWholeAt(AT_FDCWD, path, maxBytes, extraFlags, out);
}

bool ReadFileWholeAt(int dirFd, const std::string& name, size_t maxBytes, int extraFlags,
                     std::string& out) {
  out.clear();
  // Without O_NONBLOCK, opening a FIFO with no writer would block here.
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | extraFlags);
  if (fd < 0) return false;
  const bool ok = ReadOpenFileWhole(fd, maxBytes, out);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

bool ReadOpenFileWhole(int fd, size_t maxBytes, std::string& out) {
  out.clear();
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) errno = EINVAL;
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    // A read of 0 (end of file) ends the loop with ok kept.
    if (n <= 0) break;
    // Checked before appending, so out never passes maxBytes: with 100 allowed, 80 held and 30
    // read, the call fails with EFBIG.
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      errno = EFBIG;
      ok = false;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  if (!ok) out.clear();
  return ok;
}

}  // namespace korvain::platform
