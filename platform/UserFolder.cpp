#include "platform/UserFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/FileUtil.h"
#include "platform/RootPath.h"

namespace korvain::platform {

namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The largest "user-dirs.dirs" read for the desktop.
constexpr size_t kMaxUserDirsBytes = 64 * 1024;

CheckedFile Refused(GuardReason reason, const std::string& place, const std::string& text,
                    std::string* why) {
  GuardRefusal refusal;
  refusal.reason = reason;
  refusal.place = place;
  if (why) *why = text.empty() ? refusal.Describe() : place + ": " + text;
  return CheckedFile(std::move(refusal));
}

CheckedFile Refused(const GuardRefusal& refusal, std::string* why) {
  if (why) *why = refusal.Describe();
  return CheckedFile(refusal);
}

// `value` as a path the user's folders may start at: absolute, without a
// "." or ".." part, no trailing slash ("/" stays); empty otherwise.
std::string CleanPath(const char* value) {
  if (!value || value[0] != '/') return std::string();
  std::string path = value;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t at = 0;
  while (at < path.size()) {
    size_t slash = path.find('/', at + 1);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(at + 1, slash - at - 1);
    if (part == "." || part == "..") return std::string();
    at = slash;
  }
  return path;
}

std::string Below(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Whether the folder open at `fd` is the effective user's own and writable
// by nobody else.
bool OwnFolderAt(int fd, const std::string& place, std::string* why, CheckedFile* refusal) {
  struct stat st {};
  GuardReason reason = GuardReason::kNone;
  if (::fstat(fd, &st) != 0)
    reason = GuardReason::kUnreadable;
  else if (!S_ISDIR(st.st_mode))
    reason = GuardReason::kNotFolder;
  else if (st.st_uid != ::geteuid())
    reason = GuardReason::kForeignOwner;
  else
    IsGuardedAt(fd, &reason);
  if (reason == GuardReason::kNone) return true;
  *refusal = Refused(reason, place,
                     reason == GuardReason::kForeignOwner ? "belongs to another user" : "", why);
  return false;
}

// The entry `name` of the checked folder `dir` as a folder, held open: as
// OpenOwnFolderAt opens one part.  `own`: it must be the user's own (else
// root's will do, as the guard takes it).
CheckedFile OpenPart(const CheckedFile& dir, const std::string& name, bool make, mode_t mode,
                     bool own, std::string* why) {
  const std::string place = Below(dir.path(), name);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return Refused(GuardReason::kNotAbsolute, place, "not a name of a folder below", why);
  int fd = ::openat(dir.fd(), name.c_str(), kOpenFolder);
  if (fd < 0 && errno == ENOENT && make) {
    const bool made = ::mkdirat(dir.fd(), name.c_str(), mode) == 0;
    if (!made && errno != EEXIST)
      return Refused(GuardReason::kUnreadable, place,
                     std::string("cannot be made (") + std::strerror(errno) + ")", why);
    fd = ::openat(dir.fd(), name.c_str(), kOpenFolder);
    if (made && fd >= 0) ::fchmod(fd, mode);  // `mode` whatever the umask
  }
  CheckedFile folder;
  if (fd >= 0) {
    fd = AboveStdio(fd);
    if (fd < 0) return Refused(GuardReason::kUnreadable, place, std::string(), why);
    folder = CheckedFile(fd, place);
  } else if (errno == ELOOP || errno == ENOTDIR) {
    // A link in its place is followed only as the guard follows one.
    folder = GuardPath(place, GuardKind::kFolder);
    if (!folder.valid()) return Refused(folder.refusal(), why);
  } else {
    return Refused(errno == ENOENT ? GuardReason::kMissing : GuardReason::kUnreadable, place,
                   std::string(), why);
  }
  if (own) {
    CheckedFile refusal;
    if (!OwnFolderAt(folder.fd(), folder.path(), why, &refusal)) return refusal;
  } else {
    GuardReason reason = GuardReason::kNone;
    if (!IsGuardedAt(folder.fd(), &reason))
      return Refused(reason, folder.path(), std::string(), why);
  }
  return folder;
}

// The checked folder made private: nobody but the user may enter it.
bool MakePrivate(const CheckedFile& folder) {
  struct stat st {};
  return (::fstat(folder.fd(), &st) == 0 && (st.st_mode & 077) == 0) ||
         ::fchmod(folder.fd(), 0700) == 0;
}

// The home the user database gives the effective user.
std::string DatabaseHome() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !entry.pw_dir)
    return std::string();
  return CleanPath(entry.pw_dir);
}

