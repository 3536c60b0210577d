// The service's side of the driver-package requests
// (wire/DriverPackageRequests.h): a member of the service's group installs,
// switches and uninstalls vehicle-driver packages, whose folders below the
// data folder and records in the machine hive only root may change, since
// the service starts the packages' programs as root.
//
// Install: the package and its signature arrive as open descriptors; the
// service copies both (the package at most DriverPackageMaxBytes(), the
// signature at most CodeSignature::kMaxSignatureBytes; platform::
// CopyFileCapped) into a private folder of its own below the data folder
// (".handover-XXXXXX", 0700, made and reached through the data folder's
// descriptor), verifies the signature on its copy against the publisher's
// key (setting "PublisherKeyFile"), unpacks that copy into the package's
// folder (DriverPackageStore.h: UnpackDriverPackage, put in place whole,
// writable by nobody but root) and records the package switched off.  Only
// a package whose signature verifies is unpacked: a local archive too needs
// its signature.  Switch: the on/off value of an installed package.
// Uninstall: of a package (brand) switched off, its program is ended and
// the brand's value, or the folder and then the key, removed.
//
// Names come from the catalogue only (wire::FindDriverPackage): a package
// or brand it does not hold is refused, so no name from a request becomes
// part of a path or key that the catalogue does not know.  One change of a
// package at a time (kBusy for another meanwhile); changes of different
// packages may run side by side.  Every request is logged with its sender
// and its result; every way out removes the private folder with the copy.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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

  struct Options {
    std::string publicKeyPath;  // the key packages must be signed with (empty: none)
    std::function<void(const std::string&)> log;
    int programEndWaitMs = 3000;  // for the package's program to be gone
  };

  explicit DriverPackageRequests(Options options);

  // Serves one request as it arrived (its kind's bytes and its text), with
  // the descriptors that came with it (the caller keeps and closes them),
  // from `sender`.  `stop` (when set) ends an unpack under way (the
  // package's folder is then left as it was).  Safe to call from several
  // threads at once.
  wire::DriverRequestResult Serve(uid_t sender, const char* bytes, size_t length,
                                  const std::vector<int>& fds,
                                  const std::function<bool()>& stop = nullptr);

 private:
  using Result = wire::DriverRequestResult;
  Result Install(const wire::DriverPackageEntry& entry, const wire::DriverRequest& request,
                 const std::vector<int>& fds, const std::function<bool()>& stop);
  Result Switch(const wire::DriverPackageEntry& entry, bool enable);
  Result Uninstall(const wire::DriverPackageEntry& entry);

  Options options_;
  std::mutex lock_;
  std::set<std::string> busy_;  // packages with a change under way
};

}  // namespace korvain::service
