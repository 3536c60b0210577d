#include "app/core/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Process.h"
#include "platform/RootPath.h"
#include "platform/SysInfo.h"
#include "platform/UserFolder.h"

namespace korvain::app {

namespace {

// A folder of the user's own that already exists.
bool OwnFolder(const std::string& dir) {
  struct stat st;
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Opens (creating) a regular file of ours in the private folder.
int OpenOwnFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

uint8_t* MapByte(int fd) {
  void* p = ::mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

}  // namespace

std::string SingleInstance::Folder() {
  const std::string uid = std::to_string(::geteuid());
  const char* root = std::getenv("KORVAIN_ROOT");
  if (root && *root) {
    platform::MakeDirs(platform::RunDir());
    return platform::RunDir() + "/user-" + uid;
  }
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) return std::string(xdg) + "/korvain";
  const std::string run = "/run/user/" + uid;
  if (OwnFolder(run)) return run + "/korvain";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') {
    const std::string cache = std::string(home) + "/.cache";
    ::mkdir(cache.c_str(), 0700);
    return cache + "/korvain";
  }
  return std::string();
}

std::unique_ptr<SingleInstance> SingleInstance::Acquire(int waitMs, std::string* error) {
  std::string why;
  if (!error) error = &why;
  error->clear();
  const std::string dir = Folder();
  if (dir.empty()) {
    *error = "no folder of this user's own (neither a run-time folder nor a home)";
    return nullptr;
  }
  if (!platform::MakePrivateFolder(dir, error)) return nullptr;
  const std::string lockPath = dir + "/" + kSegmentName + ".lock";
  const int lockFd = OpenOwnFile(lockPath);
  if (lockFd < 0) {
    *error = lockPath + ": cannot be used";
    return nullptr;
  }
  const uint64_t end = platform::MonotonicMs() + (waitMs > 0 ? waitMs : 0);
  while (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    if (platform::MonotonicMs() >= end) {
      ::close(lockFd);
      return nullptr;
    }
    platform::SleepMs(50);
  }
  // The holder of the lock owns the byte: made afresh, zero.
  const int fd = OpenOwnFile(dir + "/" + kSegmentName);
  uint8_t* byte = nullptr;
  if (fd >= 0) {
    if (::ftruncate(fd, 0) == 0 && ::ftruncate(fd, 1) == 0) byte = MapByte(fd);
    ::close(fd);
  }
  if (!byte) {
    ::close(lockFd);
    *error = dir + "/" + kSegmentName + ": cannot be used";
    return nullptr;
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lockFd, byte));
}

bool SingleInstance::RequestShow() {
  const std::string path = Folder() + "/" + kSegmentName;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  uint8_t* byte = nullptr;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size >= 1)
    byte = MapByte(fd);
  ::close(fd);
  if (!byte) return false;
  __atomic_store_n(byte, 1, __ATOMIC_RELEASE);
  ::munmap(byte, 1);
  return true;
}

int SingleInstance::RestartWaitMs() {
  const char* of = std::getenv(kRestartEnv);
  return of && *of ? 10000 : 0;
}

bool SingleInstance::StartRestart() {
  ::setenv(kRestartEnv, std::to_string(::getpid()).c_str(), 1);
  const bool started = platform::Process::Spawn(platform::ExecutablePath(), {}) > 0;
  ::unsetenv(kRestartEnv);
  return started;
}

SingleInstance::~SingleInstance() {
  ::munmap(byte_, 1);
  ::close(lockFd_);
}

}  // namespace korvain::app