// The folder at the clean path `path` reached by the guard's walk; with
// `climb`, when it is missing, the deepest folder of its path that exists
// (the names of the missing ones, deepest first, added to `missing` when
// given).  Invalid with the guard's refusal otherwise.
CheckedFile DeepestFolder(const std::string& path, bool climb,
                          std::vector<std::string>* missing = nullptr) {
  std::string at = path;
  for (;;) {
    CheckedFile folder = GuardPath(at, GuardKind::kFolder);
    if (folder.valid() || !climb || folder.refusal().reason != GuardReason::kMissing || at == "/")
      return folder;
    const size_t slash = at.find_last_of('/');
    if (missing) missing->push_back(at.substr(slash + 1));
    at = slash == 0 ? std::string("/") : at.substr(0, slash);
  }
}

// Whether the resolved path `path` is the folder `place` or lies below it.
bool Within(const std::string& path, const std::string& place) {
  return path == place ||
         (path.size() > place.size() && path.compare(0, place.size(), place) == 0 &&
          (place == "/" || path[place.size()] == '/'));
}

// Whether the resolved path `path` lies where root's own folders are: the
// user database's home, /run/user/0 or the shared temporary folder.
bool AmongRootsPlaces(const std::string& path) {
  for (const std::string& place :
       {DatabaseHome(), std::string("/run/user/0"), std::string(kSystemTempFolder)}) {
    if (place.empty()) continue;
    const CheckedFile folder = GuardPath(place, GuardKind::kFolder);
    if (folder.valid() && Within(path, folder.path())) return true;
  }
  return false;
}

// Why a folder is not a base of the user's folders.
enum class BaseFault {
  kNone,
  kOpenToOthers,  // it, or a folder on its way, is the user's own and others may write to it
  kElse,          // missing, not the user's own, reached through another user's link, ...
};

bool OthersMayWrite(GuardReason reason) {
  return reason == GuardReason::kOthersMayWrite || reason == GuardReason::kAclLetsOthersWrite ||
         reason == GuardReason::kOthersMayAdd;
}

// Whether the folder at the clean path `path` is a base of the user's
// folders: the user's own, reached by the guard's walk, writable by nobody
// else (no sticky bit's exception), and for root among root's places; with
// `mayBeMissing`, also when it is not made yet and the deepest folder of its
// path that exists is so.
BaseFault CheckBase(const std::string& path, bool mayBeMissing) {
  if (path.empty()) return BaseFault::kElse;
  const CheckedFile folder = DeepestFolder(path, mayBeMissing);
  struct stat st {};
  if (!folder.valid()) {
    // The walk stopped at a folder others may write: one of the user's own?
    const GuardRefusal& refusal = folder.refusal();
    return OthersMayWrite(refusal.reason) && ::lstat(refusal.place.c_str(), &st) == 0 &&
                   S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
               ? BaseFault::kOpenToOthers
               : BaseFault::kElse;
  }
  if (::fstat(folder.fd(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return BaseFault::kElse;
  GuardReason reason = GuardReason::kNone;
  if (!IsClosedFolderAt(folder.fd(), &reason))
    return OthersMayWrite(reason) ? BaseFault::kOpenToOthers : BaseFault::kElse;
  if (::geteuid() == 0 && !AmongRootsPlaces(folder.path())) return BaseFault::kElse;
  return BaseFault::kNone;
}

bool UsableBase(const std::string& path, bool mayBeMissing) {
  return CheckBase(path, mayBeMissing) == BaseFault::kNone;
}

// The variable's folder when it counts (above).
std::string FromVariable(const char* variable, bool mayBeMissing) {
  const std::string path = CleanPath(std::getenv(variable));
  return UsableBase(path, mayBeMissing) ? path : std::string();
}

std::string HomeFolder() {
  std::string home = FromVariable(UserBaseVariable(UserBase::kHome), false);
  if (home.empty()) {
    home = DatabaseHome();
    if (!UsableBase(home, false)) home.clear();
  }
  return home;
}

// "$VARIABLE" when it counts, else "<home>/<belowHome>".
std::string XdgBase(const char* variable, const char* belowHome) {
  const std::string own = FromVariable(variable, true);
  if (!own.empty()) return own;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : Below(home, belowHome);
}

UserBase BaseOf(UserFolderKind kind) {
  switch (kind) {
    case UserFolderKind::kConfig:
      return UserBase::kConfig;
    case UserFolderKind::kData:
      return UserBase::kData;
    case UserFolderKind::kState:
      return UserBase::kState;
    case UserFolderKind::kCache:
      break;
  }
  return UserBase::kCache;
}

// The kind's folder below the user's own folder under the root.
const char* BelowOwnUnderRoot(UserFolderKind kind) {
  switch (kind) {
    case UserFolderKind::kConfig:
      return "";
    case UserFolderKind::kData:
      return "data";
    case UserFolderKind::kState:
      return "state";
    case UserFolderKind::kCache:
      break;
  }
  return "cache";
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

// The value of the line "XDG_DESKTOP_DIR=..." of a "user-dirs.dirs" text
// as a path ("$HOME/..." below `home`, or absolute); empty when none.
std::string DesktopFromUserDirs(const std::string& text, const std::string& home) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t from = line.find_first_not_of(" \t");
    if (from == std::string::npos || line.compare(from, 16, "XDG_DESKTOP_DIR=") != 0) continue;
    std::string value = line.substr(from + 16);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
      value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.compare(0, 6, "$HOME/") == 0) return CleanPath((home + value.substr(5)).c_str());
    return CleanPath(value.c_str());
  }
  return std::string();
}

}  // namespace

