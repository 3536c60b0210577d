#include "service/DriverPackageStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

#include "platform/FileUtil.h"
#include "platform/PackageFolder.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/RootPath.h"
#include "platform/Settings.h"
#include "platform/SharedArea.h"
#include "service/DriverChangeIntent.h"
#include "service/DriverPackageRemoval.h"
#include "wire/DriverPackageSignature.h"
#include "wire/VersionText.h"

namespace korvain::service {

namespace {

using platform::RegHive;
using platform::Registry;

constexpr const char* kUnpackCapSetting = "DriverUnpackMaxBytes";
constexpr int64_t kUnpackCapDefault = 4LL * 1024 * 1024 * 1024;
constexpr const char* kUnpackTimeoutSetting = "DriverUnpackTimeoutMs";
constexpr int kUnpackTimeoutDefault = 10 * 60 * 1000;
// A handed package's copy and signature check (the copy keeps at least the
// inbox's pace: 1 GiB in under 9 minutes).
constexpr int kInstallCopyMarginMs = 10 * 60 * 1000;
constexpr RegHive kHive = RegHive::LocalMachine;

void Say(std::string* why, const std::string& text) {
  if (why) *why = text;
}

std::string KeyOf(const std::string& package) {
  return std::string(wire::kDriverPackagesKey) + "\\" + package;
}

// A value as text: a number as its digits, anything else up to its first
// NUL.
std::string Text(const platform::RegValue& v) {
  if (v.type == platform::RegType::Dword) {
    uint32_t n = 0;
    for (size_t i = 0; i < 4 && i < v.data.size(); ++i)
      n |= static_cast<uint32_t>(static_cast<uint8_t>(v.data[i])) << (8 * i);
    return std::to_string(static_cast<int32_t>(n));
  }
  return std::string(v.data.c_str());
}

// The values of the package's key, read at once (a missing key has none):
// false when they cannot be read, which `unreadable` then tells.
bool PackageValues(const std::string& package, std::vector<platform::RegValue>& values,
                   std::string& unreadable) {
  if (Registry::ReadValues(kHive, KeyOf(package), values) || errno == ENOENT) return true;
  unreadable = Registry::LastError();
  return false;
}

// The value `name` of `values` as text; false when there is none.
bool Find(const std::vector<platform::RegValue>& values, const char* name, std::string& text) {
  for (const platform::RegValue& v : values) {
    if (!platform::SameNoCase(v.name, name)) continue;
    text = Text(v);
    return true;
  }
  return false;
}

// The value that records `entry` switched on or off: "IsDisable" for a
// package of one brand, else the brand's own value.
platform::RegValue SwitchValue(const wire::DriverPackageEntry& entry, bool enable) {
  if (*entry.brand == '\0')
    return {wire::kDriverIsDisable, platform::RegType::Sz,
            enable ? wire::kDriverNotDisabled : wire::kDriverDisabled};
  return {entry.brand, platform::RegType::Sz,
          enable ? wire::kDriverBrandOn : wire::kDriverBrandOff};
}

// The number a text holds (surrounding blanks aside); 0 when it holds none.
long Number(const std::string& text) {
  const char* blanks = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return 0;
  const std::string digits = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(digits.c_str(), &end, 10);
  return errno == 0 && end == digits.c_str() + digits.size() ? n : 0;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Whether `text` is a version a floor may hold: a version text with a
// decimal part first ("latest" is none).
bool IsFloorText(const std::string& text) {
  return wire::IsDriverVersionText(text) && wire::CompareDriverVersions(text, std::string()) > 0;
}

// Sets the version floor's value of `package` to `value`, or deletes it
// (`value` null); `anew`: the lines of the floors' value file that could
// stand for it and cannot be read go too (Registry::RewriteValues).
bool PutVersionFloor(const std::string& package, const platform::RegValue* value, std::string* why,
                     bool anew = false) {
  const auto change = anew ? Registry::RewriteValues : Registry::SetValues;
  const bool written =
      Registry::CreateKey(kHive, wire::kDriverVersionFloorKey) &&
      change(kHive, wire::kDriverVersionFloorKey,
             value ? std::vector<platform::RegValue>{*value} : std::vector<platform::RegValue>(),
             value ? std::vector<std::string>() : std::vector<std::string>{package});
  if (!written) Say(why, Registry::LastError());
  return written;
}

// `path`, or the nearest folder above it that exists, is this process's
// own and, as the registry and the guard require of a folder they enter,
// writable by nobody else.
bool OwnNearest(std::string path) {
  struct stat st {};
  while (::lstat(path.c_str(), &st) != 0) {
    if (path.size() <= 1) return false;
    const size_t slash = path.rfind('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  return st.st_uid == ::geteuid() && platform::Process::IsGuardedFolder(path);
}

}  // namespace

std::string DriverDataFolder() {
  std::string folder = platform::MapWindowsPath(wire::kDriverDataFolder);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string DriverPackageFolderText(const std::string& package) {
  return std::string(wire::kDriverDataFolder) + "\\" + package;
}

uint64_t DriverPackageMaxBytes() {
  const std::string text = platform::Settings::Get(wire::kDriverPackageCapSetting);
  const long long cap = text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
  return cap > 0 ? static_cast<uint64_t>(cap) : wire::kDriverPackageCapDefault;
}

int64_t DriverUnpackMaxBytes() {
  const std::string text = platform::Settings::Get(kUnpackCapSetting);
  const long long cap = text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
  return cap > 0 ? cap : kUnpackCapDefault;
}

int DriverUnpackTimeoutMs() {
  const int ms = platform::Settings::GetInt(kUnpackTimeoutSetting, kUnpackTimeoutDefault);
  return ms > 0 ? ms : kUnpackTimeoutDefault;
}

int DriverInstallDeadlineMs() {
  return static_cast<int>(std::min<int64_t>(
      std::numeric_limits<int>::max(), int64_t{DriverUnpackTimeoutMs()} + kInstallCopyMarginMs));
}

bool UnpackDriverPackage(const std::string& archive, const std::string& package,
                         const std::function<bool()>& stop, std::string* why,
                         platform::GuardRefusal* refused, const std::function<bool()>& record,
                         const wire::DriverPackageEntry* recorded, const std::string& version) {
  platform::ExtractLimits limits;
  limits.maxBytes = DriverUnpackMaxBytes();
  limits.timeoutMs = DriverUnpackTimeoutMs();
  limits.stop = stop;
  // The package's program, where it runs from the folder about to go.
  const auto endProgram = [&package] {
    for (const wire::DriverPackageEntry& e : wire::kDriverPackageEntries) {
      if (package != e.package || !*e.program) continue;
      EndDriverProgram(package, e.program, kDriverProgramEndWaitMs);
      return;
    }
  };
  platform::UnpackSteps steps;
  steps.nameAllowed = wire::IsDriverPackageName;
  steps.beforeSwap = endProgram;
  steps.record = record;
  if (record && recorded)
    steps.intent = [recorded, &version] { return DriverInstallIntent(*recorded, version); };
  steps.settle = SettleDriverChange;
  return platform::UnpackIntoFolder(DriverDataFolder(), archive, package, limits, steps, why,
                                    refused);
}

bool WritesSharedDriverData() {
  return ::geteuid() == 0 ||
         (OwnNearest(DriverDataFolder()) && OwnNearest(Registry::KeyFolder(kHive, "")));
}

DriverRecord ReadDriverRecord(const wire::DriverPackageEntry& entry) {
  DriverRecord record;
  std::vector<platform::RegValue> values;
  std::string path;
  if (!PackageValues(entry.package, values, record.readError) ||
      !Find(values, wire::kDriverInstallPath, path) || path.empty())
    return record;
  std::string onOff;
  if (*entry.brand == '\0')
    record.enabled = !Find(values, wire::kDriverIsDisable, onOff) || Number(onOff) != 1;
  else if (Find(values, entry.brand, onOff))
    record.enabled = Number(onOff) == 1;
  else
    return record;  // the package is there, the brand is not
  record.installPath = path;
  Find(values, wire::kDriverInstallVersion, record.installVersion);
  return record;
}

std::string InstalledDriverVersion(const std::string& package, std::string* unreadable) {
  std::vector<platform::RegValue> values;
  std::string path, version, error;
  if (PackageValues(package, values, error) && Find(values, wire::kDriverInstallPath, path) &&
      !path.empty())
    Find(values, wire::kDriverInstallVersion, version);
  if (unreadable) *unreadable = error;
  return version;
}

int DriverBrandsOn(const std::string& package, std::string* onlyBrand) {
  std::set<std::string> brands;
  for (const auto& e : wire::kDriverPackageEntries)
    if (package == e.package && *e.brand) brands.insert(Lower(e.brand));
  std::vector<platform::RegValue> values;
  if (!Registry::ReadValues(kHive, KeyOf(package), values) && errno != ENOENT) return -1;
  int on = 0;
  for (const platform::RegValue& v : values) {
    if (!brands.count(Lower(v.name)) || Text(v) != wire::kDriverBrandOn) continue;
    ++on;
    if (onlyBrand) *onlyBrand = v.name;
  }
  return on;
}

bool DriverSwitchesPackage(const wire::DriverPackageEntry& entry, bool enable) {
  if (*entry.brand == '\0') return true;
  std::string only;
  const int on = DriverBrandsOn(entry.package, &only);
  return enable ? on == 0 : on == 1 && platform::SameNoCase(only, entry.brand);
}

bool ReadDriverVersionFloor(const std::string& package, std::string& floor, std::string* why) {
  floor.clear();
  std::vector<platform::RegValue> values;
  std::vector<std::string> broken;
  if (!Registry::ReadValues(kHive, wire::kDriverVersionFloorKey, values, broken)) {
    if (errno == ENOENT) return true;
    Say(why, Registry::LastError());
    return false;
  }
  const std::string place = Registry::KeyFolder(kHive, wire::kDriverVersionFloorKey);
  // A line that cannot be read may be the package's floor.
  for (const std::string& name : broken) {
    if (!name.empty() && !platform::SameNoCase(name, package)) continue;
    Say(why, place + ": a line of the values that cannot be read" +
                 (name.empty() ? std::string() : " (" + name + ")"));
    return false;
  }
  bool found = false;
  for (const platform::RegValue& v : values) {
    if (!platform::SameNoCase(v.name, package)) continue;
    if (found || v.type != platform::RegType::Sz || !IsFloorText(Text(v)) ||
        v.data.find('\0') != std::string::npos) {
      Say(why, place + ": the value " + v.name + " is no version");
      return false;
    }
    floor = Text(v);
    found = true;
  }
  return true;
}

bool RecordDriverInstall(const wire::DriverPackageEntry& entry, const std::string& folderText,
                         const std::string& version, std::string* why) {
  using platform::RegType;
  using platform::RegValue;
  // The floor first: no record stands above it.  What it was goes back
  // when the record fails; one that could not be read is written anew once
  // the record stands.
  const bool floored = IsFloorText(version);
  std::string readFloor;
  const bool floorRead = !floored || ReadDriverVersionFloor(entry.package, readFloor);
  RegValue oldFloor;
  const bool hadFloor =
      floored && Registry::GetValue(kHive, wire::kDriverVersionFloorKey, entry.package, oldFloor);
  const RegValue floor{entry.package, RegType::Sz, version};
  if (floored && !PutVersionFloor(entry.package, &floor, why)) return false;
  const auto restoreFloor = [&] {
    const int error = errno;
    if (floored) PutVersionFloor(entry.package, hadFloor ? &oldFloor : nullptr, nullptr);
    errno = error;
  };
  const std::string key = KeyOf(entry.package);
  const bool existed = Registry::KeyExists(kHive, key);
  if (!Registry::CreateKey(kHive, key)) {
    Say(why, Registry::LastError());
    restoreFloor();
    return false;
  }
  std::vector<RegValue> set = {{wire::kDriverInstallPath, RegType::Sz, folderText}};
  std::vector<std::string> remove;
  // The version of what is installed now: the server's, or none for a
  // local archive (a version left from an earlier install would be wrong).
  if (wire::IsDriverVersionText(version))
    set.push_back({wire::kDriverInstallVersion, RegType::Sz, version});
  else
    remove.push_back(wire::kDriverInstallVersion);
  set.push_back(SwitchValue(entry, false));
  if (Registry::SetValues(kHive, key, set, remove)) {
    if (!floorRead) PutVersionFloor(entry.package, &floor, nullptr, true);
    return true;
  }
  // Why it failed, whatever the clean-up below meets.
  const int error = errno;
  Say(why, Registry::LastError());
  // A key made for it goes again while nothing else has come into it.
  std::vector<RegValue> values;
  if (!existed && Registry::ReadValues(kHive, key, values) && values.empty() &&
      Registry::SubKeys(kHive, key).empty())
    Registry::DeleteTree(kHive, key);
  restoreFloor();
  errno = error;
  return false;
}

bool RecordDriverSwitch(const wire::DriverPackageEntry& entry, bool enable) {
  const std::string key = KeyOf(entry.package);
  const platform::RegValue value = SwitchValue(entry, enable);
  return Registry::CreateKey(kHive, key) && Registry::SetString(kHive, key, value.name, value.data);
}

bool EndDriverProgram(const std::string& package, const std::string& program, int waitMs) {
  const std::string packageFolder = DriverPackageRemoval::PackageFolder(package);
  if (packageFolder.empty() || !wire::IsDriverProgramName(program)) return false;
  const platform::CheckedFile folder = platform::Process::OpenGuardedFolder(packageFolder);
  if (!folder.valid()) return false;
  const int file = ::openat(folder.fd(), program.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0) return false;
  const std::string path = folder.path() + "/" + program;
  // This user's, else the service's user's.
  std::vector<uid_t> owners{::geteuid()};
  const uid_t service = platform::SharedArea::ServiceUid();
  if (service != static_cast<uid_t>(-1) && service != owners[0]) owners.push_back(service);
  bool ended = false;
  for (const uid_t owner : owners) {
    for (const platform::ProcessInfo& p : platform::Process::List()) {
      ended = p.imageName == program &&
              platform::Process::KillIfRunning(p.pid, owner, path, file, waitMs);
      if (ended) break;
    }
    if (ended) break;
  }
  ::close(file);
  return ended;
}

DriverRemoval RemoveDriverPackage(const wire::DriverPackageEntry& entry, std::string* why) {
  const int brandsOn = *entry.brand ? DriverBrandsOn(entry.package) : 0;
  if (brandsOn < 0) {
    Say(why, "the package's record cannot be read: " + Registry::LastError());
    return DriverRemoval::kNotRecorded;
  }
  if (brandsOn > 0) {
    // A value already gone is as good as deleted.
    if (!Registry::DeleteValue(kHive, KeyOf(entry.package), entry.brand) && errno != ENOENT) {
      Say(why, "the brand's value could not be deleted: " + Registry::LastError());
      return DriverRemoval::kNotRecorded;
    }
    return DriverRemoval::kBrandRemoved;
  }
  const DriverPackageRemoval::Result removed = DriverPackageRemoval::Remove(entry.package);
  switch (removed.outcome) {
    case DriverPackageRemoval::Outcome::kRemoved:
    case DriverPackageRemoval::Outcome::kNoFolder:
      return DriverRemoval::kRemoved;
    case DriverPackageRemoval::Outcome::kKept:
      Say(why, "not all of the package's folder was removed, its key kept: " + removed.detail);
      return DriverRemoval::kFolderLeft;
    case DriverPackageRemoval::Outcome::kRefused:
      Say(why, "package folder refused: " + removed.detail);
      return DriverRemoval::kRefused;
    case DriverPackageRemoval::Outcome::kKeyLeft:
      break;
  }
  Say(why, "package folder removed, but its key could not be deleted: " + removed.folder);
  return DriverRemoval::kKeyLeft;
}

wire::DriverRequestResult DriverRemovalAnswer(DriverRemoval removal) {
  using Result = wire::DriverRequestResult;
  switch (removal) {
    case DriverRemoval::kRemoved:
    case DriverRemoval::kBrandRemoved:
      return Result::kDone;
    case DriverRemoval::kFolderLeft:
      return Result::kNotRemoved;
    case DriverRemoval::kKeyLeft:
    case DriverRemoval::kNotRecorded:
      return Result::kNotStored;
    case DriverRemoval::kRefused:
      break;
  }
  return Result::kFolderUnsafe;
}

}  // namespace korvain::service
