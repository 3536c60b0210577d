#include "service/CompanionKeeper.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/CodeSignature.h"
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

// Whole regular file, not through a symbolic link, at most `max` bytes.
bool ReadRegularFile(const std::string& path, size_t max, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= max;
  if (ok) {
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::read(fd, &out[done], out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ok = done == out.size();
  }
  ::close(fd);
  return ok;
}

// Writes a new executable file (never through an existing entry).
bool WriteNewExecutable(const std::string& path, const std::string& data) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == data.size() && ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) ::unlink(path.c_str());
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
    ops_.startProcess = [log = ops_.log](const std::string& path) {
      const platform::CheckedFile program = Process::OpenTrustedProgram(path);
      if (!program.valid()) log("refused: " + program.refusal().Describe());
      return program.valid() && Process::Spawn(program, {}) > 0;
    };
  }
  if (!ops_.runEchoport) {
    const std::string tool = EchoportPath(serviceDir_);
    auto log = ops_.log;
    ops_.runEchoport = [tool, log](const std::string& argument) {
      const platform::CheckedFile program = Process::OpenTrustedProgram(tool);
      if (!program.valid())
        log("Echoport " + argument + " not started: " + program.refusal().Describe());
      else if (Process::Spawn(program, {argument}) <= 0)
        log("Echoport " + argument + " not started: " + tool);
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

void CompanionKeeper::StartCompanion() {
  if (!ops_.startProcess(appPath_)) ops_.log("companion not started: " + appPath_);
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
  std::string build, signature;
  if (check == SignatureCheck::Valid) {
    const bool readable = ReadRegularFile(updatePath_, kMaxBuildBytes, build);
    ReadRegularFile(signaturePath, CodeSignature::kMaxSignatureBytes, signature);
    check = readable ? CodeSignature::Verify(publicKeyPath_, build, signature)
                     : SignatureCheck::Invalid;
  }
  if (check == SignatureCheck::NoKey || check == SignatureCheck::UnusableKey) {
    if (!warnedNoKey_)
      ops_.log(std::string("new companion build not installed: ") +
               (check == SignatureCheck::NoKey ? "no signing key configured"
                                               : "signing key unusable: " + publicKeyPath_));
    warnedNoKey_ = true;
    return false;
  }
  warnedNoKey_ = false;
  if (check != SignatureCheck::Valid) {
    ops_.log("new companion build rejected: signature does not verify");
    ::unlink(updatePath_.c_str());
    ::unlink(signaturePath.c_str());
    return false;
  }
  // What is installed is the very bytes that were verified.
  const std::string staged = serviceDir_ + "/.KorvainApp.verified";
  if (!WriteNewExecutable(staged, build)) {
    ops_.log("new companion build not installed: cannot write " + staged);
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
    ::unlink(updatePath_.c_str());
    ::unlink(signaturePath.c_str());
    ops_.log("new companion build installed");
  } else {
    ::unlink(staged.c_str());
    ops_.log("new companion build not installed: rename failed");
  }
  if (ops_.sleep(200)) return true;
  StartCompanion();
  return true;
}

}  // namespace korvain::service
