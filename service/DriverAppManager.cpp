/*
 * Runs the pass that keeps each driver package's background program in line with its registry
 * settings and the current VCI, and retires the BMW package for VCIs that must not use it. The
 * constructor fills each missing operation with a platform default, so the pass calls them
 * unchecked. Programs start only from the guard's checked file, are held as children and are ended
 * through those holds.
 */
#include "service/DriverAppManager.h"

#include <dlfcn.h>

#include <cstdio>

#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/RootPath.h"
#include "platform/SysInfo.h"
#include "service/DriverPackageRemoval.h"
#include "service/DriverPackageStore.h"

namespace korvain::service {

namespace {

using platform::Process;

std::string Format(const char* format, const char* program, int code) {
  char line[160];
  std::snprintf(line, sizeof line, format, program, code);
  return line;
}

// Splits on both slash kinds and checks each part, so "a\..\b" and "a/.." are caught while "a..b"
// and "..." are not; the step at i == size closes the last part.
bool HasDotDot(const std::string& path) {
  std::string part;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (part == "..") return true;
      part.clear();
    } else {
      part += path[i];
    }
  }
  return false;
}

}  // namespace

DriverAppManager::DriverAppManager(Ops ops) : ops_(std::move(ops)) {
  if (!ops_.currentSerialNumber) ops_.currentSerialNumber = [] { return std::string(); };
  if (!ops_.wait)
    ops_.wait = [](uint32_t ms) {
      platform::SleepMs(ms);
      return false;
    };
  if (!ops_.readHklmText) ops_.readHklmText = ReadHklmText;
  if (!ops_.isTriggerRunning)
    ops_.isTriggerRunning = [](const std::string& n) { return Process::IsRunning(n); };
  if (!ops_.log) ops_.log = [](const std::string&) {};
  if (!ops_.startProgram)
    ops_.startProgram = [log = ops_.log](const std::string& folder, const std::string& program,
                                         platform::HeldChild& started) {
      return StartProgram(folder, program, started, log);
    };
}

DriverAppManager::~DriverAppManager() {
  for (size_t i = 0; i < 2; ++i)
    if (programs_[i].Running()) EndProgram(i);
}

void DriverAppManager::DriverAppLoop() {
  while (!ops_.wait(kPassIntervalMs)) Pass();
}

void DriverAppManager::Pass() {
  const std::string serial = ops_.currentSerialNumber();
  if (serial.find("W9CC") != std::string::npos && serial.find("58R") != std::string::npos)
    RetireBmwPackage();
  for (size_t i = 0; i < 2; ++i) ManageDriverApp(i, serial);
}

void DriverAppManager::ManageDriverApp(size_t app, const std::string& serialNumber) {
  const App& a = kApps[app];
  const std::string key = wire::DriverPackageKey(a.package);
  const std::string installFolder = ops_.readHklmText(key, wire::kDriverInstallPath);
  // When the package is installed and switched on but no serial is current, the first pass returns
  // unchanged and the second resets the count and goes on with wanted false, ending the program. A
  // serial clears the count at once. A package that is missing or switched off leaves wanted false
  // without touching the count.
  bool wanted = false;
  if (!installFolder.empty() &&
      ops_.readHklmText(key, wire::kDriverIsDisable) != wire::kDriverDisabled) {
    if (!serialNumber.empty()) {
      wanted = true;
      missed_[app] = 0;
    } else if (++missed_[app] < 2) {
      return;  // one pass without a VCI changes nothing yet
    } else {
      missed_[app] = 0;
    }
  }
  // Its own program, as long as that still runs the installed file.
  platform::HeldChild& program = programs_[app];
  bool running = program.Running();
  // A held child started from a path other than the installed program's is ended and counted as
  // stopped, so the installed program can start in this same pass.
  if (wanted && running && !program.StartedFrom(ProgramPath(installFolder, a.program))) {
    EndProgram(app);
    running = false;
  }
  if (!wanted && running) {
    EndProgram(app);
  } else if (wanted && !running) {
    // The BENZ program waits while neither XENTRY image runs; the pass returns before anything is
    // started or logged.
    if (a.needsXentry && !ops_.isTriggerRunning("xentry64.exe") &&
        !ops_.isTriggerRunning("xentry.exe"))
      return;
    platform::HeldChild started;
    const int code = ops_.startProgram(installFolder, a.program, started);
    program = std::move(started);
    ops_.log(Format("start driver: %s, error code: %d", a.program, code));
  }
}