const char* UserBaseVariable(UserBase base) {
  switch (base) {
    case UserBase::kHome:
      return "HOME";
    case UserBase::kConfig:
      return "XDG_CONFIG_HOME";
    case UserBase::kData:
      return "XDG_DATA_HOME";
    case UserBase::kState:
      return "XDG_STATE_HOME";
    case UserBase::kCache:
      return "XDG_CACHE_HOME";
    case UserBase::kRuntime:
      return "XDG_RUNTIME_DIR";
    case UserBase::kTemp:
      break;
  }
  return "TMPDIR";
}

std::string UserBaseFolder(UserBase base) {
  switch (base) {
    case UserBase::kHome:
      return HomeFolder();
    case UserBase::kConfig:
      return XdgBase(UserBaseVariable(base), ".config");
    case UserBase::kData:
      return XdgBase(UserBaseVariable(base), ".local/share");
    case UserBase::kState:
      return XdgBase(UserBaseVariable(base), ".local/state");
    case UserBase::kCache:
      return XdgBase(UserBaseVariable(base), ".cache");
    case UserBase::kRuntime: {
      const std::string own = FromVariable(UserBaseVariable(base), false);
      if (!own.empty()) return own;
      const std::string run = "/run/user/" + std::to_string(::geteuid());
      return UsableBase(run, false) ? run : std::string();
    }
    case UserBase::kTemp:
      return FromVariable(UserBaseVariable(base), false);
  }
  return std::string();
}

bool UserBaseOpenToOthers(UserBase base) {
  const bool xdgHome = base == UserBase::kConfig || base == UserBase::kData ||
                       base == UserBase::kState || base == UserBase::kCache;
  return CheckBase(CleanPath(std::getenv(UserBaseVariable(base))), xdgHome) ==
         BaseFault::kOpenToOthers;
}

std::string UserFolder(UserFolderKind kind) {
  if (RootDirGiven()) {
    const std::string own = RootDir() + "/users/" + std::to_string(::geteuid());
    const std::string below = BelowOwnUnderRoot(kind);
    return below.empty() ? own : own + "/" + below;
  }
  const std::string base = UserBaseFolder(BaseOf(kind));
  return base.empty() ? std::string() : Below(base, "korvain");
}

std::string UserDataDir() { return UserFolder(UserFolderKind::kConfig); }

CheckedFile OpenOwnFolderAt(const CheckedFile& dir, const std::string& relative, bool make,
                            mode_t mode, std::string* why) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= relative.size()) {
    size_t slash = relative.find('/', at);
    if (slash == std::string::npos) slash = relative.size();
    const std::string part = relative.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = slash + 1;
  }
  if (!dir.valid()) return Refused(dir.refusal(), why);
  CheckedFile folder;
  const CheckedFile* current = &dir;
  for (const std::string& part : parts) {
    CheckedFile next = OpenPart(*current, part, make, mode, true, why);
    if (!next.valid()) return next;
    folder = std::move(next);
    current = &folder;
  }
  if (current == &dir) {
    // Nothing below: the folder itself, open once more.
    const int fd = ::fcntl(dir.fd(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return Refused(GuardReason::kUnreadable, dir.path(), std::string(), why);
    return CheckedFile(fd, dir.path());
  }
  return folder;
}

CheckedFile OpenOwnFolder(const std::string& path, bool make, mode_t mode, std::string* why) {
  const std::string clean = CleanPath(path.c_str());
  if (clean.empty()) return Refused(GuardReason::kNotAbsolute, path, std::string(), why);
  std::vector<std::string> missing;
  CheckedFile found = DeepestFolder(clean, make, &missing);
  if (!found.valid()) return Refused(found.refusal(), why);
  CheckedFile refusal;
  if (!OwnFolderAt(found.fd(), found.path(), why, &refusal)) return refusal;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    CheckedFile next = OpenPart(found, *it, true, mode, true, why);
    if (!next.valid()) return next;
    found = std::move(next);
  }
  return found;
}

