#include "platform/UserFolder.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/RootPath.h"

namespace korvain::platform {

namespace {

std::string ParentOf(const std::string& dir) {
  const size_t slash = dir.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : dir.substr(0, slash);
}

bool RootSet() {
  const char* root = std::getenv("KORVAIN_ROOT");
  return root && *root;
}

// "$VARIABLE" when it holds an absolute path, else "$HOME/<belowHome>".
std::string XdgBase(const char* variable, const char* belowHome) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return value;
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/" + belowHome;
  return std::string();
}

// The Windows folders kept per user, in their Windows spelling with
// slashes, and their place in the user's folders.
struct UserPlace {
  const char* windows;
  UserFolderKind kind;
  const char* below;
};
constexpr UserPlace kPlaces[] = {
    {"C:/ProgramData/Quorvex", UserFolderKind::kState, "Quorvex"},
    {"C:/ProgramData/passThru4log", UserFolderKind::kState, "passThru4log"},
    {"C:/ProgramData/passThru5log", UserFolderKind::kState, "passThru5log"},
    {"C:/ProgramData/PDULogger", UserFolderKind::kState, "PDULogger"},
    {"C:/ProgramData/Mirelda/Korvain/AdVer", UserFolderKind::kCache, "AdVer"},
    {"C:/ProgramData/Korvain/Diagnosis", UserFolderKind::kData, "Diagnosis"},
    {"C:/ProgramData/Korvain/Tarnuvo", UserFolderKind::kData, "Tarnuvo"},
};

// The kind of folder a Windows path lies in and its path below that folder
// (starting with "/", or empty for the folder itself).
struct UserSpot {
  UserFolderKind kind = UserFolderKind::kData;
  std::string below;
};

UserSpot Locate(const std::string& windowsPath) {
  std::string p = windowsPath;
  for (char& c : p)
    if (c == '\\') c = '/';
  while (!p.empty() && p.back() == '/') p.pop_back();
  for (const UserPlace& place : kPlaces) {
    const size_t n = std::strlen(place.windows);
    if (p.size() >= n && ::strncasecmp(p.c_str(), place.windows, n) == 0 &&
        (p.size() == n || p[n] == '/'))
      return {place.kind, "/" + std::string(place.below) + p.substr(n)};
  }
  // Any other path: below data as below the root, the drive letter a folder.
  UserSpot spot;
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    const char drive = static_cast<char>(p[0] >= 'a' ? p[0] - 'a' + 'A' : p[0]);
    spot.below = "/" + std::string(1, drive);
    p = p.substr(2);
  }
  if (!p.empty() && p[0] != '/') spot.below += '/';
  spot.below += p;
  return spot;
}

}  // namespace

std::string UserFolder(UserFolderKind kind) {
  if (RootSet()) {
    const std::string own = RootDir() + "/users/" + std::to_string(::geteuid());
    switch (kind) {
      case UserFolderKind::kConfig:
        return own;
      case UserFolderKind::kData:
        return own + "/data";
      case UserFolderKind::kState:
        return own + "/state";
      case UserFolderKind::kCache:
        return own + "/cache";
    }
  }
  std::string base;
  switch (kind) {
    case UserFolderKind::kConfig:
      base = XdgBase("XDG_CONFIG_HOME", ".config");
      break;
    case UserFolderKind::kData:
      base = XdgBase("XDG_DATA_HOME", ".local/share");
      break;
    case UserFolderKind::kState:
      base = XdgBase("XDG_STATE_HOME", ".local/state");
      break;
    case UserFolderKind::kCache:
      base = XdgBase("XDG_CACHE_HOME", ".cache");
      break;
  }
  return base.empty() ? std::string() : base + "/korvain";
}

std::string UserDataDir() { return UserFolder(UserFolderKind::kConfig); }

bool MakePrivateFolder(const std::string& dir, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = dir + ": cannot be made (" + std::strerror(errno) + ")";
    return false;
  }
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = dir + ": not a folder";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *why = dir + ": belongs to another user";
    return false;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    *why = dir + ": others may enter it";
    return false;
  }
  return true;
}

std::string PrivateUserFolder(UserFolderKind kind, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  const std::string dir = UserFolder(kind);
  if (dir.empty()) {
    *why = "no folder of this user's own (no root, XDG folder or home)";
    return std::string();
  }
  if (RootSet() && kind != UserFolderKind::kConfig) {
    // Below the user's own folder under the root, made private first.
    if (PrivateUserFolder(UserFolderKind::kConfig, why).empty()) return std::string();
  } else {
    // "users" under a shared root is entered by every user; the folders of
    // the home are the user's own.
    const std::string parent = ParentOf(dir);
    if (!parent.empty() && !MakeDirs(parent, RootSet() ? 0755 : 0700)) {
      *why = parent + ": cannot be made (" + std::strerror(errno) + ")";
      return std::string();
    }
  }
  return MakePrivateFolder(dir, why) ? dir : std::string();
}

std::string PrivateUserDataDir(std::string* why) {
  return PrivateUserFolder(UserFolderKind::kConfig, why);
}

std::string UserWindowsPath(const std::string& windowsPath) {
  const UserSpot spot = Locate(windowsPath);
  const std::string base = UserFolder(spot.kind);
  return base.empty() ? std::string() : base + spot.below;
}

std::string MakeUserWindowsFolder(const std::string& windowsPath, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  const UserSpot spot = Locate(windowsPath);
  const std::string base = PrivateUserFolder(spot.kind, why);
  if (base.empty()) return std::string();
  const std::string path = base + spot.below;
  // Below a folder only this user may enter: nobody else can put a link on
  // the way.
  if (!MakeDirs(path, 0700)) {
    *why = path + ": cannot be made (" + std::strerror(errno) + ")";
    return std::string();
  }
  return path;
}

}  // namespace korvain::platform
