#include "service/CompanionKeeper.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/CodeSignature.h"
#include "platform/FileUtil.h"
#include "platform/Process.h"
#include "platform/RootPath.h"
#include "platform/SysInfo.h"
#include "platform/UsbDevices.h"

namespace korvain::service {

namespace {

using platform::CodeSignature;
using platform::Process;
using platform::SignatureCheck;

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool ExistsAt(int dirFd, const char* name) {
  struct stat st;
  return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Renames within the folder open at `dirFd` without replacing an existing
// target.
bool RenameNoReplace(int dirFd, const char* from, const char* to) {
  if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: link fails on an existing target.
  if (::linkat(dirFd, from, dirFd, to, 0) != 0) return false;
  ::unlinkat(dirFd, from, 0);
  return true;
}

// Whole regular file `name` of the folder open at `dirFd`, not through a
// symbolic link, at most `max` bytes; false with `why` telling what it is
// instead.
bool ReadRegularFile(int dirFd, const char* name, uint64_t max, std::string& out,
                     std::string& why) {
  const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = false;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > max) {
    why = "longer than " + std::to_string(max) + " bytes";
  } else {
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::read(fd, &out[done], out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ok = done == out.size();
    if (!ok) why = "cannot be read whole";
  }
  ::close(fd);
  return ok;
}

// Starts the program at `path` once it passes the guard, through the
// descriptor that was checked; false with `why` telling what stopped it.
bool StartChecked(const std::string& path, const std::vector<std::string>& args, std::string& why) {
  const platform::CheckedFile program = Process::OpenTrustedProgram(path);
  if (!program.valid()) {
    why = "refused: " + program.refusal().Describe();
    return false;
  }
  if (Process::Spawn(program, args) <= 0) {
    why = std::string("start failed: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Writes the new executable file `name` in the folder open at `dirFd`
// (never through an existing entry).
bool WriteNewExecutable(int dirFd, const char* name, const std::string& data) {
  ::unlinkat(dirFd, name, 0);
  const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return false;
  bool ok = platform::WriteAll(fd, data.data(), data.size()) && ::fchmod(fd, 0755) == 0 &&
            ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    const int error = errno;
    ::unlinkat(dirFd, name, 0);
    errno = error;
  }
  return ok;
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

CompanionKeeper::CompanionKeeper(std::string serviceDir, std::string publicKeyPath, Ops ops)
    : serviceDir_(std::move(serviceDir)),
      publicKeyPath_(std::move(publicKeyPath)),
      ops_(std::move(ops)) {
  appPath_ = serviceDir_ + "/" + kAppName;
  updatePath_ = serviceDir_ + "/" + kUpdateName;
  if (!ops_.isVciUsbPresent) ops_.isVciUsbPresent = [] { return IsVciUsbPresent(); };
  if (!ops_.sleep)
    ops_.sleep = [](uint32_t ms) {
      platform::SleepMs(ms);
      return false;
    };
  if (!ops_.log) ops_.log = [](const std::string&) {};
  if (!ops_.startProcess) {
    ops_.startProcess = [](const std::string& path, std::string& why) {
      return StartChecked(path, {}, why);
    };
  }
  if (!ops_.runEchoport) {
    const std::string tool = EchoportPath(serviceDir_);
    auto log = ops_.log;
    ops_.runEchoport = [tool, log](const std::string& argument) {
      std::string why;
      if (!StartChecked(tool, {argument}, why))
        log("Echoport " + argument + " not started: " + tool + ": " + why);
    };
  }
  // Only the service's own companion counts: a program of the same name run
  // by another user neither stands in for it nor is ended.
  if (!ops_.isProcessRunning)
    ops_.isProcessRunning = [](const std::string& n) { return Process::IsRunning(n, ::geteuid()); };
  if (!ops_.killProcessByName)
    ops_.killProcessByName = [](const std::string& n) {
      return Process::KillFirst(n, ::geteuid());
    };
}

bool CompanionKeeper::IsVciUsbPresent() {
  return platform::UsbDevices().IsPresent(kVciVendor, kVciProduct);
}

std::string CompanionKeeper::EchoportPath(const std::string& serviceDir) {
  return wire::AdapterToolPath(serviceDir);
}

void CompanionKeeper::EndLeftoverCompanion() {
  const int pid = Process::FindId(kAppName, ::geteuid());
  if (pid > 0) Process::Kill(pid);
}

std::mutex& CompanionKeeper::UpdateLock() {
  static std::mutex lock;
  return lock;
}

bool CompanionKeeper::PlaceUpdate(const std::string& serviceDir, const std::string& build,
                                  const std::string& signature) {
  // Within the service's folder as the guard's walk reaches it; the two
  // files must lie in it.
  if (build.substr(0, build.rfind('/')) != serviceDir ||
      signature.substr(0, signature.rfind('/')) != serviceDir)
    return false;
  const platform::CheckedFile dir = Process::OpenGuardedFolder(serviceDir);
  if (!dir.valid()) return false;
  const std::string buildName = BaseName(build), signatureName = BaseName(signature);
  const std::string updateSignature = std::string(kUpdateName) + kSignatureSuffix;
  std::lock_guard<std::mutex> guard(UpdateLock());
  // The signature first: a step looks at the build only once both are there
  // (and not at all while this holds the lock).
  ::unlinkat(dir.fd(), kUpdateName, 0);
  if (::renameat(dir.fd(), signatureName.c_str(), dir.fd(), updateSignature.c_str()) != 0)
    return false;
  if (::renameat(dir.fd(), buildName.c_str(), dir.fd(), kUpdateName) != 0) {
    ::unlinkat(dir.fd(), updateSignature.c_str(), 0);
    return false;
  }
  return true;
}

void CompanionKeeper::RemoveUpdate(int dirFd, const struct stat& read) {
  std::lock_guard<std::mutex> guard(UpdateLock());
  struct stat now;
  if (::fstatat(dirFd, kUpdateName, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != read.st_dev ||
      now.st_ino != read.st_ino)
    return;  // another build took its place: it waits for the next step
  ::unlinkat(dirFd, kUpdateName, 0);
  ::unlinkat(dirFd, (std::string(kUpdateName) + kSignatureSuffix).c_str(), 0);
}

void CompanionKeeper::StartCompanion() {
  std::string why;
  if (!ops_.startProcess(appPath_, why))
    ops_.log("companion not started: " + appPath_ + ": " + why);
}

void CompanionKeeper::KeepCompanion() {
  if (ops_.isVciUsbPresent()) {
    if (!companionActive_) {
      ops_.runEchoport("-e");
      if (ops_.sleep(1000)) return;
      StartCompanion();
      companionActive_ = true;
      return;
    }
    if (Exists(updatePath_) && InstallUpdate()) return;
    if (ops_.isProcessRunning(kAppName)) return;
    if (ops_.sleep(3000)) return;
    StartCompanion();
    return;
  }
  if (!companionActive_) return;
  if (ops_.sleep(3000)) return;
  if (ops_.isVciUsbPresent()) return;  // a re-plug
  if (ops_.isProcessRunning(kAppName)) ops_.killProcessByName(kAppName);
  ops_.runEchoport("-d");
  companionActive_ = false;
}

// True when the step is done (the companion was restarted or the service is
// stopping); false to go on as without a new build.
bool CompanionKeeper::InstallUpdate() {
  // Everything below happens in the service's folder as the guard's walk
  // reaches it, by names in its descriptor: a folder that another user
  // could change is not written, and the build waits.
  const platform::CheckedFile dir = Process::OpenGuardedFolder(serviceDir_);
  if (!dir.valid()) {
    const std::string line = "new companion build not installed: " + updatePath_ +
                             ": refused: " + dir.refusal().Describe();
    if (line != lastRefusal_) ops_.log(line);
    lastRefusal_ = line;
    return false;
  }
  lastRefusal_.clear();
  const int dirFd = dir.fd();
  const std::string signatureName = std::string(kUpdateName) + kSignatureSuffix;
  const std::string signaturePath = updatePath_ + kSignatureSuffix;
  // Without a usable key the build is not even read: it is not its fault,
  // and it waits until a key is configured.
  SignatureCheck check = CodeSignature::CheckKey(publicKeyPath_);
  std::string build, signature, why;
  struct stat waiting {};
  if (check == SignatureCheck::Valid) {
    bool readable = false;
    {
      std::lock_guard<std::mutex> guard(UpdateLock());
      std::string signatureWhy;
      readable = ::fstatat(dirFd, kUpdateName, &waiting, AT_SYMLINK_NOFOLLOW) == 0 &&
                 ReadRegularFile(dirFd, kUpdateName, kMaxBuildBytes, build, why);
      if (!readable && why.empty()) why = std::strerror(errno);
      if (readable && !ReadRegularFile(dirFd, signatureName.c_str(),
                                       CodeSignature::kMaxSignatureBytes, signature, signatureWhy))
        why = "its signature " + signaturePath + ": " + signatureWhy;
    }
    check = readable ? CodeSignature::Verify(publicKeyPath_, build, signature)
                     : SignatureCheck::Invalid;
    if (readable && check == SignatureCheck::Invalid && why.empty())
      why = "its signature does not verify against " + publicKeyPath_;
  }
  if (check == SignatureCheck::NoKey || check == SignatureCheck::UnusableKey) {
    if (!warnedNoKey_)
      ops_.log("new companion build not installed: " + updatePath_ + ": " +
               (check == SignatureCheck::NoKey ? "no signing key configured"
                                               : "signing key unusable: " + publicKeyPath_));
    warnedNoKey_ = true;
    return false;
  }
  warnedNoKey_ = false;
  if (check != SignatureCheck::Valid) {
    ops_.log("new companion build rejected: " + updatePath_ + ": " + why);
    RemoveUpdate(dirFd, waiting);
    return false;
  }
  // What is installed is the very bytes that were verified.
  const char* staged = ".KorvainApp.verified";
  if (!WriteNewExecutable(dirFd, staged, build)) {
    ops_.log("new companion build not installed: cannot write " + serviceDir_ + "/" + staged +
             ": " + std::strerror(errno));
    return false;
  }

  if (ops_.isProcessRunning(kAppName)) {
    ops_.killProcessByName(kAppName);
    if (ops_.sleep(500)) {
      ::unlinkat(dirFd, staged, 0);
      return true;
    }
  }
  // A backup left behind would make the swap fail in every cycle.
  const std::string backupName = std::string(kAppName) + kBackupSuffix;
  const char* backup = backupName.c_str();
  if (ExistsAt(dirFd, backup) && ::unlinkat(dirFd, backup, 0) != 0)
    ops_.log("stale backup cannot be removed: " + backupPath());

  bool installed = false;
  if (!ExistsAt(dirFd, kAppName)) {
    installed = RenameNoReplace(dirFd, staged, kAppName);
  } else if (RenameNoReplace(dirFd, kAppName, backup)) {
    ops_.sleep(200);  // the swap is finished even when the service is stopping
    if (RenameNoReplace(dirFd, staged, kAppName)) {
      installed = true;
      ops_.sleep(200);
      ::unlinkat(dirFd, backup, 0);
    } else if (!RenameNoReplace(dirFd, backup, kAppName)) {
      ops_.log("companion cannot be restored from " + backupPath());
    }
  }
  if (installed) {
    RemoveUpdate(dirFd, waiting);
    ops_.log("new companion build installed: " + appPath_);
  } else {
    ::unlinkat(dirFd, staged, 0);
    ops_.log("new companion build not installed: " + appPath_ + ": rename failed");
  }
  if (ops_.sleep(200)) return true;
  StartCompanion();
  return true;
}

}  // namespace korvain::service
