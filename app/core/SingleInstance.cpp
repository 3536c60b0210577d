/*
 * Keeps one running instance per user: an flock on a lock file in a private folder marks the
 * holder, and a one-byte file the holder keeps mapped shared lets a later start ask it to show its
 * window. Acquire makes the folder, takes the lock within the wait, then zeroes and maps the byte.
 * RequestShow opens only what already exists and writes 1. Destruction unmaps the byte and closes
 * the lock descriptor, which releases the lock.
 */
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

// Where the files lie: the folder `name` in `base`, where `base` is the
// root's run-time folder (`underRoot`) or the user's; without a `base`, the
// user's cache folder (`name` empty).
struct Place {
  std::string base;
  std::string name;
  bool underRoot = false;
};

// With a root folder given, the files go in its run folder under a folder named by the effective
// user ID; otherwise in "korvain" in the user's run-time folder; otherwise an empty Place, whose
// empty name callers take as the user's cache folder.
Place PlaceOfFolder() {
  if (platform::RootDirGiven())
    return {platform::RunDir(), "user-" + std::to_string(::geteuid()), true};
  const std::string runtime = platform::UserBaseFolder(platform::UserBase::kRuntime);
  if (!runtime.empty()) return {runtime, "korvain", false};
  return {};
}

// The folder of PlaceOfFolder() held open, made private when `make`.
platform::CheckedFile OpenFolder(bool make, std::string* error) {
  const Place place = PlaceOfFolder();
  if (place.name.empty())
    return platform::OpenUserFolder(platform::UserFolderKind::kCache, make, error);
  platform::CheckedFile folder;
  // Only the root's run folder is made here; the user's run-time folder is opened as it stands and
  // is never made.
  if (place.underRoot) {
    if (make) platform::MakeDirs(place.base);
    const platform::CheckedFile run = platform::GuardPath(place.base, platform::GuardKind::kFolder);
    if (!run.valid()) {
      *error = run.refusal().Describe();
      return platform::CheckedFile(run.refusal());
    }
    folder = platform::OpenOwnFolderAt(run, place.name, make, 0700, error);
  } else {
    const platform::CheckedFile run = platform::OpenOwnFolder(place.base, false, 0700, error);
    folder = platform::OpenOwnFolderAt(run, place.name, make, 0700, error);
  }
  // When making, a folder that cannot be made private is refused with an error instead of being
  // used.
  if (folder.valid() && make && !platform::MakeFolderPrivate(folder)) {
    *error = folder.path() + ": others may enter it";
    return platform::CheckedFile(platform::GuardRefusal{});
  }
  return folder;
}

uint8_t* MapByte(int fd) {
  // The descriptor can be closed after mmap: the shared mapping stays, and writes through it reach
  // every process that maps the same file.
  void* p = ::mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

}  // namespace

std::string SingleInstance::Folder() {
  const Place place = PlaceOfFolder();
  if (place.name.empty()) return platform::UserFolder(platform::UserFolderKind::kCache);
  return place.base + "/" + place.name;
}

std::unique_ptr<SingleInstance> SingleInstance::Acquire(int waitMs, std::string* error) {
  std::string why;
  if (!error) error = &why;
  error->clear();
  const platform::CheckedFile dir = OpenFolder(true, error);
  if (!dir.valid()) {
    if (error->empty())
      *error = "no folder of this user's own (neither a run-time folder nor a home)";
    return nullptr;
  }
  const std::string lockName = std::string(kSegmentName) + ".lock";
  const int lockFd = platform::OpenOwnFileAt(dir.fd(), lockName, O_RDWR | O_CREAT, 0600);
  if (lockFd < 0) {
    *error = dir.path() + "/" + lockName + ": cannot be used";
    return nullptr;
  }
  // A negative wait counts as 0, so the lock is tried once. A busy lock returns null with `error`
  // still empty, which tells a running instance apart from a failure.
  const uint64_t end = platform::MonotonicMs() + (waitMs > 0 ? waitMs : 0);
  // The lock is tried without blocking every 50 ms until the deadline. With waitMs 120 it is tried
  // at about 0, 50, 100 and 150 ms, and then null is returned.
  while (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    if (platform::MonotonicMs() >= end) {
      ::close(lockFd);
      return nullptr;
    }
    platform::SleepMs(50);
  }
  // The holder of the lock owns the byte: made afresh, zero.
  const int fd = platform::OpenOwnFileAt(dir.fd(), kSegmentName, O_RDWR | O_CREAT, 0600);
  uint8_t* byte = nullptr;
  if (fd >= 0) {
    // Truncating to 0 before growing to 1 drops any byte an earlier holder left, so the fresh byte
    // reads 0.
    if (::ftruncate(fd, 0) == 0 && ::ftruncate(fd, 1) == 0) byte = MapByte(fd);
    ::close(fd);
  }
  if (!byte) {
    ::close(lockFd);
    *error = dir.path() + "/" + kSegmentName + ": cannot be used";
    return nullptr;
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lockFd, byte));
}

bool SingleInstance::RequestShow() {
  std::string ignored;
  const platform::CheckedFile dir = OpenFolder(false, &ignored);
  if (!dir.valid()) return false;
  const int fd = platform::OpenOwnFileAt(dir.fd(), kSegmentName, O_RDWR, 0600);
  if (fd < 0) return false;
  struct stat st;
  uint8_t* byte = nullptr;
  // The file is mapped only when its byte exists, because an access past the file's end would
  // fault.
  if (::fstat(fd, &st) == 0 && st.st_size >= 1) byte = MapByte(fd);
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

bool SingleInstance::StartRestart(const std::string& program) {
  // Given to the new program at its start: this process's environment,
  // which the window's threads may still read, stays as it is.
  return platform::Process::Spawn(
             program.empty() ? platform::ExecutablePath() : program, {}, std::string(),
             platform::Process::EnvironmentWith(kRestartEnv, std::to_string(::getpid()))) > 0;
}

SingleInstance::~SingleInstance() {
  ::munmap(byte_, 1);
  ::close(lockFd_);
}

}  // namespace korvain::app
