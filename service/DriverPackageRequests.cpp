#include "service/DriverPackageRequests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CodeSignature.h"
#include "platform/FileUtil.h"
#include "platform/FolderWalk.h"
#include "platform/PackageFolder.h"
#include "platform/Registry.h"
#include "service/DriverChangeIntent.h"
#include "service/DriverPackageCheck.h"
#include "service/DriverPackageStore.h"

namespace korvain::service {

namespace {

using platform::CodeSignature;
using Result = wire::DriverRequestResult;
using Copy = SenderFiles::Copy;

const char* KindName(wire::DriverRequestKind kind) {
  switch (kind) {
    case wire::DriverRequestKind::kInstall:
      return "driver package install";
    case wire::DriverRequestKind::kSwitch:
      return "driver package switch";
    case wire::DriverRequestKind::kUninstall:
      return "driver package uninstall";
  }
  return "driver package request";
}

// The service's own private folder below the data folder, open, removed
// with what it holds however the install ends.
class HandOverFolder {
 public:
  HandOverFolder() = default;
  HandOverFolder(const HandOverFolder&) = delete;
  HandOverFolder& operator=(const HandOverFolder&) = delete;
  ~HandOverFolder() {
    if (fd_ >= 0) {
      // Only the folder made here, still at its name.
      if (platform::StillOurFolderAt(dataFd_, name_, fd_))
        platform::RemoveFolderTreeAt(dataFd_, name_, dataPath_ + "/" + name_);
      ::close(fd_);
    }
    if (dataFd_ >= 0) ::close(dataFd_);
  }

  // The data folder (made when missing) as it is checked now, and a fresh
  // private folder in it; `why` says what refused it.
  Result Make(std::string& why) {
    platform::GuardRefusal refusal;
    if (!platform::FolderOrParentGuarded(DriverDataFolder(), &refusal)) {
      why = "data folder refused: " + refusal.Describe();
      return Result::kFolderUnsafe;
    }
    dataPath_ = platform::MakeGuardedFolder(DriverDataFolder(), &why);
    if (dataPath_.empty()) return Result::kFolderUnsafe;
    dataFd_ = platform::OpenFolderNoFollow(dataPath_);
    if (dataFd_ < 0 || !platform::StillTheFolderAt(dataFd_, dataPath_)) {
      why = "data folder refused: " + dataPath_;
      return Result::kFolderUnsafe;
    }
    fd_ = platform::MakePrivateFolderAt(dataFd_, DriverPackageRequests::kHandOverFolder, name_);
    if (fd_ < 0) {
      why = "no private folder in " + dataPath_;
      return Result::kNotStored;
    }
    return Result::kDone;
  }
  int fd() const { return fd_; }
  std::string path(const char* file) const { return dataPath_ + "/" + name_ + "/" + file; }
  // The folder is still ours at its name, and `file` in it is the file open
  // at `fileFd`.
  bool Holds(const char* file, int fileFd) const {
    struct stat named {};
    struct stat opened {};
    return platform::StillOurFolderAt(dataFd_, name_, fd_) &&
           ::fstatat(fd_, file, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fileFd, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
  }

 private:
  std::string dataPath_;
  std::string name_;
  int dataFd_ = -1;
  int fd_ = -1;
};

struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
};

// A package marked as having a change under way, for as long as this
// lives, however the change ends (a throw included); none when another
// change of it holds the mark.
class BusyMark {
 public:
  BusyMark(std::mutex& lock, std::set<std::string>& busy, const std::string& package)
      : lock_(lock), busy_(busy), package_(package) {
    std::lock_guard<std::mutex> guard(lock_);
    held_ = busy_.insert(package_).second;
  }
  ~BusyMark() {
    if (!held_) return;
    std::lock_guard<std::mutex> guard(lock_);
    busy_.erase(package_);
  }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;
  bool held() const { return held_; }

