#include "service/DriverPackageRemoval.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/FolderWalk.h"
#include "platform/PackageFolder.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/RootPath.h"
#include "service/DriverChangeIntent.h"
#include "wire/DriverPackages.h"

namespace korvain::service {

namespace {

using platform::CheckedFile;
using platform::GuardReason;
using Outcome = DriverPackageRemoval::Outcome;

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

// Deletes the key when it is there; false when it stays.
bool DeleteKey(const std::string& package) {
  const std::string key = wire::DriverPackageKey(package);
  if (!platform::Registry::KeyExists(platform::RegHive::LocalMachine, key)) return true;
  return platform::Registry::DeleteTree(platform::RegHive::LocalMachine, key) ||
         !platform::Registry::KeyExists(platform::RegHive::LocalMachine, key);
}

// The removal of DriverPackageRemoval::Remove, written down first when
// `writeDown` says so.
DriverPackageRemoval::Result RemovePackage(
    const std::string& package,
    const std::function<void(const platform::CheckedFile& folder)>& beforeRemoval, bool writeDown);

}  // namespace

DriverPackageRemoval::Result DriverPackageRemoval::Remove(
    const std::string& package,
    const std::function<void(const platform::CheckedFile& folder)>& beforeRemoval) {
  return RemovePackage(package, beforeRemoval, true);
}

bool DriverPackageRemoval::Finish(const std::string& package) {
  const Outcome outcome = RemovePackage(package, nullptr, false).outcome;
  return outcome == Outcome::kRemoved || outcome == Outcome::kNoFolder || outcome == Outcome::kKept;
}

std::string DriverPackageRemoval::PackageFolder(const std::string& package) {
  if (!wire::IsDriverPackageName(package)) return std::string();
  return platform::MapWindowsPath(wire::kDriverDataFolder) + "/" + package;
}

namespace {

DriverPackageRemoval::Result RemovePackage(
    const std::string& package,
    const std::function<void(const platform::CheckedFile& folder)>& beforeRemoval, bool writeDown) {
  using Result = DriverPackageRemoval::Result;
  constexpr int kNamedEntries = DriverPackageRemoval::kNamedEntries;
  Result result;
  result.folder = DriverPackageRemoval::PackageFolder(package);
  if (result.folder.empty()) {
    result.detail = "\"" + package + "\": not a package name";
    return result;
  }
  // The data folder as the guard's walk reaches it.
  const CheckedFile data =
      platform::Process::OpenGuardedFolder(result.folder.substr(0, result.folder.rfind('/')));
  if (!data.valid()) {
    if (data.refusal().reason != GuardReason::kMissing) {
      result.detail = data.refusal().Describe();
      return result;
    }
    result.outcome = DeleteKey(package) ? Outcome::kNoFolder : Outcome::kKeyLeft;
    return result;
  }
  const std::string named = data.path() + "/" + package;
  struct stat st {};
  if (::fstatat(data.fd(), package.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      result.detail = named + ": " + std::generic_category().message(errno);
      return result;
    }
    result.outcome = DeleteKey(package) ? Outcome::kNoFolder : Outcome::kKeyLeft;
    return result;
  }
  // Written down before anything goes, for the next job to finish should
  // this one be killed.
  platform::ChangeIntent intent;
  if (writeDown && !intent.Write(data.fd(), "remove", package, DriverRemovalIntent(package))) {
    result.detail = named + ": the removal could not be written down in " + data.path();
    return result;
  }
  if (!S_ISDIR(st.st_mode)) {
    // A link (or a file) at the package's name loses only itself: never
    // followed.
    result.folder = named;
    if (::unlinkat(data.fd(), package.c_str(), 0) != 0) {
      result.outcome = Outcome::kKept;
      result.detail = named + ": " + std::generic_category().message(errno);
      return result;
    }
    result.outcome = DeleteKey(package) ? Outcome::kRemoved : Outcome::kKeyLeft;
    return result;
  }
  const CheckedFile folder = platform::Process::OpenGuardedFolder(named);
  if (!folder.valid()) {
    result.detail = folder.refusal().Describe();
    return result;
  }
  result.folder = folder.path();
  // The walk ends at the folder just looked at, below the data folder.
  if (folder.path() != named) {
    result.detail = named + ": changed while it was reached";
    return result;
  }
  // Where the walk ended (root's links followed) must lie as deep below the
  // root, as the walk resolves it, too: never a drive or a top folder.
  if (LevelsBelow(folder.path(), platform::Process::OpenGuardedFolder(platform::RootDir()).path()) <
      3) {
    result.detail = folder.path() + ": not a package folder below the root";
    return result;
  }
  if (beforeRemoval) beforeRemoval(folder);

  // What stays, named by its cause: a folder reported only because some of
  // its content stayed is named only when nothing else is.
  struct Stays {
    int count = 0;
    std::string named;
    void Add(const std::string& item, int error) {
      if (++count > kNamedEntries) return;
      named += (named.empty() ? "" : ", ") + item + ": " +
               (error == EXDEV ? "on another file system" : std::generic_category().message(error));
    }
  } causes, folders;
  platform::GuardRefusal refusal;
  const platform::RemoveTreeResult removed = platform::RemoveCheckedFolderTree(
      folder, &refusal, [&](const std::string& item, bool isFolder, int error) {
        (isFolder && error == ENOTEMPTY ? folders : causes).Add(item, error);
      });
  const Stays& stays = causes.count > 0 ? causes : folders;
  switch (removed) {
    case platform::RemoveTreeResult::kRefused:
      result.detail = refusal.Describe();
      return result;
    case platform::RemoveTreeResult::kIncomplete:
      result.outcome = Outcome::kKept;
      result.detail = stays.named + (stays.count > kNamedEntries
                                         ? " (" + std::to_string(stays.count) + " in all)"
                                         : std::string());
      return result;
    case platform::RemoveTreeResult::kRemoved:
    case platform::RemoveTreeResult::kMissing:
      break;
  }
  result.outcome = DeleteKey(package) ? Outcome::kRemoved : Outcome::kKeyLeft;
  return result;
}

}  // namespace

}  // namespace korvain::service
