#include "platform/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/FileUtil.h"
#include "platform/FolderWalk.h"
#include "platform/PathGuard.h"
#include "platform/RootPath.h"

namespace fs = std::filesystem;

namespace korvain::platform {

namespace {

constexpr const char* kValueFile = ".values";
constexpr const char* kLockFile = ".lock";

const char* HiveFolder(RegHive hive) {
  return hive == RegHive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string HiveDir(RegHive hive) { return RootDir() + "/registry/" + HiveFolder(hive); }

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
    if (c == 0) return false;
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
// without regard to case, else the encoded spelling.
std::string ChildFolder(const std::string& dir, const std::string& name, bool* exists) {
  const std::string enc = EncodeName(name);
  std::error_code ec;
  if (fs::is_directory(dir + "/" + enc, ec)) {
    if (exists) *exists = true;
    return dir + "/" + enc;
  }
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.empty() || entry[0] == '.') continue;
    if (SameNoCase(DecodeName(entry), name) && it->is_directory(ec)) {
      if (exists) *exists = true;
      return dir + "/" + entry;
    }
  }
  if (exists) *exists = false;
  return dir + "/" + enc;
}

// Resolves a key folder; `exists` tells whether every level exists.
std::string Resolve(RegHive hive, const std::string& keyPath, bool* exists) {
  std::vector<std::string> parts;
  if (!SplitKeyPath(keyPath, parts)) {
    if (exists) *exists = false;
    return std::string();
  }
  std::string dir = HiveDir(hive);
  bool all = IsDirectory(dir);
  for (const auto& p : parts) {
    bool e = false;
    dir = all ? ChildFolder(dir, p, &e) : dir + "/" + EncodeName(p);
    all = all && e;
  }
  if (exists) *exists = all;
  return dir;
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
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The entry `name` of the folder open at `dirFd` entered as a folder, never
// through a link; made (0755) first when `create`.
Fd EnterFolder(int dirFd, const std::string& name, bool create) {
  Fd fd(::openat(dirFd, name.c_str(), kOpenFolder));
  if (!fd.valid() && errno == ENOENT && create) {
    if (::mkdirat(dirFd, name.c_str(), 0755) != 0 && errno != EEXIST) return Fd();
    fd = Fd(::openat(dirFd, name.c_str(), kOpenFolder));
  }
  return fd;
}

// The entry of the folder open at `dirFd` that holds the key `name`: the
// folder of its encoded spelling, else the first folder whose name matches
// without regard to case; links are no keys.  Empty when there is none.
std::string KeyEntry(int dirFd, const std::string& name) {
  const std::string enc = EncodeName(name);
  struct stat st;
  if (::fstatat(dirFd, enc.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return enc;
  const int listFd = ::openat(dirFd, ".", kOpenFolder);
  if (listFd < 0) return std::string();
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return std::string();
  }
  std::string found;
  while (const dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry.empty() || entry[0] == '.' || !SameNoCase(DecodeName(entry), name)) continue;
    if (::fstatat(dirFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      found = entry;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The hive's folder for a change: the root is reached by the guard's walk
// (PathGuard.h: links only root's or the caller's, every folder from "/"
// writable by nobody else), "registry" and the hive below it by
// descriptor, no link followed; made when missing.
Fd OpenHive(RegHive hive) {
  CheckedFile root = GuardPath(RootDir(), GuardKind::kFolder);
  if (!root.valid() && root.refusal().reason == GuardReason::kMissing && MakeDirs(RootDir()))
    root = GuardPath(RootDir(), GuardKind::kFolder);
  if (!root.valid()) {
    errno = EACCES;
    return Fd();
  }
  const Fd store = EnterFolder(root.fd(), "registry", true);
  return store.valid() ? EnterFolder(store.get(), HiveFolder(hive), true) : Fd();
}

// The folder of the key `parts` below the hive open at `hiveFd`, entered
// by descriptor, no link followed; its missing levels made when `create`.
Fd OpenKey(int hiveFd, const std::vector<std::string>& parts, bool create) {
  Fd dir(::openat(hiveFd, ".", kOpenFolder));
  for (const std::string& part : parts) {
    if (!dir.valid()) break;
    std::string entry = KeyEntry(dir.get(), part);
    if (entry.empty() && !create) return Fd();
    if (entry.empty()) entry = EncodeName(part);
    dir = EnterFolder(dir.get(), entry, create);
  }
  return dir;
}

// Advisory lock over one hive for read-modify-write, in the hive's folder.
class HiveLock {
 public:
  explicit HiveLock(int hiveFd) {
    fd_ = ::openat(hiveFd, kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~HiveLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;

 private:
  int fd_ = -1;
};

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

// Reads the key's value file whole.  A missing file is an empty one; false
// (errno set) when it exists but cannot be read whole, so that no write
// replaces values it could not see.
// `dirFd` AT_FDCWD reads `file` by its path.
bool ReadValueFile(int dirFd, const std::string& file, ValueFile& out) {
  out = ValueFile();
  std::string text;
  if (!ReadFileWholeAt(dirFd, file, Registry::kMaxValueFileBytes, O_NOFOLLOW, text))
    return errno == ENOENT;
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

std::vector<RegValue> ReadValues(const std::string& keyDir) {
  ValueFile file;
  return ReadValueFile(AT_FDCWD, keyDir + "/" + kValueFile, file) ? std::move(file.values)
                                                                  : std::vector<RegValue>();
}

bool WriteValues(int keyFd, const ValueFile& file) {
  std::string text;
  for (const auto& v : file.values)
    text += std::to_string(static_cast<uint32_t>(v.type)) + "\t" + Escape(v.name) + "\t" +
            Escape(v.data) + "\n";
  for (const auto& line : file.otherLines) text += line + "\n";
  if (text.size() > Registry::kMaxValueFileBytes) {
    errno = EFBIG;
    return false;
  }
  return WriteFileAtomicAt(keyFd, kValueFile, text, 0644);
}

// Reads the value file of an existing key under the hive's lock, lets
// `edit` change it (false: nothing to write) and writes it back.
bool ChangeValues(RegHive hive, const std::string& keyPath,
                  const std::function<bool(ValueFile&)>& edit) {
  std::vector<std::string> parts;
  if (!SplitKeyPath(keyPath, parts)) return false;
  const Fd hiveFd = OpenHive(hive);
  if (!hiveFd.valid()) return false;
  HiveLock lock(hiveFd.get());
  const Fd key = OpenKey(hiveFd.get(), parts, false);
  if (!key.valid()) return false;
  ValueFile file;
  if (!ReadValueFile(key.get(), kValueFile, file) || !edit(file)) return false;
  return WriteValues(key.get(), file);
}

}  // namespace

std::string Registry::KeyFolder(RegHive hive, const std::string& keyPath) {
  return Resolve(hive, keyPath, nullptr);
}

bool Registry::KeyExists(RegHive hive, const std::string& keyPath) {
  bool exists = false;
  Resolve(hive, keyPath, &exists);
  return exists;
}

bool Registry::CreateKey(RegHive hive, const std::string& keyPath) {
  std::vector<std::string> parts;
  if (!SplitKeyPath(keyPath, parts)) return false;
  const Fd hiveFd = OpenHive(hive);
  if (!hiveFd.valid()) return false;
  HiveLock lock(hiveFd.get());
  return OpenKey(hiveFd.get(), parts, true).valid();
}

bool Registry::DeleteTree(RegHive hive, const std::string& keyPath) {
  std::vector<std::string> parts;
  if (!SplitKeyPath(keyPath, parts) || parts.empty()) return false;  // never the hive
  const Fd hiveFd = OpenHive(hive);
  if (!hiveFd.valid()) return false;
  HiveLock lock(hiveFd.get());
  const std::string last = parts.back();
  parts.pop_back();
  const Fd parent = OpenKey(hiveFd.get(), parts, false);
  const std::string entry = parent.valid() ? KeyEntry(parent.get(), last) : std::string();
  if (entry.empty()) return false;
  return RemoveFolderTreeAt(parent.get(), entry, entry) == RemoveTreeResult::kRemoved;
}

std::vector<std::string> Registry::SubKeys(RegHive hive, const std::string& keyPath) {
  std::vector<std::string> names;
  bool exists = false;
  const std::string dir = Resolve(hive, keyPath, &exists);
  if (!exists) return names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (!entry.empty() && entry[0] != '.' && it->is_directory(ec))
      names.push_back(DecodeName(entry));
  }
  return names;
}

std::vector<RegValue> Registry::Values(RegHive hive, const std::string& keyPath) {
  bool exists = false;
  const std::string dir = Resolve(hive, keyPath, &exists);
  return exists ? ReadValues(dir) : std::vector<RegValue>();
}

bool Registry::GetValue(RegHive hive, const std::string& keyPath, const std::string& name,
                        RegValue& out) {
  for (auto& v : Values(hive, keyPath)) {
    if (SameNoCase(v.name, name)) {
      out = std::move(v);
      return true;
    }
  }
  return false;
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
  return ChangeValues(hive, keyPath, [&](ValueFile& file) {
    for (auto& v : file.values) {
      if (SameNoCase(v.name, value.name)) {
        v.type = value.type;
        v.data = value.data;
        return true;
      }
    }
    file.values.push_back(value);
    return true;
  });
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

}  // namespace korvain::platform
