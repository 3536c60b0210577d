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

// Renames without replacing an existing target.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: link fails on an existing target.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Whole regular file, not through a symbolic link, at most `max` bytes;
// false with `why` telling what it is instead.
bool ReadRegularFile(const std::string& path, uint64_t max, std::string& out, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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

// Writes a new executable file (never through an existing entry).
bool WriteNewExecutable(const std::string& path, const std::string& data) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return false;
  bool ok = platform::WriteAll(fd, data.data(), data.size()) && ::fchmod(fd, 0755) == 0 &&
            ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    const int error = errno;
    ::unlink(path.c_str());
    errno = error;
  }
  return ok;
}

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
  const std::string update = serviceDir + "/" + kUpdateName;
  const std::string updateSignature = update + kSignatureSuffix;
  std::lock_guard<std::mutex> guard(UpdateLock());
  // The signature first: a step looks at the build only once both are there
  // (and not at all while this holds the lock).
  ::unlink(update.c_str());
  if (::rename(signature.c_str(), updateSignature.c_str()) != 0) return false;
  if (::rename(build.c_str(), update.c_str()) != 0) {
    ::unlink(updateSignature.c_str());
    return false;
  }
  return true;
}

void CompanionKeeper::RemoveUpdate(const struct stat& read) {
  std::lock_guard<std::mutex> guard(UpdateLock());
  struct stat now;
  if (::lstat(updatePath_.c_str(), &now) != 0 || now.st_dev != read.st_dev ||
      now.st_ino != read.st_ino)
    return;  // another build took its place: it waits for the next step
  ::unlink(updatePath_.c_str());
  ::unlink((updatePath_ + kSignatureSuffix).c_str());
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
      readable = ::lstat(updatePath_.c_str(), &waiting) == 0 &&
                 ReadRegularFile(updatePath_, kMaxBuildBytes, build, why);
      if (!readable && why.empty()) why = std::strerror(errno);
      if (readable && !ReadRegularFile(signaturePath, CodeSignature::kMaxSignatureBytes, signature,
                                       signatureWhy))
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
    RemoveUpdate(waiting);
    return false;
  }
  // What is installed is the very bytes that were verified.
  const std::string staged = serviceDir_ + "/.KorvainApp.verified";
  if (!WriteNewExecutable(staged, build)) {
    ops_.log("new companion build not installed: cannot write " + staged + ": " +
             std::strerror(errno));
    return false;
  }

  if (ops_.isProcessRunning(kAppName)) {
    ops_.killProcessByName(kAppName);
    if (ops_.sleep(500)) {
      ::unlink(staged.c_str());
      return true;
    }
  }
  // A backup left behind would make the swap fail in every cycle.
  const std::string backup = backupPath();
  if (Exists(backup) && ::unlink(backup.c_str()) != 0)
    ops_.log("stale backup cannot be removed: " + backup);

  bool installed = false;
  if (!Exists(appPath_)) {
    installed = RenameNoReplace(staged, appPath_);
  } else if (RenameNoReplace(appPath_, backup)) {
    ops_.sleep(200);  // the swap is finished even when the service is stopping
    if (RenameNoReplace(staged, appPath_)) {
      installed = true;
      ops_.sleep(200);
      ::unlink(backup.c_str());
    } else if (!RenameNoReplace(backup, appPath_)) {
      ops_.log("companion cannot be restored from " + backup);
    }
  }
  if (installed) {
    RemoveUpdate(waiting);
    ops_.log("new companion build installed: " + appPath_);
  } else {
    ::unlink(staged.c_str());
    ops_.log("new companion build not installed: " + appPath_ + ": rename failed");
  }
  if (ops_.sleep(200)) return true;
  StartCompanion();
  return true;
}

}  // namespace korvain::service
