#include "service/DriverPackageRequests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CodeSignature.h"
#include "platform/FileUtil.h"
#include "platform/FolderWalk.h"
#include "platform/LocalUsers.h"
#include "platform/PackageFolder.h"
#include "service/DriverPackageStore.h"
#include "service/HandOverCopy.h"

namespace korvain::service {

namespace {

using platform::CodeSignature;
using Result = wire::DriverRequestResult;

const char* KindName(wire::DriverRequestKind kind) {
  switch (kind) {
    case wire::DriverRequestKind::kInstall:
      return "install";
    case wire::DriverRequestKind::kSwitch:
      return "switch";
    case wire::DriverRequestKind::kUninstall:
      return "uninstall";
  }
  return "request";
}

Result OfCopy(platform::CappedCopy copy) { return HandOverCopyAnswer(copy, Result::kDone); }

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

}  // namespace

DriverPackageRequests::DriverPackageRequests(Options options) : options_(std::move(options)) {
  if (!options_.log) options_.log = [](const std::string&) {};
}

wire::DriverRequestResult DriverPackageRequests::Serve(uid_t sender, const char* bytes,
                                                       size_t length, const std::vector<int>& fds,
                                                       const std::function<bool()>& stop) {
  wire::DriverRequest request;
  if (!wire::DriverRequest::Decode(bytes, length, request) ||
      fds.size() != wire::DriverRequest::Descriptors(request.kind)) {
    options_.log("driver package request from uid " + std::to_string(sender) +
                 " refused: " + wire::DriverRequestText(Result::kBadRequest));
    return Result::kBadRequest;
  }
  Sender from;
  from.uid = sender;
  from.copyIn = [&fds, &stop](size_t index, int dirFd, const std::string& name, uint64_t cap) {
    return platform::CopyFileCapped(fds.at(index), dirFd, name, cap, stop);
  };
  from.stopping = stop;
  return Handle(request, from);
}

wire::DriverRequestResult DriverPackageRequests::Handle(const wire::DriverRequest& request,
                                                        const Sender& sender) {
  const std::string who = "uid " + std::to_string(sender.uid);
  const std::string what = std::string("driver package ") + KindName(request.kind) + " of " +
                           request.package + (request.brand.empty() ? "" : "/" + request.brand) +
                           " from " + who;
  const wire::DriverPackageEntry* entry = wire::FindDriverPackage(request.package, request.brand);
  Result result = Result::kUnknownPackage;
  if (!platform::LocalUsers::MayDriveService(sender.uid)) {
    result = Result::kSenderRefused;
  } else if (entry) {
    // One change of a package at a time.
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!busy_.insert(entry->package).second) result = Result::kBusy;
    }
    if (result != Result::kBusy) {
      switch (request.kind) {
        case wire::DriverRequestKind::kInstall:
          result = Install(*entry, request, sender);
          break;
        case wire::DriverRequestKind::kSwitch:
          result = Switch(*entry, request.enable);
          break;
        case wire::DriverRequestKind::kUninstall:
          result = Uninstall(*entry);
          break;
      }
      std::lock_guard<std::mutex> guard(lock_);
      busy_.erase(entry->package);
    }
  }
  options_.log(what + (result == Result::kDone
                           ? ": done"
                           : std::string(" refused: ") + wire::DriverRequestText(result)));
  return result;
}

wire::DriverRequestResult DriverPackageRequests::Install(const wire::DriverPackageEntry& entry,
                                                         const wire::DriverRequest& request,
                                                         const Sender& sender) {
  if (!request.version.empty() && !IsSafeDriverVersion(request.version)) return Result::kBadRequest;
  // Nothing is copied that could not be verified.
  if (CodeSignature::CheckKey(options_.publicKeyPath) != platform::SignatureCheck::Valid)
    return Result::kNoKey;
  HandOverFolder folder;
  std::string why;
  Result result = folder.Make(why);
  const uint64_t cap = DriverPackageMaxBytes();
  if (result == Result::kDone) result = OfCopy(sender.copyIn(0, folder.fd(), kPackageCopy, cap));
  if (result == Result::kDone)
    result =
        OfCopy(sender.copyIn(1, folder.fd(), kSignatureCopy, CodeSignature::kMaxSignatureBytes));
  if (result != Result::kDone) {
    if (!why.empty()) options_.log(why);
    return result;
  }
  // The copy is what is verified, and what is unpacked.
  const Closer copy{::openat(folder.fd(), kPackageCopy, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  std::string signature;
  if (copy.fd < 0 ||
      !platform::ReadFileWholeAt(folder.fd(), kSignatureCopy, CodeSignature::kMaxSignatureBytes,
                                 O_NOFOLLOW, signature))
    return Result::kNotStored;
  switch (CodeSignature::VerifyOpenFile(options_.publicKeyPath, copy.fd, signature, cap)) {
    case platform::SignatureCheck::Valid:
      break;
    case platform::SignatureCheck::Invalid:
      return Result::kBadSignature;
    default:
      return Result::kNoKey;
  }
  if (!folder.Holds(kPackageCopy, copy.fd)) return Result::kNotStored;
  if (!UnpackDriverPackage(folder.path(kPackageCopy), entry.package, sender.stopping, &why)) {
    options_.log(why);
    return Result::kUnpackFailed;
  }
  return RecordDriverInstall(entry, DriverPackageFolderText(entry.package), request.version)
             ? Result::kDone
             : Result::kNotStored;
}

wire::DriverRequestResult DriverPackageRequests::Switch(const wire::DriverPackageEntry& entry,
                                                        bool enable) {
  if (!ReadDriverRecord(entry).installed()) return Result::kNotInstalled;
  return RecordDriverSwitch(entry, enable) ? Result::kDone : Result::kNotStored;
}

wire::DriverRequestResult DriverPackageRequests::Uninstall(const wire::DriverPackageEntry& entry) {
  const DriverRecord record = ReadDriverRecord(entry);
  if (!record.installed()) return Result::kNotInstalled;
  // Switched off first, by the sender, who calls its switch libraries.
  if (record.enabled) return Result::kStillOn;
  if (*entry.program) EndDriverProgram(entry.program, options_.programEndWaitMs);
  std::string why;
  const DriverRemoval removal = RemoveDriverPackage(entry, &why);
  if (!why.empty()) options_.log(why);
  switch (removal) {
    case DriverRemoval::kRemoved:
    case DriverRemoval::kBrandRemoved:
      return Result::kDone;
    case DriverRemoval::kFolderLeft:
      return Result::kNotRemoved;
    case DriverRemoval::kRefused:
      break;
  }
  return Result::kFolderUnsafe;
}

}  // namespace korvain::service
