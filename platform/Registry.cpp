#include "platform/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "platform/FileUtil.h"
#include "platform/FolderWalk.h"
#include "platform/PathGuard.h"
#include "platform/RootPath.h"
#include "platform/Settings.h"
#include "platform/UserFolder.h"

namespace fs = std::filesystem;

namespace korvain::platform {

namespace {

constexpr const char* kStoreFolder = "registry";
constexpr const char* kValueFile = ".values";
constexpr const char* kLockFile = ".lock";

// Why the latest call of this thread failed.
thread_local std::string lastError;

// Notes why a call failed; errno is `error` afterwards.
bool Fail(std::string why, int error) {
  lastError = std::move(why);
  errno = error;
  return false;
}

const char* HiveFolder(RegHive hive) {
  return hive == RegHive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// The folder that holds the hive's "registry" folder: the root for the
// machine, the user's own data folder for the current user (empty when the
// user has none).
std::string StoreBase(RegHive hive) {
  return hive == RegHive::LocalMachine ? RootDir() : UserDataDir();
}

// What the store makes: the machine hive is read by every local user, the
// current user's by that user alone.
mode_t FolderMode(RegHive hive) { return hive == RegHive::LocalMachine ? 0755 : 0700; }
mode_t FileMode(RegHive hive) { return hive == RegHive::LocalMachine ? 0644 : 0600; }

std::string HiveDir(RegHive hive) {
  const std::string base = StoreBase(hive);
  return base.empty() ? std::string() : base + "/" + kStoreFolder + "/" + HiveFolder(hive);
}

// A key name as a folder name: '%' and '/' are percent-encoded, and so is a
// leading '.', so no key folder can be "..", ".values" or ".lock".
std::string EncodeName(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '%' || c == '/' || (i == 0 && c == '.')) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DecodeName(const std::string& enc) {
  std::string out;
  for (size_t i = 0; i < enc.size(); ++i) {
    if (enc[i] == '%' && i + 2 < enc.size()) {
      const int h = HexDigit(enc[i + 1]), l = HexDigit(enc[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += enc[i];
  }
  return out;
}

// Splits "SOFTWARE\Korvain\DrivceApp\BMW\" into its names; false for a path
// with a NUL or nothing in it.
bool SplitKeyPath(const std::string& keyPath, std::vector<std::string>& parts) {
  parts.clear();
  std::string cur;
  for (char c : keyPath) {
    if (c == 0) return Fail("a key path with a NUL in it", EINVAL);
    if (c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return true;
}

// Folder of the child `name` in `dir`: the existing one whose name matches
// without regard to case, else the encoded spelling (by path: for naming a
// key's folder only).
std::string ChildFolder(const std::string& dir, const std::string& name) {
  const std::string enc = EncodeName(name);
  std::error_code ec;
  if (fs::is_directory(dir + "/" + enc, ec)) return dir + "/" + enc;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.empty() || entry[0] == '.') continue;
    if (SameNoCase(DecodeName(entry), name) && it->is_directory(ec)) return dir + "/" + entry;
  }
  return dir + "/" + enc;
}

// An open descriptor, closed when gone.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Whether the folder or file open at `fd` (at `place`) may be used: root's
// or the caller's, writable by nobody else by its mode and its ACL, and for
// a folder closed, so that nobody else may add entries to it even when it
// is sticky (the guard's notions, PathGuard.h).
bool Usable(int fd, const std::string& place) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(place + ": " + std::strerror(errno), errno);
  GuardReason why = GuardReason::kNone;
  if (!(S_ISDIR(st.st_mode) ? IsClosedFolderAt(fd, &why) : IsGuardedAt(fd, &why)))
    return Fail(place + ": " + GuardReasonText(why), EACCES);
  return true;
}

// The entry `name` of the folder open at `dirFd` (at `place`) entered as a
// folder of the store: never through a link, and only when Usable; made
// with `mode` first when `create` and it is missing (that mode whatever
// the umask).
Fd EnterFolder(int dirFd, const std::string& name, const std::string& place, bool create,
               mode_t mode) {
  Fd fd(::openat(dirFd, name.c_str(), kOpenFolder));
  if (!fd.valid() && errno == ENOENT && create) {
    const bool made = ::mkdirat(dirFd, name.c_str(), mode) == 0;
    if (!made && errno != EEXIST) {
      Fail(place + ": cannot be made (" + std::strerror(errno) + ")", errno);
      return Fd();
    }
    fd = Fd(::openat(dirFd, name.c_str(), kOpenFolder));
    if (made && fd.valid()) ::fchmod(fd.get(), mode);
  }
  if (!fd.valid()) {
    const int error = errno;
    Fail(
        place + ": " + (error == ELOOP || error == ENOTDIR ? "not a folder" : std::strerror(error)),
        error);
    return Fd();
  }
  return Usable(fd.get(), place) ? std::move(fd) : Fd();
}

// The entry of the folder open at `dirFd` (at `place`) that holds the key
// `name`: the folder of its encoded spelling, else the first folder whose
// name matches without regard to case.  Where no folder matches but
// something else does (a link, a file), that entry is given all the same:
// entering it fails as "not a folder", for a key that is there but cannot
// be used is not a missing one.  `entry` is empty when nothing matches;
// false (errno set) when the folder cannot be listed.
bool KeyEntry(int dirFd, const std::string& name, const std::string& place, std::string& entry) {
  entry.clear();
  const std::string enc = EncodeName(name);
  std::string other;  // a match that is no folder
  struct stat st;
  if (::fstatat(dirFd, enc.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      entry = enc;
      return true;
    }
    other = enc;
  } else if (errno != ENOENT) {
    other = enc;
  }
  const int listFd = ::openat(dirFd, ".", kOpenFolder);
  DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (!dir) {
    const int error = errno;
    if (listFd >= 0) ::close(listFd);
    return Fail(place + ": cannot be listed (" + std::strerror(error) + ")", error);
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) break;
    const std::string candidate = e->d_name;
    if (candidate.empty() || candidate[0] == '.' || !SameNoCase(DecodeName(candidate), name))
      continue;
    const bool seen = ::fstatat(dirFd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (seen && S_ISDIR(st.st_mode)) {
      entry = candidate;
      break;
    }
    if ((seen || errno != ENOENT) && other.empty()) other = candidate;
  }
  const int error = entry.empty() ? errno : 0;
  ::closedir(dir);
  if (error != 0) return Fail(place + ": cannot be listed (" + std::strerror(error) + ")", error);
  if (entry.empty()) entry = other;
  return true;
}

// The hive's folder, reached from the checked base: the root (machine) or
// the user's own data folder (current user) by the guard's walk
// (PathGuard.h: links only root's or the caller's, every folder from "/"
// writable by nobody else), "registry" and the hive below it entered as
// EnterFolder does.  `create`: the missing ones are made (the user's folder
// private, as UserFolder.h makes it).  `place` gets the path of the hive
// opened.
Fd OpenHive(RegHive hive, bool create, std::string& place) {
  CheckedFile root;
  std::string base;
  if (hive == RegHive::CurrentUser) {
    // The user's own folder, never one of root's that a setting names, nor
    // another user's that the environment names.
    std::string why;
    root = OpenUserFolder(UserFolderKind::kConfig, create, &why);
    if (!root.valid()) {
      Fail(why, root.refusal().reason == GuardReason::kMissing ? ENOENT : EACCES);
      return Fd();
    }
    base = root.path();
  } else {
    base = RootDir();
    root = GuardPath(base, GuardKind::kFolder);
    if (!root.valid() && create && root.refusal().reason == GuardReason::kMissing && MakeDirs(base))
      root = GuardPath(base, GuardKind::kFolder);
    if (!root.valid()) {
      Fail(root.refusal().Describe(),
           root.refusal().reason == GuardReason::kMissing ? ENOENT : EACCES);
      return Fd();
    }
  }
  const std::string storePlace = base + "/" + kStoreFolder;
  place = storePlace + "/" + HiveFolder(hive);
  const Fd store = EnterFolder(root.fd(), kStoreFolder, storePlace, create, FolderMode(hive));
  return store.valid() ? EnterFolder(store.get(), HiveFolder(hive), place, create, FolderMode(hive))
                       : Fd();
}

// The folder of the key `parts` below the hive open at `hiveFd` (at
// `place`, which gets the key's path), each level entered as EnterFolder
// does; its missing levels made when `create`.
Fd OpenKey(RegHive hive, int hiveFd, const std::vector<std::string>& parts, bool create,
           std::string& place) {
  Fd dir(::openat(hiveFd, ".", kOpenFolder));
  for (const std::string& part : parts) {
    if (!dir.valid()) break;
    std::string entry;
    if (!KeyEntry(dir.get(), part, place, entry)) return Fd();
    if (entry.empty() && !create) {
      Fail(place + ": no key \"" + part + "\"", ENOENT);
      return Fd();
    }
    if (entry.empty()) entry = EncodeName(part);
    place += "/" + entry;
    dir = EnterFolder(dir.get(), entry, place, create, FolderMode(hive));
  }
  return dir;
}

// A lock file that no other user can open: a regular file of the caller's
// with one link and mode 0600.
bool OwnLockFile(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
         st.st_nlink == 1 && (st.st_mode & 07777) == 0600;
}

// Whether the entry `name` of the folder open at `dirFd` is the file open
// at `fd` (not following a link).
bool NamesFile(int dirFd, const char* name, int fd) {
  struct stat atName, open;
  return ::fstatat(dirFd, name, &atName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         atName.st_dev == open.st_dev && atName.st_ino == open.st_ino;
}

// Puts a new lock file at the name in place of one that others may open
// (an older store made it 0644): made under a name of its own with
// O_EXCL|O_NOFOLLOW and mode 0600, so nobody else ever holds it, then
// renamed over the old one (a link there is replaced, never followed).
// Whoever still holds the old file holds nothing that counts.
bool ReplaceLockFile(int hiveFd) {
  static std::atomic<unsigned> serial{0};
  const std::string fresh =
      std::string(kLockFile) + "." + std::to_string(::getpid()) + "." + std::to_string(serial++);
  const Fd fd(
      ::openat(hiveFd, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return false;
  if (::fchmod(fd.get(), 0600) != 0 || ::renameat(hiveFd, fresh.c_str(), hiveFd, kLockFile) != 0) {
    const int error = errno;
    ::unlinkat(hiveFd, fresh.c_str(), 0);
    errno = error;
    return false;
  }
  return true;
}

// How long a change waits for another writer of the hive.
int LockWaitMs() {
  const int ms = Settings::GetInt("RegistryLockWaitMs", Registry::kDefaultLockWaitMs);
  return ms < 0 ? 0 : ms;
}

// The hive's lock (flock on ".lock" in the hive's folder, open at `hiveFd`,
// at `place`) for a read-change-write; the returned descriptor holds it
// until it is closed.  The lock file is made O_EXCL|O_NOFOLLOW with mode
// 0600 and checked on its descriptor (OwnLockFile), so only the caller's
// user can open it, let alone lock it; one that others could open is
// replaced first.  The wait is bounded (LockWaitMs): after it, invalid with
// errno ETIMEDOUT.
Fd LockHive(int hiveFd, const std::string& place) {
  const std::string lockPlace = place + "/" + kLockFile;
  const int waitMs = LockWaitMs();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  useconds_t pause = 1000;
  int replaced = 0;
  for (;;) {
    Fd fd(::openat(hiveFd, kLockFile, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() && errno == ENOENT) {
      fd =
          Fd(::openat(hiveFd, kLockFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd.valid() && ::fchmod(fd.get(), 0600) != 0) fd = Fd();
      if (!fd.valid() && errno == EEXIST) continue;  // another writer made it just now
    }
    bool replace = false;
    if (fd.valid()) {
      replace = !OwnLockFile(fd.get()) && NamesFile(hiveFd, kLockFile, fd.get());
    } else if (errno == ELOOP || errno == EACCES || errno == ENXIO) {
      replace = true;  // a link, or a file of another user's, at the name
    } else {
      Fail(lockPlace + ": " + std::strerror(errno), errno);
      return Fd();
    }
    if (replace) {
      // What the store makes is one only we can open; one that never is
      // (a file system that keeps no modes) is no lock.
      if (++replaced > 3) {
        Fail(lockPlace + ": cannot be made one that only this user can open", EPERM);
        return Fd();
      }
      if (!ReplaceLockFile(hiveFd)) {
        Fail(lockPlace + ": cannot be made anew (" + std::strerror(errno) + ")", errno);
        return Fd();
      }
      continue;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      // Still the file at the name, and still one only we can open: a
      // writer that replaced it meanwhile locks the new one.
      if (OwnLockFile(fd.get()) && NamesFile(hiveFd, kLockFile, fd.get())) return fd;
    } else if (errno != EWOULDBLOCK && errno != EINTR) {
      Fail(lockPlace + ": " + std::strerror(errno), errno);
      return Fd();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      Fail(lockPlace + ": held by another writer for more than " + std::to_string(waitMs) + " ms",
           ETIMEDOUT);
      return Fd();
    }
    ::usleep(pause);
    pause = pause < 32000 ? pause * 2 : pause;
  }
}

std::string Escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool Unescape(const std::string& s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < s.size() && s[i + 1] == 'x' && HexDigit(s[i + 2]) >= 0 &&
               HexDigit(s[i + 3]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3]));
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// Value file: one line per value, "<type>\t<name>\t<data>", names and data
// escaped.
struct ValueFile {
  std::vector<RegValue> values;
  // Lines that do not parse: skipped by readers, written back unchanged.
  std::vector<std::string> otherLines;
};

// Reads the value file of the key open at `keyFd` (at `place`) whole: a
// regular file (opened non-blocking, never through a link, so a FIFO or a
// device at its name is refused at once), root's or the caller's and
// writable by nobody else.  A missing file is an empty one; false (errno
// set) when it exists but cannot be used or read whole, so that no write
// replaces values it could not see.
bool ReadValueFile(int keyFd, const std::string& place, ValueFile& out) {
  out = ValueFile();
  const std::string filePlace = place + "/" + kValueFile;
  const Fd fd(::openat(keyFd, kValueFile, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() && errno == ENOENT) return true;
  if (!fd.valid())
    return Fail(filePlace + ": " + (errno == ELOOP ? "a link" : std::strerror(errno)), errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return Fail(filePlace + ": not a regular file", EINVAL);
  if (!Usable(fd.get(), filePlace)) return false;
  std::string text;
  if (!ReadOpenFileWhole(fd.get(), Registry::kMaxValueFileBytes, text))
    return Fail(filePlace + ": " + std::strerror(errno), errno);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto t1 = line.find('\t');
    const auto t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    RegValue v;
    bool parsed = t2 != std::string::npos;
    if (parsed) {
      const std::string typeText = line.substr(0, t1);
      parsed = !typeText.empty() && typeText.size() <= 10 &&
               typeText.find_first_not_of("0123456789") == std::string::npos;
      if (parsed) v.type = static_cast<RegType>(std::stoul(typeText));
      parsed = parsed && Unescape(line.substr(t1 + 1, t2 - t1 - 1), v.name) &&
               Unescape(line.substr(t2 + 1), v.data);
    }
    if (parsed)
      out.values.push_back(std::move(v));
    else
      out.otherLines.push_back(line);
  }
  return true;
}

// The name a line that does not parse gives (its second field, unescaped);
// false when it gives none that can be read, or an empty one.
bool BrokenLineName(const std::string& line, std::string& name) {
  const auto t1 = line.find('\t');
  if (t1 == std::string::npos) return false;
  const auto t2 = line.find('\t', t1 + 1);
  return Unescape(line.substr(t1 + 1, t2 == std::string::npos ? t2 : t2 - t1 - 1), name) &&
         !name.empty();
}

bool WriteValues(RegHive hive, int keyFd, const std::string& place, const ValueFile& file) {
  std::string text;
  for (const auto& v : file.values)
    text += std::to_string(static_cast<uint32_t>(v.type)) + "\t" + Escape(v.name) + "\t" +
            Escape(v.data) + "\n";
  for (const auto& line : file.otherLines) text += line + "\n";
  if (text.size() > Registry::kMaxValueFileBytes)
    return Fail(place + "/" + kValueFile + ": the values would outgrow the file", EFBIG);
  if (!WriteFileAtomicAt(keyFd, kValueFile, text, FileMode(hive)))
    return Fail(place + "/" + kValueFile + ": " + std::strerror(errno), errno);
  return true;
}

// The folder of an existing key, for reading; `place` gets its path.
Fd OpenExistingKey(RegHive hive, const std::string& keyPath, std::string& place) {
  std::vector<std::string> parts;
  if (!SplitKeyPath(keyPath, parts)) return Fd();
  const Fd hiveFd = OpenHive(hive, false, place);
  return hiveFd.valid() ? OpenKey(hive, hiveFd.get(), parts, false, place) : Fd();
}

// Reads the values of an existing key.
bool ReadKey(RegHive hive, const std::string& keyPath, ValueFile& file) {
  std::string place;
  const Fd key = OpenExistingKey(hive, keyPath, place);
  return key.valid() && ReadValueFile(key.get(), place, file);
}

// Reads the value file of an existing key under the hive's lock, lets
// `edit` change it (false: nothing to write) and writes it back.
bool ChangeValues(RegHive hive, const std::string& keyPath,
                  const std::function<bool(ValueFile&)>& edit) {
  std::vector<std::string> parts;
  if (!SplitKeyPath(keyPath, parts)) return false;
  std::string place;
  const Fd hiveFd = OpenHive(hive, false, place);
  if (!hiveFd.valid()) return false;
  const Fd lock = LockHive(hiveFd.get(), place);
  if (!lock.valid()) return false;
  const Fd key = OpenKey(hive, hiveFd.get(), parts, false, place);
  if (!key.valid()) return false;
  ValueFile file;
  if (!ReadValueFile(key.get(), place, file)) return false;
  if (!edit(file)) return Fail(place + ": no such value", ENOENT);
  return WriteValues(hive, key.get(), place, file);
}

// How deep below the hive MakeMachineHiveReadable goes.
constexpr int kMaxReadableDepth = 64;

// Adds the permission `bits` to the folder or file open at `fd` when it is
// the caller's and lacks some of them; true when it changed.
bool AddPermission(int fd, mode_t bits) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & bits) == bits)
    return false;
  return ::fchmod(fd, (st.st_mode & 07777) | bits) == 0;
}

// Gives group and others read and search permission on the key folder open
// at `fd` (at `place`) and, below it, on every key folder the store may
// enter (EnterFolder) and read permission on their value files (regular
// files the store may use, never through a link); the caller's own only.
// The number changed.
int OpenToReadersAt(int fd, const std::string& place, int depth) {
  int changed = AddPermission(fd, 0055) ? 1 : 0;
  if (depth >= kMaxReadableDepth) return changed;
  for (const std::string& name : FolderNames(fd)) {
    const std::string at = place + "/" + name;
    if (name == kValueFile) {
      const Fd file(::openat(fd, kValueFile, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
      struct stat st;
      if (file.valid() && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
          Usable(file.get(), at) && AddPermission(file.get(), 0044))
        ++changed;
      continue;
    }
    struct stat st;
    if (name[0] == '.' || ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode))
      continue;
    const Fd key = EnterFolder(fd, name, at, false, 0);
    if (key.valid()) changed += OpenToReadersAt(key.get(), at, depth + 1);
  }
  return changed;
}

}  // namespace

std::string Registry::LastError() { return lastError; }

std::string Registry::KeyFolder(RegHive hive, const std::string& keyPath) {
  std::vector<std::string> parts;
  std::string dir = HiveDir(hive);
  if (!SplitKeyPath(keyPath, parts) || dir.empty()) return std::string();
  for (const auto& p : parts) dir = ChildFolder(dir, p);
  return dir;
}

bool Registry::KeyExists(RegHive hive, const std::string& keyPath) {
  std::string place;
  return OpenExistingKey(hive, keyPath, place).valid();
}

bool Registry::CreateKey(RegHive hive, const std::string& keyPath) {
  std::vector<std::string> parts;
  if (!SplitKeyPath(keyPath, parts)) return false;
  std::string place;
  const Fd hiveFd = OpenHive(hive, true, place);
  if (!hiveFd.valid()) return false;
  const Fd lock = LockHive(hiveFd.get(), place);
  return lock.valid() && OpenKey(hive, hiveFd.get(), parts, true, place).valid();
}

bool Registry::DeleteTree(RegHive hive, const std::string& keyPath) {
  std::vector<std::string> parts;
  if (!SplitKeyPath(keyPath, parts)) return false;
  if (parts.empty()) return Fail("the hive itself is never deleted", EINVAL);
  std::string place;
  const Fd hiveFd = OpenHive(hive, false, place);
  if (!hiveFd.valid()) return false;
  const Fd lock = LockHive(hiveFd.get(), place);
  if (!lock.valid()) return false;
  const std::string last = parts.back();
  parts.pop_back();
  const Fd parent = OpenKey(hive, hiveFd.get(), parts, false, place);
  if (!parent.valid()) return false;
  std::string entry;
  if (!KeyEntry(parent.get(), last, place, entry)) return false;
  if (entry.empty()) return Fail(place + ": no key \"" + last + "\"", ENOENT);
  place += "/" + entry;
  // The key's own folder must be one the store may use as well.
  if (!EnterFolder(parent.get(), entry, place, false, 0).valid()) return false;
  int firstError = 0;
  std::string firstItem;
  const auto result =
      RemoveFolderTreeAt(parent.get(), entry, place, [&](const std::string& item, bool, int error) {
        if (firstError != 0) return;
        firstError = error ? error : EIO;
        firstItem = item;
      });
  if (result == RemoveTreeResult::kRemoved) return true;
  return firstError
             ? Fail(firstItem + ": not removed (" + std::strerror(firstError) + ")", firstError)
             : Fail(place + ": not removed", EIO);
}

std::vector<std::string> Registry::SubKeys(RegHive hive, const std::string& keyPath) {
  std::vector<std::string> names;
  std::string place;
  const Fd key = OpenExistingKey(hive, keyPath, place);
  if (!key.valid()) return names;
  const int listFd = ::openat(key.get(), ".", kOpenFolder);
  DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (!dir) {
    if (listFd >= 0) ::close(listFd);
    return names;
  }
  std::vector<std::string> entries;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') entries.emplace_back(e->d_name);
  ::closedir(dir);
  // Only the folders the store may enter are keys.
  for (const std::string& entry : entries)
    if (EnterFolder(key.get(), entry, place + "/" + entry, false, 0).valid())
      names.push_back(DecodeName(entry));
  return names;
}

bool Registry::ReadValues(RegHive hive, const std::string& keyPath, std::vector<RegValue>& out) {
  out.clear();
  ValueFile file;
  if (!ReadKey(hive, keyPath, file)) return false;
  out = std::move(file.values);
  return true;
}

bool Registry::ReadValues(RegHive hive, const std::string& keyPath, std::vector<RegValue>& out,
                          std::vector<std::string>& broken) {
  out.clear();
  broken.clear();
  ValueFile file;
  if (!ReadKey(hive, keyPath, file)) return false;
  out = std::move(file.values);
  for (const std::string& line : file.otherLines) {
    std::string name;
    broken.push_back(BrokenLineName(line, name) ? name : std::string());
  }
  return true;
}

std::vector<RegValue> Registry::Values(RegHive hive, const std::string& keyPath) {
  std::vector<RegValue> values;
  ReadValues(hive, keyPath, values);  // none on failure
  return values;
}

bool Registry::GetValue(RegHive hive, const std::string& keyPath, const std::string& name,
                        RegValue& out) {
  ValueFile file;
  if (!ReadKey(hive, keyPath, file)) return false;
  for (auto& v : file.values) {
    if (SameNoCase(v.name, name)) {
      out = std::move(v);
      return true;
    }
  }
  return Fail(keyPath + ": no value \"" + name + "\"", ENOENT);
}
bool Registry::GetString(RegHive hive, const std::string& keyPath, const std::string& name,
                         std::string& out) {
  RegValue v;
  if (!GetValue(hive, keyPath, name, v) || v.type != RegType::Sz) return false;
  out = v.data;
  return true;
}

bool Registry::GetDword(RegHive hive, const std::string& keyPath, const std::string& name,
                        uint32_t& out) {
  RegValue v;
  if (!GetValue(hive, keyPath, name, v) || v.type != RegType::Dword || v.data.size() != 4)
    return false;
  const auto* b = reinterpret_cast<const unsigned char*>(v.data.data());
  out = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

bool Registry::SetValue(RegHive hive, const std::string& keyPath, const RegValue& value) {
  return SetValues(hive, keyPath, {value}, {});
}

bool Registry::SetString(RegHive hive, const std::string& keyPath, const std::string& name,
                         const std::string& text) {
  return SetValue(hive, keyPath, RegValue{name, RegType::Sz, text});
}

bool Registry::SetDword(RegHive hive, const std::string& keyPath, const std::string& name,
                        uint32_t value) {
  std::string data(4, '\0');
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return SetValue(hive, keyPath, RegValue{name, RegType::Dword, data});
}

namespace {

// Sets `set` and deletes `remove` in `file`.
void EditValues(ValueFile& file, const std::vector<RegValue>& set,
                const std::vector<std::string>& remove) {
  for (const std::string& name : remove)
    file.values.erase(std::remove_if(file.values.begin(), file.values.end(),
                                     [&](const RegValue& v) { return SameNoCase(v.name, name); }),
                      file.values.end());
  for (const RegValue& value : set) {
    auto it = std::find_if(file.values.begin(), file.values.end(),
                           [&](const RegValue& v) { return SameNoCase(v.name, value.name); });
    if (it == file.values.end()) {
      file.values.push_back(value);
    } else {
      it->type = value.type;
      it->data = value.data;
    }
  }
}

}  // namespace

bool Registry::SetValues(RegHive hive, const std::string& keyPath, const std::vector<RegValue>& set,
                         const std::vector<std::string>& remove) {
  return ChangeValues(hive, keyPath, [&](ValueFile& file) {
    EditValues(file, set, remove);
    return true;
  });
}

bool Registry::RewriteValues(RegHive hive, const std::string& keyPath,
                             const std::vector<RegValue>& set,
                             const std::vector<std::string>& remove) {
  return ChangeValues(hive, keyPath, [&](ValueFile& file) {
    const auto named = [&](const std::string& line) {
      std::string name;
      if (!BrokenLineName(line, name)) return true;
      for (const RegValue& v : set)
        if (SameNoCase(v.name, name)) return true;
      for (const std::string& r : remove)
        if (SameNoCase(r, name)) return true;
      return false;
    };
    file.otherLines.erase(std::remove_if(file.otherLines.begin(), file.otherLines.end(), named),
                          file.otherLines.end());
    // Every value of a name it sets, the same name twice included, goes
    // first.
    std::vector<std::string> gone = remove;
    for (const RegValue& v : set) gone.push_back(v.name);
    EditValues(file, set, gone);
    return true;
  });
}

bool Registry::DeleteValue(RegHive hive, const std::string& keyPath, const std::string& name) {
  return ChangeValues(hive, keyPath, [&](ValueFile& file) {
    for (auto it = file.values.begin(); it != file.values.end(); ++it) {
      if (SameNoCase(it->name, name)) {
        file.values.erase(it);
        return true;
      }
    }
    return false;
  });
}

int Registry::MakeMachineHiveReadable() {
  const RegHive hive = RegHive::LocalMachine;
  const std::string base = StoreBase(hive);
  const CheckedFile root = GuardPath(base, GuardKind::kFolder);
  if (!root.valid()) {
    if (root.refusal().reason == GuardReason::kMissing) return 0;
    Fail(root.refusal().Describe(), EACCES);
    return -1;
  }
  const std::string storePlace = base + "/" + kStoreFolder;
  const Fd store = EnterFolder(root.fd(), kStoreFolder, storePlace, false, 0);
  if (!store.valid()) return errno == ENOENT ? 0 : -1;
  int changed = AddPermission(store.get(), 0055) ? 1 : 0;
  const Fd hiveFd = EnterFolder(store.get(), HiveFolder(hive), HiveDir(hive), false, 0);
  if (!hiveFd.valid()) return errno == ENOENT ? changed : -1;
  return changed + OpenToReadersAt(hiveFd.get(), HiveDir(hive), 0);
}

}  // namespace korvain::platform
