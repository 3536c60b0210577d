#include "platform/FileUtil.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

namespace korvain::platform {

namespace {
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

int AboveStdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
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
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | extraFlags);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) errno = EINVAL;
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      errno = EFBIG;
      ok = false;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (!ok) out.clear();
  return ok;
}

CappedCopy CopyFileCapped(int from, int dirFd, const std::string& name, uint64_t cap,
                          const std::function<bool()>& stop) {
  constexpr size_t kChunk = 256 * 1024;
  struct stat st;
  if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) return CappedCopy::kUnreadable;
  struct statfs where;
  if (::fstatfs(from, &where) != 0 || where.f_type == FUSE_SUPER_MAGIC)
    return CappedCopy::kUnreadable;
  if (static_cast<uint64_t>(st.st_size) > cap) return CappedCopy::kTooLarge;
  ::unlinkat(dirFd, name.c_str(), 0);
  const int out =
      ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return CappedCopy::kNotStored;
  std::vector<char> buffer(kChunk);
  uint64_t offset = 0;
  CappedCopy result = CappedCopy::kCopied;
  while (result == CappedCopy::kCopied) {
    if (stop && stop()) {
      result = CappedCopy::kStopped;
      break;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), cap + 1 - offset));
    const ssize_t n = ::pread(from, buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = CappedCopy::kUnreadable;
    if (n <= 0) break;
    offset += static_cast<uint64_t>(n);
    if (offset > cap)
      result = CappedCopy::kTooLarge;  // it grew since it was looked at
    else if (!WriteAll(out, buffer.data(), static_cast<size_t>(n)))
      result = CappedCopy::kNotStored;
  }
  if (result == CappedCopy::kCopied && ::fsync(out) != 0) result = CappedCopy::kNotStored;
  if (::close(out) != 0 && result == CappedCopy::kCopied) result = CappedCopy::kNotStored;
  if (result != CappedCopy::kCopied) ::unlinkat(dirFd, name.c_str(), 0);
  return result;
}

}  // namespace korvain::platform
