// Keeps the companion program "KorvainApp.exe" running while the VCI is
// attached by USB, and installs a new build waiting beside it as
// "KorvainApp.bin" once its detached signature verifies.  The companion
// step runs last in every discovery cycle, on the service thread.  A new
// build gets there only through the service itself (CompanionInbox, which
// verifies it first and puts it in place with PlaceUpdate).  Every file the
// keeper writes, renames or removes is handled in the service's folder as
// the guard's walk reaches it (PathGuard.h), by its name in that folder's
// descriptor: a folder that another user could change is refused (logged
// once while it stays) and the build waits, untouched.
//
// When the VCI's USB device shows up the loopback adapter is enabled
// ("Echoport -e") and one second later the companion starts; while the device
// stays, a companion that was closed is started again after 3 s.  When the
// device has been gone for 3 s the companion is ended and the adapter
// disabled ("Echoport -d").
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "wire/FirmwareImages.h"
#include "wire/ProgramNames.h"

namespace korvain::service {

class CompanionKeeper {
 public:
  static constexpr const char* kAppName = "KorvainApp.exe";
  static constexpr const char* kUpdateName = wire::kCompanionUpdateName;
  static constexpr const char* kSignatureSuffix = wire::kSignatureSuffix;
  static constexpr const char* kBackupSuffix = "_bak";
  static constexpr uint16_t kVciVendor = wire::kVciUsbVendor;
  static constexpr uint16_t kVciProduct = wire::kVciUsbProduct;
  static constexpr uint64_t kMaxBuildBytes = wire::kMaxCompanionBuildBytes;
  // The setting that names the public key (PEM) new builds are checked with.
  static constexpr const char* kKeySetting = "companion_signing_key";

  // What the keeper does to the world; each has a default on the platform,
  // tests replace some.
  struct Ops {
    std::function<bool()> isVciUsbPresent;
    // Sleeps; true when the service is stopping (the step then ends).
    std::function<bool(uint32_t ms)> sleep;
    // Starts the adapter tool with one argument; does not wait.
    std::function<void(const std::string& argument)> runEchoport;
    // Starts a program by absolute path; does not wait.  False with `why`
    // telling what stopped it.
    std::function<bool(const std::string& path, std::string& why)> startProcess;
    std::function<bool(const std::string& imageName)> isProcessRunning;
    std::function<bool(const std::string& imageName)> killProcessByName;
    std::function<void(const std::string& line)> log;
  };

  // `serviceDir`: the service's own folder; `publicKeyPath`: the key new
  // builds must be signed with (empty: none configured, nothing installed).
  CompanionKeeper(std::string serviceDir, std::string publicKeyPath, Ops ops = Ops());

  // One companion step.
  void KeepCompanion();

  // Ends a companion program left running from before (service start).
  static void EndLeftoverCompanion();

  // Puts a verified new build and its signature, written in `serviceDir`
  // under the names `build` and `signature`, where KeepCompanion installs it
  // (kUpdateName and its signature), in place of one waiting there.  Never
  // while a step reads the waiting build: what a step read and verified is
  // not removed afterwards when another build took its place meanwhile.
  // `build` and `signature` must lie in `serviceDir`, which must pass the
  // guard as a folder; the renames are made within its descriptor.
  static bool PlaceUpdate(const std::string& serviceDir, const std::string& build,
                          const std::string& signature);

  static bool IsVciUsbPresent();
  // The adapter tool beside the service: "Echoport/x64/Echoport", else
  // "Echoport" itself (the build folder's layout).
  static std::string EchoportPath(const std::string& serviceDir);

  bool companionActive() const { return companionActive_; }
  const std::string& appPath() const { return appPath_; }
  const std::string& updatePath() const { return updatePath_; }
  std::string backupPath() const { return appPath_ + kBackupSuffix; }

 private:
  // False when the service is stopping.
  bool InstallUpdate();
  // Removes the waiting build and its signature from the service's folder
  // open at `dirFd`, when the build is still the file `read` (as fstatat saw
  // it, not following a link).
  void RemoveUpdate(int dirFd, const struct stat& read);
  void StartCompanion();
  // Guards the waiting build's names between PlaceUpdate and the step.
  static std::mutex& UpdateLock();

  std::string serviceDir_;
  std::string publicKeyPath_;
  Ops ops_;
  bool companionActive_ = false;
  bool warnedNoKey_ = false;
  std::string lastRefusal_;  // the refused service folder last logged
  std::string appPath_;
  std::string updatePath_;
};

}  // namespace korvain::service
