// The service's side of the driver-package requests
// (wire/DriverPackageRequests.h): a member of the service's group installs,
// switches and uninstalls vehicle-driver packages, whose folders below the
// data folder and records in the machine hive only root may change, since
// the service starts the packages' programs as root.  Three kinds of
// request of the service's inbox (ServiceInbox.h, which checks the sender
// by its credentials and bounds every read of the sender's files).
//
// Install: the package and its signature arrive as open descriptors; the
// service copies both (the package at most DriverPackageMaxBytes(), the
// signature at most wire::kMaxDriverSignatureBytes; InboxJob::CopyIn) into
// a private folder of its own below the data folder
// (".handover-<owner tag>-XXXXXX", 0700, made and reached through the data
// folder's descriptor) and checks its copies (DriverPackageCheck.h): the
// signed record must verify against the publisher's key (setting
// "PublisherKeyFile") and name the package asked for and the version
// asked, when one is; a sender other than root may not go back to an older
// version than the one installed, nor below the package's version floor
// (the highest installed through the service, or the one root installed;
// an uninstall leaves it: CheckDriverVersionStep); and the copy of the
// archive must have the record's digest.  It unpacks that copy into the
// package's folder (DriverPackageStore.h: UnpackDriverPackage, put in place
// whole, writable by nobody but root; the package's program, where it runs
// from the old folder, ended right before) and records the package switched
// off with the record's version, which becomes its floor (recorded before
// the old folder goes: a record that cannot be written puts the old folder
// back and answers kNotStored, as does a switch or an uninstall whose
// record cannot be read or written, so no change is answered as done while
// the record says otherwise).  Only a package whose record passes is
// unpacked: a local archive too needs its signature.  The install's time
// in all is DriverInstallDeadlineMs(); the unpack ends when it passes or
// the service stops.  Switch: the on/off value of an installed package.
// Uninstall: of a package (brand) switched off, its program is ended (the
// service's user's, and only one that runs the program file in the
// package's folder: EndDriverProgram) and the brand's value, or the folder
// and then the key, removed (RemoveDriverPackage, the one removal of a
// package).
//
// Names come from the catalogue only (wire::FindDriverPackage): a package
// or brand it does not hold is refused, so no name from a request becomes
// part of a path or key that the catalogue does not know.  One change of a
// package at a time (kBusy for another meanwhile); changes of different
// packages may run side by side.  Every way out removes the private folder
// with the copy.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "service/DriverPackageStore.h"
#include "service/SenderFiles.h"
#include "service/ServiceInbox.h"
#include "wire/DriverPackageRequests.h"
#include "wire/DriverPackages.h"

namespace korvain::service {

class DriverPackageRequests {
 public:
  // The private folder of an install's copy below the data folder, and the
  // copy's names in it.
  static constexpr const char* kHandOverFolder = "handover";
  static constexpr const char* kPackageCopy = "package.zip";
  static constexpr const char* kSignatureCopy = "package.zip.sig";
  // A switch's or an uninstall's time in all.
  static constexpr int kChangeDeadlineMs = 30000;

  struct Options {
    std::string publicKeyPath;  // the key packages must be signed with (empty: none)
    int programEndWaitMs = kDriverProgramEndWaitMs;  // for the package's program to be gone
  };

  // One request as its handler sees it: who sent it (checked by the
  // inbox), how the files that came with it are copied, and when to give
  // up.
  struct Sender {
    uid_t uid;
    // Copies the sender's file `index` (0: the package, 1: its signature)
    // into the new file `name` of the folder open at `dirFd`, at most `cap`
    // bytes (InboxJob::CopyIn).
    std::function<SenderFiles::Copy(size_t index, int dirFd, const std::string& name, uint64_t cap)>
        copyIn;
    // True once the service stops or the request's time is up: an unpack
    // under way ends, the package's folder left as it was.
    std::function<bool()> stopping;
  };

  explicit DriverPackageRequests(Options options);

  // The three kinds, for ServiceInbox::AddKind; their handlers serve
  // through this object, which must outlive the inbox's Serve.
  std::vector<InboxKind> Kinds();
  // Serves a request already read; the answer (a wire::DriverRequestResult)
  // and what the log says of it.  Safe to call from several threads at
  // once.  Whatever a step throws passes on (the inbox answers it), the
  // package's mark of a change under way released.
  InboxOutcome Handle(const wire::DriverRequest& request, const Sender& sender);

 private:
  using Result = wire::DriverRequestResult;
  Result Install(const wire::DriverPackageEntry& entry, const wire::DriverRequest& request,
                 const Sender& sender, std::string& why);
  Result Switch(const wire::DriverPackageEntry& entry, bool enable, std::string& why);
  Result Uninstall(const wire::DriverPackageEntry& entry, std::string& why);

  Options options_;
  std::mutex lock_;
  std::set<std::string> busy_;  // packages with a change under way
};

}  // namespace korvain::service
