// Removing one vehicle-driver package: its folder, and its registry key once
// all of the folder is gone.
//
// Whatever the package's "InstallPath" names, only the package's own folder
// goes: the subfolder of the data folder named after the package
// (wire::kDriverDataFolder; "C:\ProgramData\Korvain\BMW" for the BMW
// package), under the root.  A link (or anything but a folder) at that name
// loses only itself, never followed.  The folder is reached by the guard's
// walk (PathGuard.h: links only root's or the caller's, every folder on the
// way and the folder itself writable by nobody else), must resolve to a
// folder at least three levels below the root as the walk resolves it, and
// is removed below the checked descriptors, no link followed, on its own
// file system only (RemoveCheckedFolderTree: a mount inside it is kept with
// all it holds).
//
// The key (the package's key under wire::kDriverPackagesKey) is deleted
// only when the folder is gone or was never there.  While any of the folder
// is left (a mount inside it, an entry that could not be removed), or the
// guard refuses it, the key stays: the record still names a package that is
// on the disk, and the next removal tries again.
//
// Used for every package removal: the service's retirement of the BMW
// package for VCIs that must not use it, a member's uninstall handed to the
// service, and the driver page's own uninstall where its process writes the
// PC's shared data itself (DriverPackageStore.h, RemoveDriverPackage).
// Nothing here logs or throws; the result says what happened.
#pragma once

#include <functional>
#include <string>

#include "platform/PathGuard.h"

namespace korvain::service {

class DriverPackageRemoval {
 public:
  enum class Outcome {
    kRemoved,   // the folder is gone, and so is the key
    kNoFolder,  // there was no folder; the key is gone
    kKept,      // some of the folder stays (detail says what): the key stays too
    kRefused,   // the folder (or the name) is refused (detail says why): nothing removed,
                // the key stays
    kKeyLeft,   // the folder is gone, but the key could not be deleted
  };
  struct Result {
    Outcome outcome = Outcome::kRefused;
    std::string folder;  // the package's folder: resolved by the walk, else as named
    std::string detail;  // kKept: what stays ("PATH: REASON", the first few and how many
                         // in all); kRefused: "PLACE: REASON"
  };

  // At most this many of the entries that stay are named in `detail`.
  static constexpr int kNamedEntries = 4;

  // The package's folder on this machine (under the root); empty for a name
  // that is not a package's name (wire::IsDriverPackageName).
  static std::string PackageFolder(const std::string& package);

  // Removes the package's folder and then its key, as above.
  // `beforeRemoval`, when given, is called with the checked folder right
  // before anything of it is removed (the package's switch library is
  // called from there).  Before anything goes, the removal is written down
  // in a job folder of its own in the data folder (platform::ChangeIntent,
  // DriverChangeIntent.h), which holds the data folder against swaps and
  // settles until the end: a removal that a kill ends is finished by the
  // next job.  Refused when it cannot be written down.
  static Result Remove(
      const std::string& package,
      const std::function<void(const platform::CheckedFile& folder)>& beforeRemoval = nullptr);
  // Finishes a removal of the package that a kill ended (its intent still
  // held by the caller's settle): removes as above, without writing it
  // down again.  True when it ended as a removal ends (kRemoved, kNoFolder,
  // or kKept: what stays, stays with its key as after any removal).
  static bool Finish(const std::string& package);
};

}  // namespace korvain::service
