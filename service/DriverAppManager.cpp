#include "service/DriverAppManager.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

#include "platform/FolderWalk.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/RootPath.h"
#include "platform/SysInfo.h"

namespace korvain::service {

namespace {

using platform::Process;

std::string Format(const char* format, const char* program, int code) {
  char line[160];
  std::snprintf(line, sizeof line, format, program, code);
  return line;
}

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

// How many folders deep `path` lies below the folder `root`; -1 when it
// does not lie below it (or `root` is empty).
int LevelsBelow(const std::string& path, const std::string& root) {
  if (root.empty() || path.compare(0, root.size(), root) != 0 ||
      (path.size() > root.size() && path[root.size()] != '/' && root != "/"))
    return -1;
  int levels = 0;
  std::string part;
  for (size_t i = root.size(); i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!part.empty() && part != ".") ++levels;
      part.clear();
    } else {
      part += path[i];
    }
  }
  return levels;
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
  // A caller's own look-up (a test's) answers for XENTRY too.
  if (!ops_.isTriggerRunning) {
    if (ops_.isProcessRunning)
      ops_.isTriggerRunning = ops_.isProcessRunning;
    else
      ops_.isTriggerRunning = [](const std::string& n) { return Process::IsRunning(n); };
  }
  if (!ops_.isProcessRunning)
    ops_.isProcessRunning = [](const std::string& n) { return Process::IsRunning(n, ::geteuid()); };
  if (!ops_.killProgram) ops_.killProgram = KillProgram;
  if (!ops_.log) ops_.log = [](const std::string&) {};
  if (!ops_.startProgram)
    ops_.startProgram = [log = ops_.log](const std::string& folder, const std::string& program) {
      return StartProgram(folder, program, log);
    };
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
  const bool running = ops_.isProcessRunning(a.program);
  if (!wanted && running) {
    ops_.log(Format("kill driver: %s, error code: %d", a.program, ops_.killProgram(a.program)));
  } else if (wanted && !running) {
    if (a.needsXentry && !ops_.isTriggerRunning("xentry64.exe") &&
        !ops_.isTriggerRunning("xentry.exe"))
      return;
    ops_.log(Format("start driver: %s, error code: %d", a.program,
                    ops_.startProgram(installFolder, a.program)));
  }
}

void DriverAppManager::RetireBmwPackage() {
  const std::string key = wire::DriverPackageKey(kApps[0].package);
  const std::string install = ops_.readHklmText(key, wire::kDriverInstallPath);
  if (install.empty()) return;
  // The folder is reached by the guard's walk: a path that another user
  // could change (a link of theirs, a folder they may write on the way) is
  // refused, and then nothing of the package is touched.
  const std::string named = RemovableFolder(install);
  platform::CheckedFile folder;
  if (!named.empty()) {
    folder = Process::OpenGuardedFolder(named);
    if (!folder.valid() && folder.refusal().reason != platform::GuardReason::kMissing) {
      RefuseRemoval(folder.refusal());
      return;
    }
  }
  // Where the walk ended (root's links followed) must be as deep below the
  // root, as the walk resolves it, too.
  const bool removable =
      folder.valid() &&
      LevelsBelow(folder.path(), Process::OpenGuardedFolder(platform::RootDir()).path()) >= 3;
  if (removable) {
    // The switch library runs inside the service: only from the checked
    // folder, loaded as it was checked.
    const std::string library = folder.path() + "/" + wire::kModeSwitchLibrary;
    if (platform::PathExists(library)) {
      const platform::CheckedFile trusted = Process::OpenTrustedFile(library);
      std::string error;
      if (void* handle = Process::LoadCheckedLibrary(trusted, &error)) {
        using SwitchFn = unsigned char (*)();
        if (auto fn = reinterpret_cast<SwitchFn>(::dlsym(handle, wire::kModeSwitchOff))) fn();
        ::dlclose(handle);
      } else {
        ops_.log("switch library skipped: " + error);
      }
    }
    platform::GuardRefusal refusal;
    const platform::RemoveTreeResult removed = platform::RemoveCheckedFolderTree(folder, &refusal);
    if (removed == platform::RemoveTreeResult::kRefused) {
      RefuseRemoval(refusal);
      return;
    }
    lastRefusal_.clear();
    platform::Registry::DeleteTree(platform::RegHive::LocalMachine, key);
    ops_.log(
        "remove driver: BMW, folder: " + folder.path() +
        (removed == platform::RemoveTreeResult::kIncomplete ? " (not all of it removed)" : ""));
    return;
  }
  lastRefusal_.clear();
  platform::Registry::DeleteTree(platform::RegHive::LocalMachine, key);
  ops_.log("remove driver: BMW, folder: " + install + " (kept)");
}

void DriverAppManager::RefuseRemoval(const platform::GuardRefusal& refusal) {
  // Once for each reason while it stays: the pass comes back every 3 s.
  const std::string line = "remove driver: BMW, folder refused: " + refusal.Describe();
  if (line == lastRefusal_) return;
  lastRefusal_ = line;
  ops_.log(line);
}

std::string DriverAppManager::RemovableFolder(const std::string& installFolder) {
  if (installFolder.empty() || HasDotDot(installFolder)) return "";
  const std::string folder = platform::MapWindowsPath(installFolder);
  return LevelsBelow(folder, platform::RootDir()) >= 3 ? folder : "";
}

std::string DriverAppManager::ReadHklmText(const std::string& key, const std::string& value) {
  platform::RegValue v;
  if (!platform::Registry::GetValue(platform::RegHive::LocalMachine, key, value, v)) return "";
  if (v.data.size() > kValueBufferBytes) return "";
  if (v.data.size() == kValueBufferBytes && v.data.back() != '\0') return "";  // no room for NUL
  return std::string(v.data.c_str());
}

std::string DriverAppManager::ProgramPath(const std::string& installFolder,
                                          const std::string& program) {
  if (installFolder.empty() || HasDotDot(installFolder)) return "";
  return platform::MapWindowsPath(installFolder) + "/" + program;
}

int DriverAppManager::StartProgram(const std::string& installFolder, const std::string& program,
                                   const std::function<void(const std::string&)>& log) {
  const std::string path = ProgramPath(installFolder, program);
  if (path.empty() || !platform::PathExists(path)) return kShellNotFound;
  const platform::CheckedFile checked = Process::OpenTrustedProgram(path);
  if (!checked.valid()) {
    if (log) log("driver program refused: " + checked.refusal().Describe());
    return kShellAccessDenied;
  }
  // In its folder as resolved by the check.
  const std::string folder = checked.path().substr(0, checked.path().rfind('/'));
  return Process::Spawn(checked, {}, folder) > 0 ? kShellDone : kShellFailed;
}

int DriverAppManager::KillProgram(const std::string& program) {
  return Process::KillAll(program, ::geteuid()) > 0 ? kShellDone : kShellNotFound;
}

}  // namespace korvain::service
