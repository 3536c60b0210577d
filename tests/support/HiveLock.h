// The machine hive's lock ("<root>/registry/HKEY_LOCAL_MACHINE/.lock") held
// as another writer would hold it, so a test sees what a change does while
// it cannot take the lock.  Taken when the object is made (ok() tells),
// let go by Release() or when the object goes, so a fatal assertion before
// the end of the test leaves no lock behind.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace korvain::test {

class HeldHiveLock {
 public:
  // `root`: the test's root (KORVAIN_ROOT), whose hive exists.
  explicit HeldHiveLock(const std::string& root)
      : fd_(::open((root + "/registry/HKEY_LOCAL_MACHINE/.lock").c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) Release();
  }
  ~HeldHiveLock() { Release(); }
  HeldHiveLock(const HeldHiveLock&) = delete;
  HeldHiveLock& operator=(const HeldHiveLock&) = delete;

  // The lock is held.
  bool ok() const { return fd_ >= 0; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace korvain::test