CheckedFile OpenUserFolder(UserFolderKind kind, bool make, std::string* why) {
  CheckedFile folder;
  if (RootDirGiven()) {
    // "users" under a shared root is entered by every user: root's (or
    // the user's), writable by nobody else; the user's own folder below it.
    const std::string rootDir = RootDir();
    CheckedFile root = GuardPath(rootDir, GuardKind::kFolder);
    if (!root.valid() && make && root.refusal().reason == GuardReason::kMissing &&
        MakeDirs(rootDir))
      root = GuardPath(rootDir, GuardKind::kFolder);
    if (!root.valid()) return Refused(root.refusal(), why);
    const CheckedFile users = OpenPart(root, "users", make, 0755, false, why);
    if (!users.valid()) return CheckedFile(users.refusal());
    folder = OpenPart(users, std::to_string(::geteuid()), make, 0700, true, why);
    const std::string below = BelowOwnUnderRoot(kind);
    if (folder.valid() && !below.empty()) {
      if (make && !MakePrivate(folder))
        return Refused(GuardReason::kUnreadable, folder.path(), "others may enter it", why);
      folder = OpenPart(folder, below, make, 0700, true, why);
    }
  } else {
    const std::string base = UserBaseFolder(BaseOf(kind));
    if (base.empty())
      return Refused(GuardReason::kMissing, std::string(),
                     "no folder of this user's own (no root, XDG folder or home)", why);
    folder = OpenOwnFolder(Below(base, "korvain"), make, 0700, why);
  }
  if (folder.valid() && make && !MakePrivate(folder))
    return Refused(GuardReason::kUnreadable, folder.path(), "others may enter it", why);
  return folder;
}

CheckedFile OpenUserWindowsFolder(const std::string& windowsPath, bool make, std::string* why) {
  const UserSpot spot = Locate(windowsPath);
  CheckedFile base = OpenUserFolder(spot.kind, make, why);
  if (!base.valid() || spot.below.empty()) return base;
  return OpenOwnFolderAt(base, spot.below.substr(1), make, 0700, why);
}

int OpenOwnFileAt(int dirFd, const std::string& name, int flags, mode_t mode, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    *why = name + ": not a file name";
    errno = EINVAL;
    return -1;
  }
  const int fd = AboveStdio(
      ::openat(dirFd, name.c_str(),
               (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode));
  if (fd < 0) {
    *why = name + (errno == ELOOP ? ": a link" : std::string(": ") + std::strerror(errno));
    return -1;
  }
  const auto fail = [&](const std::string& text, int error) {
    ::close(fd);
    *why = name + ": " + text;
    errno = error;
    return -1;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno), errno);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return fail("not a file of this user's own", EACCES);
  if ((st.st_mode & 07777 & ~mode) != 0 && ::fchmod(fd, st.st_mode & mode & 07777) != 0)
    return fail(std::string("its mode cannot be narrowed (") + std::strerror(errno) + ")", errno);
  if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) return fail(std::strerror(errno), errno);
  if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags & O_APPEND) != 0)
    return fail(std::strerror(errno), errno);
  return fd;
}

std::string PrivateUserFolder(UserFolderKind kind, std::string* why) {
  const CheckedFile folder = OpenUserFolder(kind, true, why);
  return folder.valid() ? folder.path() : std::string();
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
  const CheckedFile folder = OpenUserWindowsFolder(windowsPath, true, why);
  return folder.valid() ? folder.path() : std::string();
}

std::string UserDesktopFolder() {
  const std::string home = UserBaseFolder(UserBase::kHome);
  if (home.empty()) return std::string();
  const std::string config = UserBaseFolder(UserBase::kConfig);
  const CheckedFile dir = config.empty() ? CheckedFile() : OpenOwnFolder(config, false, 0700);
  std::string text;
  if (dir.valid() &&
      ReadFileWholeAt(dir.fd(), "user-dirs.dirs", kMaxUserDirsBytes, O_NOFOLLOW, text)) {
    const std::string desktop = DesktopFromUserDirs(text, home);
    if (!desktop.empty()) return desktop;
  }
  return Below(home, "Desktop");
}

bool MakeFolderPrivate(const CheckedFile& folder) { return MakePrivate(folder); }

}  // namespace korvain::platform