 private:
  std::mutex& lock_;
  std::set<std::string>& busy_;
  const std::string package_;
  bool held_ = false;
};

}  // namespace

DriverPackageRequests::DriverPackageRequests(Options options) : options_(std::move(options)) {}

std::vector<InboxKind> DriverPackageRequests::Kinds() {
  std::vector<InboxKind> kinds;
  for (const wire::DriverRequestKind k :
       {wire::DriverRequestKind::kInstall, wire::DriverRequestKind::kSwitch,
        wire::DriverRequestKind::kUninstall}) {
    InboxKind kind;
    kind.name = KindName(k);
    kind.request = wire::DriverRequest::KindBytes(k);
    kind.maxArgumentBytes = wire::kMaxDriverRequestTextBytes;
    kind.descriptors = wire::DriverRequest::Descriptors(k);
    kind.deadlineMs =
        k == wire::DriverRequestKind::kInstall ? DriverInstallDeadlineMs() : kChangeDeadlineMs;
    kind.handle = [this, k](InboxJob& job) {
      wire::DriverRequest request;
      if (!wire::DriverRequest::DecodeText(k, job.argument(), request))
        return InboxOutcome{static_cast<uint8_t>(Result::kBadRequest), true,
                            wire::DriverRequestText(Result::kBadRequest)};
      Sender sender;
      sender.uid = job.sender();
      sender.copyIn = [&job](size_t index, int dirFd, const std::string& name, uint64_t cap) {
        return job.CopyIn(index, dirFd, name, cap);
      };
      sender.stopping = [&job] { return job.Stopping(); };
      return Handle(request, sender);
    };
    kinds.push_back(std::move(kind));
  }
  return kinds;
}

InboxOutcome DriverPackageRequests::Handle(const wire::DriverRequest& request,
                                           const Sender& sender) {
  const std::string what = request.package + (request.brand.empty() ? "" : "/" + request.brand);
  // Whatever comes of it, a change that a killed job left is ended first.
  SettleDriverJobFolders();
  const wire::DriverPackageEntry* entry = wire::FindDriverPackage(request.package, request.brand);
  Result result = Result::kUnknownPackage;
  std::string why;
  if (entry) {
    // One change of a package at a time.
    const BusyMark mark(lock_, busy_, entry->package);
    if (!mark.held()) {
      result = Result::kBusy;
    } else {
      switch (request.kind) {
        case wire::DriverRequestKind::kInstall:
          result = Install(*entry, request, sender, why);
          break;
        case wire::DriverRequestKind::kSwitch:
          result = Switch(*entry, request.enable, why);
          break;
        case wire::DriverRequestKind::kUninstall:
          result = Uninstall(*entry, why);
          break;
      }
    }
  }
  if (result == Result::kDone) return InboxOutcome{0, false, "done: " + what};
  return InboxOutcome{static_cast<uint8_t>(result), true,
                      std::string(wire::DriverRequestText(result)) + " (" + what +
                          (why.empty() ? "" : ": " + why) + ")"};
}

wire::DriverRequestResult DriverPackageRequests::Install(const wire::DriverPackageEntry& entry,
                                                         const wire::DriverRequest& request,
                                                         const Sender& sender, std::string& why) {
  if (!request.version.empty() && !wire::IsDriverVersionText(request.version))
    return Result::kBadRequest;
  // Nothing is copied that could not be verified.
  if (CodeSignature::CheckKey(options_.publicKeyPath) != platform::SignatureCheck::Valid)
    return Result::kNoKey;
  HandOverFolder folder;
  Result result = folder.Make(why);
  Copy copy = Copy::kCopied;
  if (result == Result::kDone)
    copy = sender.copyIn(0, folder.fd(), kPackageCopy, DriverPackageMaxBytes());
  if (result == Result::kDone && copy == Copy::kCopied)
    copy = sender.copyIn(1, folder.fd(), kSignatureCopy, wire::kMaxDriverSignatureBytes);
  if (result == Result::kDone) result = CopyAnswer(copy, Result::kDone);
  if (result != Result::kDone) {
    if (copy == Copy::kStalled) why = "it stalled or came too slowly";
    return result;
  }
  // The copy is what is checked, and what is unpacked: the package and the
  // version its signed record names, and the record's digest.
  const Closer package{::openat(folder.fd(), kPackageCopy, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  std::string signature;
  if (package.fd < 0 ||
      !platform::ReadFileWholeAt(folder.fd(), kSignatureCopy, wire::kMaxDriverSignatureBytes,
                                 O_NOFOLLOW, signature))
    return Result::kNotStored;
  wire::DriverPackageSignature record;
  result = CheckDriverSignature(options_.publicKeyPath, signature, entry.package, request.version,
                                record);
  if (result == Result::kOtherPackage) why = "signed for " + record.package;
  if (result == Result::kOtherVersion) why = "signed as " + record.version;
  if (result != Result::kDone) return result;
  // Root may go back to an older version, a member may not: neither below
  // the one installed nor below the package's floor.
  if (sender.uid != 0) {
    DriverVersionBound bound;
    result = CheckDriverVersionStep(entry.package, record.version, &bound);
    if (result == Result::kOlderVersion && bound.installed)
      why = record.version + " is older than " + bound.version +
            ", the version installed: only root may go back";
    else if (result == Result::kOlderVersion)
      why = record.version + " is below " + bound.version +
            ", the version floor (a version installed before): only root may go below it";
    else if (result != Result::kDone)
      why = "the installed version or the version floor cannot be read: " + bound.unreadable;
    if (result != Result::kDone) return result;
  }
  result = CheckDriverDigest(package.fd, DriverPackageMaxBytes(), record);
  if (result != Result::kDone) return result == Result::kUnreadable ? Result::kNotStored : result;
  if (!folder.Holds(kPackageCopy, package.fd)) return Result::kNotStored;
  // The stop, or the request's time, ends it between its steps and in the
  // unpack: the package's folder stays as it was.
  const auto stopped = [&sender, &why] {
    if (!sender.stopping || !sender.stopping()) return false;
    why = "the service stops or the request's time is up";
    return true;
  };
  if (stopped()) return Result::kNotStored;
  // Recorded while the old folder is still kept: a record that cannot be
  // written puts it back.
  bool recorded = true;
  std::string notRecorded;
  const auto writeRecord = [&] {
    recorded = RecordDriverInstall(entry, DriverPackageFolderText(entry.package), record.version,
                                   &notRecorded);
    return recorded;
  };
  if (!UnpackDriverPackage(folder.path(kPackageCopy), entry.package, sender.stopping, &why, nullptr,
                           writeRecord, &entry, record.version)) {
    if (!recorded) why = "the record could not be written: " + notRecorded;
    return stopped() || !recorded ? Result::kNotStored : Result::kUnpackFailed;
  }
  return Result::kDone;
}

wire::DriverRequestResult DriverPackageRequests::Switch(const wire::DriverPackageEntry& entry,
                                                        bool enable, std::string& why) {
  const DriverRecord record = ReadDriverRecord(entry);
  if (!record.readError.empty()) {
    why = "the record cannot be read: " + record.readError;
    return Result::kNotStored;
  }
  if (!record.installed()) return Result::kNotInstalled;
  if (RecordDriverSwitch(entry, enable)) return Result::kDone;
  why = "the switch could not be written: " + platform::Registry::LastError();
  return Result::kNotStored;
}

wire::DriverRequestResult DriverPackageRequests::Uninstall(const wire::DriverPackageEntry& entry,
                                                           std::string& why) {
  const DriverRecord record = ReadDriverRecord(entry);
  if (!record.readError.empty()) {
    why = "the record cannot be read: " + record.readError;
    return Result::kNotStored;
  }
  if (!record.installed()) return Result::kNotInstalled;
  // Switched off first, by the sender, who calls its switch libraries.
  if (record.enabled) return Result::kStillOn;
  // Its program as the driver page ends it, only where it runs from the
  // package's folder: the service's own here, the sender's by the sender.
  if (*entry.program) EndDriverProgram(entry.package, entry.program, options_.programEndWaitMs);
  return DriverRemovalAnswer(RemoveDriverPackage(entry, &why));
}

}  // namespace korvain::service
