#include "platform/OwnEnvironment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PathGuard.h"
#include "platform/RootPath.h"
#include "platform/UserFolder.h"

extern char** environ;

namespace korvain::platform {

namespace {

constexpr UserBase kBases[] = {UserBase::kHome,  UserBase::kConfig, UserBase::kData,
                               UserBase::kState, UserBase::kCache,  UserBase::kRuntime,
                               UserBase::kTemp};

// How a kept variable's value must look.
enum class Shape {
  kAny,         // as given
  kName,        // no "/" and no "%" (a locale or terminal name, never a path)
  kZone,        // a zone name or a POSIX rule (below)
  kNumbers,     // numbers, separated by ";" or ","
  kRounding,    // one of Qt's rounding policies
  kRestartMark  // the process id a restarted window waits for
};

struct Kept {
  const char* name;
  bool prefix;  // any variable whose name starts with `name`
  Shape shape;
};

// The variables root keeps of its caller's environment (everything else
// goes), as sudo's env_reset keeps a short list and checks the values of
// the locale, the terminal and the zone.  The base folders, PATH,
// XAUTHORITY and the session bus are written apart.
constexpr Kept kRootKeeps[] = {
    {"DISPLAY", false, Shape::kAny},
    {"WAYLAND_DISPLAY", false, Shape::kAny},
    {"LANG", false, Shape::kName},
    {"LANGUAGE", false, Shape::kName},
    {"LC_", true, Shape::kName},
    {"TERM", false, Shape::kName},
    {"TZ", false, Shape::kZone},
    {"QT_QPA_PLATFORM", false, Shape::kAny},
    {"QT_LOGGING_RULES", false, Shape::kAny},
    {"QT_SCALE_FACTOR", false, Shape::kNumbers},
    {"QT_SCREEN_SCALE_FACTORS", false, Shape::kNumbers},
    {"QT_AUTO_SCREEN_SCALE_FACTOR", false, Shape::kNumbers},
    {"QT_ENABLE_HIGHDPI_SCALING", false, Shape::kNumbers},
    {"QT_SCALE_FACTOR_ROUNDING_POLICY", false, Shape::kRounding},
    {"QT_FONT_DPI", false, Shape::kNumbers},
    {"ASAN_OPTIONS", false, Shape::kAny},
    {"LSAN_OPTIONS", false, Shape::kAny},
    {"UBSAN_OPTIONS", false, Shape::kAny},
    {"TSAN_OPTIONS", false, Shape::kAny},
    {"MSAN_OPTIONS", false, Shape::kAny},
};

// The project's own variables, and the one of them root keeps even when it
// acts for another user: the restart's mark carries no path and no setting
// (a restarted window only waits for the old one to let go of its lock).
constexpr const char* kOwnPrefix = "KORVAIN_";
constexpr const char* kRestartMark = "KORVAIN_RESTART_OF";

// Root's own session bus, used only when it is root's.
constexpr const char* kRootsBusFolder = "/run/user/0";
constexpr const char* kRootsBusName = "bus";

std::optional<std::string> Get(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void Put(const char* name, const std::string& value) {
  if (value.empty())
    ::unsetenv(name);
  else
    ::setenv(name, value.c_str(), 1);
}

bool Printable(const std::string& value) {
  for (const char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

// TZ as a zone name ("Europe/Berlin", ":Europe/Berlin", "UTC") or a POSIX
// rule ("CET-1CEST,M3.5.0,M10.5.0/3"): the C library then reads only the
// system's zone folder.  A path (absolute, or with ".." in it) is refused.
bool ZoneName(const std::string& value) {
  const std::string zone = !value.empty() && value[0] == ':' ? value.substr(1) : value;
  return !zone.empty() && zone.size() < 256 && zone[0] != '/' &&
         zone.find("..") == std::string::npos && Printable(zone);
}

bool Numbers(const std::string& value) {
  if (value.empty() || value.size() > 256) return false;
  bool digit = false;
  for (const char c : value) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '.' && c != ';' && c != ',')
      return false;
  }
  return digit;
}

bool HasShape(const std::string& value, Shape shape) {
  switch (shape) {
    case Shape::kAny:
      return true;
    case Shape::kName:
      return value.find_first_of("/%") == std::string::npos && Printable(value);
    case Shape::kZone:
      return ZoneName(value);
    case Shape::kNumbers:
      return Numbers(value);
    case Shape::kRounding:
      for (const char* policy : {"Round", "Ceil", "Floor", "RoundPreferFloor", "PassThrough"})
        if (value == policy) return true;
      return false;
    case Shape::kRestartMark:
      break;
  }
  return !value.empty() && value.size() < 12 &&
         value.find_first_not_of("0123456789") == std::string::npos;
}

// Whether root keeps the variable `name` with `value` (the base folders,
// PATH, XAUTHORITY and the session bus are not among them: they are
// written apart).
bool RootKeeps(const std::string& name, const std::string& value, bool actsForAnother) {
  if (name == kRestartMark) return HasShape(value, Shape::kRestartMark);
  if (name.compare(0, std::strlen(kOwnPrefix), kOwnPrefix) == 0) return !actsForAnother;
  for (const Kept& kept : kRootKeeps) {
    const bool named =
        kept.prefix ? name.compare(0, std::strlen(kept.name), kept.name) == 0 : name == kept.name;
    if (named) return HasShape(value, kept.shape);
  }
  return false;
}

// Removes every variable root does not keep.
void KeepOnlyRootsVariables(bool actsForAnother) {
  // Collected first: unsetenv changes `environ` under the walk.
  std::vector<std::string> names;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    const std::string name =
        equals ? std::string(*entry, static_cast<size_t>(equals - *entry)) : std::string(*entry);
    const std::string value = equals ? std::string(equals + 1) : std::string();
    if (RootKeeps(name, value, actsForAnother)) continue;
    // The project's own variable of the caller's: said once (RootPath.h).
    if (name.compare(0, std::strlen(kOwnPrefix), kOwnPrefix) == 0) OwnVariable(name.c_str());
    names.push_back(name);
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

// An authority file holds a few cookies; a larger one is none.
constexpr off_t kMaxAuthorityBytes = 64 * 1024;

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether the authority file at `path` may be read by root: an absolute
// path without ".", ".." or empty parts, reached without a link (no part
// of it is one), through folders owned by root or by one other user -- the
// owner of the folder the file lies in -- that nobody else may write (a
// folder on the way may be sticky, as /tmp is; the file's own folder may
// not), and the file itself a regular file of root's or of its folder's
// owner.  Nothing is followed.  Its text (at most kMaxAuthorityBytes) is
// read from the descriptor that passed, into `text`; `owner` is the one
// user besides root on the way (0 when every folder and the file are
// root's).
bool UsableAuthority(const std::string& path, std::string& text, uid_t& owner) {
  if (path.size() < 2 || path[0] != '/' || path.size() > 4096) return false;
  std::vector<std::string> parts;
  for (size_t at = 1; at <= path.size();) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    parts.push_back(part);
    at = slash + 1;
  }
  auto dir = std::make_unique<Fd>(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir->fd < 0) return false;
  std::vector<uid_t> owners;  // of the folders on the way, "/" first
  for (size_t i = 0;; ++i) {
    struct stat st {};
    if (::fstat(dir->fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    owners.push_back(st.st_uid);
    const bool last = i + 1 == parts.size();
    GuardReason reason = GuardReason::kNone;
    if (!OnlyOwnerMayWriteAt(dir->fd, &reason)) {
      // Others may write: only a sticky folder on the way, never the file's.
      if (last || !(st.st_mode & S_ISVTX) || reason != GuardReason::kOthersMayWrite) return false;
    }
    if (last) break;
    auto next = std::make_unique<Fd>(
        ::openat(dir->fd, parts[i].c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (next->fd < 0) return false;  // missing, not a folder, or a link
    dir = std::move(next);
  }
  // The file's folder's owner is the one user besides root on the way.
  const uid_t folderOwner = owners.back();
  for (const uid_t on : owners)
    if (on != 0 && on != folderOwner) return false;
  // Opened for reading without blocking on a pipe put at the name.
  const Fd file(::openat(dir->fd, parts.back().c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_uid != 0 && st.st_uid != folderOwner) || st.st_size > kMaxAuthorityBytes)
    return false;
  text.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(kMaxAuthorityBytes)) return false;
  }
  owner = st.st_uid != 0 ? st.st_uid : folderOwner;
  return true;
}

// The authority text read from another user's file, kept in a file of
// root's own ("xauthority-UID" in root's cache folder, 0600) for root's
// display library and the programs root starts: the user who gave it
// could change the file at its own path after it passed, so what root
// reads is the copy of what was checked.  Empty when it cannot be kept.
std::string KeepAuthority(const std::string& cacheBase, const std::string& text, uid_t owner) {
  if (cacheBase.empty()) return std::string();
  const CheckedFile base = OpenOwnFolder(cacheBase, true, 0700);
  if (!base.valid()) return std::string();
  const CheckedFile folder = OpenOwnFolderAt(base, "korvain", true, 0700);
  if (!folder.valid() || !MakeFolderPrivate(folder)) return std::string();
  const std::string name = "xauthority-" + std::to_string(owner);
  const std::string part = name + ".part-" + std::to_string(::getpid());
  ::unlinkat(folder.fd(), part.c_str(), 0);
  const int fd = OpenOwnFileAt(folder.fd(), part, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return std::string();
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool written = done == text.size() && ::close(fd) == 0;
  if (!written || ::renameat(folder.fd(), part.c_str(), folder.fd(), name.c_str()) != 0) {
    ::unlinkat(folder.fd(), part.c_str(), 0);
    return std::string();
  }
  return folder.path() + "/" + name;
}

// Root's own session bus: the socket /run/user/0/bus of root's, in root's
// run-time folder that nobody else may write.
bool RootsBusIsRoots() {
  const CheckedFile folder = GuardPath(kRootsBusFolder, GuardKind::kFolder);
  if (!folder.valid() || folder.path() != kRootsBusFolder || !IsClosedFolderAt(folder.fd()))
    return false;
  struct stat st {};
  return ::fstat(folder.fd(), &st) == 0 && st.st_uid == 0 &&
         ::fstatat(folder.fd(), kRootsBusName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISSOCK(st.st_mode) && st.st_uid == 0;
}

}  // namespace

void UseOwnEnvironment() {
  const bool root = ::geteuid() == 0;
  // Decided on the environment as given (it reads SUDO_UID), before
  // anything is removed.
  const bool actsForAnother = root && ActsForAnotherUser();
  const std::optional<std::string> runtime = Get("XDG_RUNTIME_DIR");

  // Every choice is made on the environment as given, then written.
  struct Change {
    const char* variable;
    std::string folder;  // empty: removed
  };
  std::vector<Change> changes;
  for (const UserBase base : kBases)
    if (root || UserBaseOpenToOthers(base))
      changes.push_back({UserBaseVariable(base), UserBaseFolder(base)});
  std::optional<std::string> authority = Get("XAUTHORITY");
  if (root && authority) {
    std::string text;
    uid_t owner = 0;
    if (!UsableAuthority(*authority, text, owner))
      authority.reset();
    else if (owner != 0) {
      // Another user's file: root reads its own copy of what passed.
      const std::string kept = KeepAuthority(UserBaseFolder(UserBase::kCache), text, owner);
      if (kept.empty())
        authority.reset();
      else
        authority = kept;
    }
  }
  const std::string bus =
      root ? (RootsBusIsRoots() ? std::string("unix:path=") + kRootsBusFolder + "/" + kRootsBusName
                                : std::string(kNoSessionBus))
           : std::string();

  if (root) {
    KeepOnlyRootsVariables(actsForAnother);
    ::setenv("PATH", kRootPath, 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    if (authority) ::setenv("XAUTHORITY", authority->c_str(), 1);
  }
  for (const Change& change : changes) Put(change.variable, change.folder);

  // The compositor's socket named in the run-time folder given keeps its
  // full path.
  const std::optional<std::string> wayland = Get("WAYLAND_DISPLAY");
  if (runtime && !runtime->empty() && Get("XDG_RUNTIME_DIR") != runtime && wayland &&
      !wayland->empty() && wayland->front() != '/')
    ::setenv("WAYLAND_DISPLAY", (*runtime + "/" + *wayland).c_str(), 1);
}

}  // namespace korvain::platform
