// The vehicle-driver packages as the PC keeps them: each package's record in
// the machine hive (wire/DriverPackages.h) and its folder below the data
// folder.  Recording an install, switching a package (or a brand of a
// shared package) on or off, ending a package's program and removing a
// package are done here, once, for both who change them: the main program's
// driver page where its process writes the PC's shared data itself (root),
// and the discovery service for the members of its group (their requests,
// DriverPackageRequests.h).  Qt-free.
//
// The switch libraries a package brings are not called here: the driver
// page calls them in its own process before it records the switch.
//
// Nothing here throws; failures are results.
#pragma once

#include <functional>
#include <string>

#include "platform/PathGuard.h"
#include "wire/DriverPackageRequests.h"
#include "wire/DriverPackages.h"

namespace korvain::service {

// The data folder on this machine (no trailing slash).
std::string DriverDataFolder();
// A package's folder as the registry records it ("C:\ProgramData\Korvain\BMW").
std::string DriverPackageFolderText(const std::string& package);
// The largest package archive taken (wire::kDriverPackageCapSetting).
uint64_t DriverPackageMaxBytes();

// The bounds of unpacking a package (settings "DriverUnpackMaxBytes",
// default 4 GiB, and "DriverUnpackTimeoutMs", default 10 minutes).
int64_t DriverUnpackMaxBytes();
int DriverUnpackTimeoutMs();
// The time a package handed to the service may take in all there: its
// copy and signature check besides the unpack's time-out.
int DriverInstallDeadlineMs();
// How long an install, an update or an uninstall waits for the package's
// program to be gone once it was ended (EndDriverProgram).
constexpr int kDriverProgramEndWaitMs = 3000;

// Unpacks `archive` into the folder of `package` below the data folder
// (platform::UnpackIntoFolder, the data folder made when missing) within
// the bounds above and until `stop` says so.  Right before the new folder
// takes the old one's place, the package's program (the catalogue's, when
// it has one) is ended where it runs from the old one (EndDriverProgram),
// so no program of the package runs on from a folder that goes; the
// service starts the installed one again while it is wanted.  `record`
// (when given) records the package once its new folder is in place, while
// the old one is still kept: when it fails, the old folder is put back.
// What it records (`recorded` installed at `version`, RecordDriverInstall)
// is written down before the swap, so that the next job finishes it should
// this one be killed before its end (DriverChangeIntent.h); the changes
// that killed jobs left are ended first.  On any failure the package's
// folder is left as it was and `why` says why; when the guard refused the
// 7-Zip program, `refused` (when given) says where and why.
bool UnpackDriverPackage(const std::string& archive, const std::string& package,
                         const std::function<bool()>& stop, std::string* why = nullptr,
                         platform::GuardRefusal* refused = nullptr,
                         const std::function<bool()>& record = nullptr,
                         const wire::DriverPackageEntry* recorded = nullptr,
                         const std::string& version = std::string());

// Whether this process writes the PC's shared driver data itself: it is
// root, or both the data folder and the machine hive's folder (while one is
// missing, the nearest folder above it) are its own and writable by nobody
// else, as the registry (Registry.h) and the guard require of a folder that
// a process other than root's changes.  Otherwise its changes go through
// the service.
bool WritesSharedDriverData();

// A package's (or brand's) state as recorded.
struct DriverRecord {
  std::string installPath;     // "InstallPath"; empty: not installed
  std::string installVersion;  // "InstallVersion" as it stands; empty when missing
  bool enabled = true;         // switched on
  // Why the record could not be read (the hive, the key or a value there
  // that this process may not read: platform::Registry::LastError); empty
  // when it was read.  Then nothing else here stands for the record.
  std::string readError;
  bool installed() const { return !installPath.empty(); }
};
// The record of `entry`: installed while "InstallPath" is not empty and,
// for a brand of a shared package, the brand's own value exists; switched
// on while "IsDisable" is missing or its number is not 1 (a brand: while
// its value's number is 1).  A value that is missing is missing; one that
// cannot be read leaves `readError` set, never a guessed state.
DriverRecord ReadDriverRecord(const wire::DriverPackageEntry& entry);

// The "InstallVersion" of `package` (whichever of its brands is installed)
// while the package is installed; empty when it is not, or has none, or
// when its record cannot be read, which `unreadable` (when given) then
// tells (else it is emptied).
std::string InstalledDriverVersion(const std::string& package, std::string* unreadable = nullptr);

// The brands of `package` that are switched on (their own values reading
// "1"); `onlyBrand` gets the name of one of them as the key spells it.  -1
// when the key's values cannot be read (a missing key has none on).
int DriverBrandsOn(const std::string& package, std::string* onlyBrand = nullptr);
// Whether switching `entry` on or off calls its package's switch
// libraries: always for a package of one brand; a shared package is
// switched as a whole, on with its first brand and off with its last (and
// not while its brands cannot be read).
bool DriverSwitchesPackage(const wire::DriverPackageEntry& entry, bool enable);

// The version floor of `package` (wire::kDriverVersionFloorKey): the lowest
// version a member may install, kept after an uninstall; empty when there
// is none.  False when it cannot be read, which `why` (when given) then
// tells: the key or its value file cannot be read, the package's value is
// there twice or is no version (not text, or no version text with a
// decimal part first: "latest" is none), or a line of the value file that
// does not parse names the package or no name that can be read
// (platform::Registry::ReadValues).
bool ReadDriverVersionFloor(const std::string& package, std::string& floor,
                            std::string* why = nullptr);

// Records the package as installed in `folderText` (Windows spelling),
// switched off: "InstallPath", "InstallVersion" (`version` when it is a
// version text, wire::IsDriverVersionText, else removed) and the off value
// ("IsDisable" = "1", or the brand's value = "0"), in one change of the key
// (made when missing).  A version text with a decimal part first becomes
// the package's version floor too, written first: a member's install may
// not go below it, so it is the highest a member installed, or the one
// root installed (an install without such a version leaves the floor).  A
// floor that could not be read (ReadDriverVersionFloor) is written anew
// once the record stands, the lines that could stand for it dropped
// (platform::Registry::RewriteValues).  False when it could not be written
// (the hive's lock held past its wait, a folder refused...): then nothing
// of it was (the floor put back as it was, a key made for the record goes
// again), and `why` (when given) says why it failed (Registry::LastError
// of that failure, whatever the clean-up met).
bool RecordDriverInstall(const wire::DriverPackageEntry& entry, const std::string& folderText,
                         const std::string& version, std::string* why = nullptr);
// Records the switch: "IsDisable" = "0"/"1", or the brand's value "1"/"0".
// False when it could not be written (nothing changed then).
bool RecordDriverSwitch(const wire::DriverPackageEntry& entry, bool enable);

// Ends the package's program: the first process of this user, else of the
// service's user, that runs the file `program` in the folder of `package`
// below the data folder (reached by the guard's walk) -- that very file,
// not one of the same name elsewhere, nor one deleted or replaced there
// since it started (platform::Process::KillIfRunning) -- and waits up to
// `waitMs` for it to be gone.  True when one was ended.
bool EndDriverProgram(const std::string& package, const std::string& program, int waitMs);

enum class DriverRemoval {
  kRemoved,       // the package's folder and its key are gone
  kBrandRemoved,  // another brand of the package is still on: only the brand's value went
  kFolderLeft,    // some of the folder stayed: the key is kept, so it can be removed again
  kRefused,       // the data folder or the package's folder did not pass the guard
  kKeyLeft,       // the folder is gone, but the key could not be deleted
  kNotRecorded,   // the package's record could not be read, or the brand's value deleted:
                  // nothing removed
};
// Removes the package of `entry`: while another brand of a shared package
// is on, only the brand's value; otherwise the package's own folder and,
// once nothing of it is left, its key (DriverPackageRemoval, the one
// removal of a package).  Whether another brand is on is read, never
// guessed: a key that cannot be read removes nothing.  `why` (when given)
// says what stayed.
DriverRemoval RemoveDriverPackage(const wire::DriverPackageEntry& entry,
                                  std::string* why = nullptr);
// The service's answer to a removal that ended so: kDone for a package or
// a brand removed, kNotRemoved while some of the folder stays, kNotStored
// for a record not read or changed (kNotRecorded, kKeyLeft), kFolderUnsafe
// for a folder the guard refused.
wire::DriverRequestResult DriverRemovalAnswer(DriverRemoval removal);

}  // namespace korvain::service