void DriverAppManager::EndProgram(size_t app) {
  const int code = programs_[app].End(kDriverProgramEndWaitMs) ? kShellDone : kShellNotFound;
  ops_.log(Format("kill driver: %s, error code: %d", kApps[app].program, code));
}

void DriverAppManager::RetireBmwPackage() {
  const char* package = kApps[0].package;
  if (ops_.readHklmText(wire::DriverPackageKey(package), wire::kDriverInstallPath).empty()) return;
  // Only the package's own folder below the data folder goes, whatever
  // "InstallPath" names; the key stays while any of it is left.
  const DriverPackageRemoval::Result result =
      DriverPackageRemoval::Remove(package, [this](const platform::CheckedFile& folder) {
        // The switch library runs inside the service: only from the checked
        // folder, loaded as it was checked.
        const std::string library = folder.path() + "/" + wire::kModeSwitchLibrary;
        // A folder without the switch library is still removed. The library is loaded only from
        // the descriptor-checked file and unloaded after its switch-off function, if present, is
        // called.
        if (!platform::PathExists(library)) return;
        const platform::CheckedFile trusted = Process::OpenTrustedFile(library);
        std::string error;
        if (void* handle = Process::LoadCheckedLibrary(trusted, &error)) {
          using SwitchFn = unsigned char (*)();
          if (auto fn = reinterpret_cast<SwitchFn>(::dlsym(handle, wire::kModeSwitchOff))) fn();
          ::dlclose(handle);
        } else {
          ops_.log("switch library skipped: " + error);
        }
      });
  const std::string line = "remove driver: BMW, folder: " + result.folder;
  switch (result.outcome) {
    case DriverPackageRemoval::Outcome::kRefused:
      LogOnce("remove driver: BMW, folder refused: " + result.detail);
      return;
    case DriverPackageRemoval::Outcome::kKept:
      LogOnce(line + " (not all of it removed, key kept: " + result.detail + ")");
      return;
    case DriverPackageRemoval::Outcome::kKeyLeft:
      LogOnce(line + " (removed, but its key could not be deleted)");
      return;
    case DriverPackageRemoval::Outcome::kRemoved:
      // Clearing lastOnce_ after a success lets a later refusal or partial result be logged again,
      // even when it matches the earlier one.
      lastOnce_.clear();
      ops_.log(line);
      return;
    case DriverPackageRemoval::Outcome::kNoFolder:
      lastOnce_.clear();
      ops_.log(line + " (not there)");
      return;
  }
}

void DriverAppManager::LogOnce(const std::string& line) {
  // Once while it stays the same: the pass comes back every 3 s.
  if (line == lastOnce_) return;
  lastOnce_ = line;
  ops_.log(line);
}

std::string DriverAppManager::ReadHklmText(const std::string& key, const std::string& value) {
  platform::RegValue v;
  if (!platform::Registry::GetValue(platform::RegHive::LocalMachine, key, value, v)) return "";
  // Values over 1024 bytes, or exactly 1024 without a trailing NUL, give empty text; otherwise
  // anything after the first NUL is dropped.
  if (v.data.size() > kValueBufferBytes) return "";
  if (v.data.size() == kValueBufferBytes && v.data.back() != '\0') return "";  // no room for NUL
  return std::string(v.data.c_str());
}

std::string DriverAppManager::ProgramPath(const std::string& installFolder,
                                          const std::string& program) {
  // Any ".." part makes the folder unusable, so a registry value cannot climb out with parent
  // steps.
  if (installFolder.empty() || HasDotDot(installFolder)) return "";
  return platform::MapWindowsPath(installFolder) + "/" + program;
}

int DriverAppManager::StartProgram(const std::string& installFolder, const std::string& program,
                                   platform::HeldChild& started,
                                   const std::function<void(const std::string&)>& log) {
  const std::string path = ProgramPath(installFolder, program);
  // A missing file returns 2 without logging, a file the guard refuses returns 5 with its reason
  // logged, and a failed start returns 0.
  if (path.empty() || !platform::PathExists(path)) return kShellNotFound;
  const platform::CheckedFile checked = Process::OpenTrustedProgram(path);
  if (!checked.valid()) {
    if (log) log("driver program refused: " + checked.refusal().Describe());
    return kShellAccessDenied;
  }
  // In its folder as resolved by the check.
  const std::string folder = checked.path().substr(0, checked.path().rfind('/'));
  started = platform::HeldChild::Start(checked, {}, folder);
  return started.held() ? kShellDone : kShellFailed;
}

}  // namespace korvain::service
