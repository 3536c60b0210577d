/*
 * Backs each named area with a file under RunDir()/shm, mapped MAP_SHARED. Create() runs
 * MakeFolders(), removes any leftover, creates the file exclusively with mode 0600, then sizes it
 * and sets its group and final mode on that descriptor. OpenOrCreate() opens an existing file or
 * makes one and grows it to `size`. Open() maps an existing file of at least `size` bytes. Every
 * path checks the open file before mapping and closes the descriptor afterwards; the mapping lives
 * until the destructor unmaps it.
 */
#include "platform/SharedArea.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/PathGuard.h"
#include "platform/RootPath.h"
#include "platform/Settings.h"

namespace korvain::platform {

namespace {

// Only one leading "Global\" or "Local\" is dropped, and separators become '_'. "Global\a/b" gives
// "a_b", a single entry name with no '/'.
std::string BaseName(const std::string& name) {
  std::string n = name;
  const std::string global = "Global\\";
  const std::string local = "Local\\";
  if (n.compare(0, global.size(), global) == 0)
    n = n.substr(global.size());
  else if (n.compare(0, local.size(), local) == 0)
    n = n.substr(local.size());
  for (char& c : n)
    if (c == '/' || c == '\\') c = '_';
  return n;
}

std::string AreaDir() { return RunDir() + "/shm"; }

// Either mode lets every user read the area; only Group adds group write.
mode_t ModeFor(SharedArea::Writers writers) {
  return writers == SharedArea::Writers::OwnerOnly ? 0644 : 0664;
}

// Returns null on failure, with errno left from mmap.
uint8_t* MapFd(int fd, size_t size, bool writable) {
  void* p =
      ::mmap(nullptr, size, writable ? (PROT_READ | PROT_WRITE) : PROT_READ, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

void CloseKeepErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// An open area file that may be used: a regular file with a single link
// (no hard link to some other file), of a trusted owner, at least `size`
// bytes unless `anySize`.
bool UsableArea(int fd, size_t size, bool anySize) {
  struct stat st;
  // EPERM covers a non-regular file, a file with extra hard links, or an untrusted owner. EINVAL
  // covers a file smaller than asked.
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !SharedArea::TrustedOwner(st.st_uid)) {
    errno = EPERM;
    return false;
  }
  // OpenOrCreate() passes anySize because it grows a short file afterwards.
  if (!anySize && static_cast<size_t>(st.st_size) < size) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// Opens a folder of the areas (`path` in the folder open at `dirFd`), which
// must be the caller's own, and gives it mode 0755 on its descriptor.  -1
// (errno set) otherwise.
int OwnFolder(const std::string& path, int dirFd = AT_FDCWD) {
  // O_NOFOLLOW makes a symbolic link at `path` fail to open. The owner check and fchmod act on the
  // opened folder itself.
  const int fd = ::openat(dirFd, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    CloseKeepErrno(fd);
    errno = EPERM;
    return -1;
  }
  if ((st.st_mode & 07777) != 0755 && ::fchmod(fd, 0755) != 0) {
    CloseKeepErrno(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string SharedArea::PathFor(const std::string& name) {
  return AreaDir() + "/" + BaseName(name);
}

uid_t SharedArea::ServiceUid() {
  const std::string user = Settings::Get("ServiceUser", "root");
  if (user.empty()) return static_cast<uid_t>(-1);
  char* end = nullptr;
  // Digits alone are taken as a uid, so "1001" gives 1001. Anything else, such as "12x" or "svc",
  // is looked up as a user name; an unknown name gives -1.
  const unsigned long n = std::strtoul(user.c_str(), &end, 10);
  if (end != user.c_str() && *end == 0) return static_cast<uid_t>(n);
  passwd pw{}, *found = nullptr;
  char buf[4096];
  if (::getpwnam_r(user.c_str(), &pw, buf, sizeof buf, &found) == 0 && found) return pw.pw_uid;
  return static_cast<uid_t>(-1);
}

bool SharedArea::TrustedOwner(uid_t uid) {
  return uid == 0 || uid == ::geteuid() || uid == ServiceUid();
}

SharedArea::~SharedArea() {
  // No descriptor is kept, so unmapping is the only cleanup.
  if (data_) ::munmap(data_, size_);
}

bool SharedArea::MakeFolders() {
  // The folder above the run-time folder passes the guard (PathGuard.h), so
  // only root or the caller can change the path up to it (the root is made
  // when missing, below folders that passed).  Then the run-time folder is
  // made or opened by its name there (whoever may write it could replace
  // "shm"), and "shm" in it.
  const std::string run = RunDir();
  // "/run/korvain" gives the parent "/run" and the name "korvain", while "/korvain" gives the
  // parent "/". A name with no '/' or ending in '/' is refused with EINVAL.
  const size_t slash = run.rfind('/');
  if (slash == std::string::npos || slash + 1 >= run.size()) {
    errno = EINVAL;
    return false;
  }
  const std::string parent = slash == 0 ? "/" : run.substr(0, slash);
  CheckedFile above = GuardPath(parent, GuardKind::kFolder);
  if (!above.valid() && above.refusal().reason == GuardReason::kMissing && MakeDirs(parent, 0755))
    above = GuardPath(parent, GuardKind::kFolder);
  if (!above.valid()) {
    errno = EPERM;
    return false;
  }
  const std::string runName = run.substr(slash + 1);
  // EEXIST is accepted because OwnFolder() then checks who owns the folder. Working relative to
  // above.fd() keeps it inside the folder that passed the guard.
  if (::mkdirat(above.fd(), runName.c_str(), 0755) != 0 && errno != EEXIST) return false;
  const int runFd = OwnFolder(runName, above.fd());
  if (runFd < 0) return false;
  // When mkdirat fails for another reason, shmFd becomes -1 and keeps mkdirat's errno.
  const int shmFd =
      ::mkdirat(runFd, "shm", 0755) != 0 && errno != EEXIST ? -1 : OwnFolder("shm", runFd);
  CloseKeepErrno(runFd);
  if (shmFd < 0) return false;
  ::close(shmFd);
  return true;
}

std::unique_ptr<SharedArea> SharedArea::Create(const std::string& name, size_t size,
                                               Writers writers, gid_t group) {
  if (size == 0) {
    errno = EINVAL;
    return nullptr;
  }
  if (!MakeFolders()) return nullptr;
  const int dirFd = OwnFolder(AreaDir());
  if (dirFd < 0) return nullptr;
  const std::string base = BaseName(name);
  int fd = -1;
  // A leftover is removed first so that O_EXCL can create the file anew. An unlink failure other
  // than ENOENT leaves fd at -1 and returns null.
  if (::unlinkat(dirFd, base.c_str(), 0) == 0 || errno == ENOENT)
    fd = ::openat(dirFd, base.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  CloseKeepErrno(dirFd);
  if (fd < 0) return nullptr;
  struct stat st;
  // The fresh file is empty, so ftruncate gives `size` zero bytes.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  // A uid of -1 leaves the owner unchanged and sets only the group.
  if (ok && group != kNoGroup) ok = ::fchown(fd, static_cast<uid_t>(-1), group) == 0;
  ok = ok && ::fchmod(fd, ModeFor(writers)) == 0;
  uint8_t* p = ok ? MapFd(fd, size, true) : nullptr;
  CloseKeepErrno(fd);
  if (!p) return nullptr;
  return std::unique_ptr<SharedArea>(new SharedArea(p, size, true, true));
}

std::unique_ptr<SharedArea> SharedArea::OpenOrCreate(const std::string& name, size_t size,
                                                     Writers writers) {
  if (size == 0) return nullptr;
  if (!MakeDirs(AreaDir(), 0755)) return nullptr;
  const std::string path = PathFor(name);
  bool created = false;
  // An existing file keeps its mode. Only a file this call creates gets ModeFor(writers).
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      // Another process created the file between the two opens, so the open retries without
      // O_CREAT.
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);  // lost a race
      if (fd < 0) return nullptr;
    } else {
      created = true;
    }
  }
  if (!UsableArea(fd, size, true) || (created && ::fchmod(fd, ModeFor(writers)) != 0)) {
    CloseKeepErrno(fd);
    return nullptr;
  }
  struct stat st;
  // A file shorter than `size` is grown with zeros; a longer one is left as it is.
  if (::fstat(fd, &st) != 0 ||
      (static_cast<size_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    CloseKeepErrno(fd);
    return nullptr;
  }
  uint8_t* p = MapFd(fd, size, true);
  CloseKeepErrno(fd);
  if (!p) return nullptr;
  return std::unique_ptr<SharedArea>(new SharedArea(p, size, true, created));
}

std::unique_ptr<SharedArea> SharedArea::Open(const std::string& name, size_t size, Access access) {
  if (size == 0) return nullptr;
  const bool writable = access == Access::ReadWrite;
  int fd = ::open(PathFor(name).c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  // Here the file must already hold `size` bytes, because Open() never resizes it.
  if (!UsableArea(fd, size, false)) {
    CloseKeepErrno(fd);
    return nullptr;
  }
  // An area opened with Access::Read is mapped PROT_READ only.
  uint8_t* p = MapFd(fd, size, writable);
  CloseKeepErrno(fd);
  if (!p) return nullptr;
  return std::unique_ptr<SharedArea>(new SharedArea(p, size, writable, false));
}

}  // namespace korvain::platform
