/*
 * Reads a zip archive through minizip and writes its items below one destination folder without
 * leaving it. Open accepts only a regular file that minizip can open; ItemNames and ExtractAll
 * both walk the entries in index order through CurrentItem, which reads each stored name at its
 * full length. ExtractAll checks each name with IsSafeItemName and each mode with IsLinkOrSpecial,
 * then reaches the item's folder one level at a time from a descriptor of the destination
 * (OpenPath, OpenSubdir). It counts inflated bytes against a cap that spans the whole run.
 */
#include "platform/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cerrno>

namespace korvain::platform {

namespace {

// Item names longer than a path may be are refused.
constexpr size_t kMaxNameBytes = 4095;

// Splits an item name at "/" (backslashes already turned into "/"), dropping
// empty and "." parts.
std::vector<std::string> Parts(const std::string& name) {
  // An empty part comes from a doubled, leading or trailing "/", so "a//./b/" gives {"a", "b"}.
  std::vector<std::string> out;
  std::string part;
  // The loop runs one step past the end, so the last part is pushed even when no "/" follows it.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      if (!part.empty() && part != ".") out.push_back(part);
      part.clear();
    } else {
      part += name[i];
    }
  }
  return out;
}

std::string Slashed(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

// Opens (making it when missing) the sub-folder `part` of `dirFd` without
// following a link; -1 on failure.
int OpenSubdir(int dirFd, const std::string& part) {
  // O_NOFOLLOW with O_DIRECTORY makes a link or a non-folder in the part's place fail, so the walk
  // never leaves the folder it holds.
  int fd = ::openat(dirFd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // EEXIST is tolerated in case the folder appeared between the failed open and mkdirat; the
    // second open then decides.
    if (::mkdirat(dirFd, part.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    fd = ::openat(dirFd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  return fd;
}

// Walks `parts` below `baseFd`, making folders; returns an fd of the last
// folder (the caller closes it) or -1.
int OpenPath(int baseFd, const std::vector<std::string>& parts, size_t count) {
  // The base is duplicated so every step can close the folder it came from, and the caller's base
  // descriptor stays open. A count of 0 returns just that duplicate.
  int fd = ::dup(baseFd);
  for (size_t i = 0; i < count && fd >= 0; ++i) {
    const int next = OpenSubdir(fd, parts[i]);
    ::close(fd);
    fd = next;
  }
  return fd;
}

// The current item's entry and its whole stored name, taken with the
// length the entry gives (a zip name holds up to 65535 bytes and carries no
// NUL of its own).
bool CurrentItem(unzFile z, unz_file_info64& info, std::string& name) {
  // The first call only learns the name's length, so the second can take the whole name into a
  // buffer sized for it.
  if (unzGetCurrentFileInfo64(z, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  std::vector<char> buffer(static_cast<size_t>(info.size_filename) + 1);
  if (unzGetCurrentFileInfo64(z, &info, buffer.data(), buffer.size(), nullptr, 0, nullptr, 0) !=
      UNZ_OK)
    return false;
  // min keeps the copy inside the buffer. Embedded NULs are kept, which lets IsSafeItemName refuse
  // them.
  name.assign(buffer.data(), std::min<size_t>(info.size_filename, buffer.size() - 1));
  return true;
}

bool IsLinkOrSpecial(const unz_file_info64& info) {
  // The high byte of "version made by" names the host system. Only for hosts 3 and 19 do the top
  // 16 bits of the external attributes hold a Unix mode.
  const unsigned host = info.version >> 8;
  if (host != 3 && host != 19) return false;  // Unix or macOS hold a mode in the high bits
  const unsigned mode = static_cast<unsigned>(info.external_fa >> 16) & S_IFMT;
  // A mode of 0 means none was recorded, and the item is treated as a plain file or folder.
  return mode != 0 && mode != S_IFREG && mode != S_IFDIR;
}

}  // namespace

ZipArchive::~ZipArchive() {
  if (handle_) unzClose(static_cast<unzFile>(handle_));
}

std::unique_ptr<ZipArchive> ZipArchive::Open(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a regular file is accepted here; a folder or a missing path
  // gives null.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  unzFile z = unzOpen64(path.c_str());
  if (!z) return nullptr;
  return std::unique_ptr<ZipArchive>(new ZipArchive(z));
}

bool ZipArchive::IsSafeItemName(const std::string& stored) {
  if (stored.empty() || stored.size() > kMaxNameBytes) return false;
  if (stored.find('\0') != std::string::npos) return false;
  const std::string name = Slashed(stored);
  // name is not empty here, since empty names were refused above.
  if (name[0] == '/') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // "C:..." names a drive
  const auto parts = Parts(name);
  // Names made only of "/" and "." parts, such as "." or "./.", name no item and are refused.
  if (parts.empty()) return false;
  for (const auto& p : parts)
    if (p == ".." || p.find(':') != std::string::npos) return false;
  return true;
}

std::vector<std::string> ZipArchive::ItemNames() {
  std::vector<std::string> names;
  unzFile z = static_cast<unzFile>(handle_);
  // The walk stops at the first entry whose name cannot be read, so later entries are not listed.
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    unz_file_info64 info;
    std::string name;
    if (!CurrentItem(z, info, name)) break;
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<ZipArchive::ItemResult> ZipArchive::ExtractAll(const std::string& destDir,
                                                           uint64_t maxBytes) {
  std::vector<ItemResult> results;
  // Because written never passes maxBytes, "maxBytes - written" below cannot wrap. For example,
  // with a cap of 100 and 90 written, a 20-byte read is more than 10 and stops the run.
  uint64_t written = 0;  // content of this run, counted as it is inflated
  bool overCap = false;
  const int baseFd = ::open(destDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (baseFd < 0) return results;
  unzFile z = static_cast<unzFile>(handle_);
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    unz_file_info64 info;
    ItemResult item;
    if (!CurrentItem(z, info, item.name)) break;
    if (!IsSafeItemName(item.name) || IsLinkOrSpecial(info)) {
      item.outcome = Outcome::Refused;
      results.push_back(item);
      continue;
    }
    const std::string name = Slashed(item.name);
    const auto parts = Parts(name);
    // A trailing separator marks a folder item. Backslashes are already slashes here, so "a\b\"
    // counts as one too.
    const bool isDir = name.back() == '/';
    if (isDir) {
      const int fd = OpenPath(baseFd, parts, parts.size());
      item.outcome = fd >= 0 ? Outcome::Extracted : Outcome::Failed;
      if (fd >= 0) ::close(fd);
      results.push_back(item);
      continue;
    }
    // Parts is not empty for a safe name, so size() - 1 is the number of folders above the file.
    const int dirFd = OpenPath(baseFd, parts, parts.size() - 1);
    if (dirFd < 0) {
      // The outcome stays at its default of Failed.
      results.push_back(item);
      continue;
    }
    const std::string& leaf = parts.back();
    bool ok = false;
    if (unzOpenCurrentFile(z) == UNZ_OK) {
      const int out = ::openat(dirFd, leaf.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (out >= 0) {
        ok = true;
        char buf[65536];
        for (;;) {
          const int n = unzReadCurrentFile(z, buf, sizeof(buf));
          if (n < 0) {
            ok = false;
            break;
          }
          if (n == 0) break;
          if (static_cast<uint64_t>(n) > maxBytes - written) {
            overCap = true;
            ok = false;
            break;
          }
          written += static_cast<uint64_t>(n);
          for (int off = 0; off < n;) {
            const ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
              ok = false;
              break;
            }
            off += static_cast<int>(w);
          }
          if (!ok) break;
        }
        if (::close(out) != 0) ok = false;
      }
      if (unzCloseCurrentFile(z) != UNZ_OK) ok = false;  // a CRC error shows here
      // A partly written file is removed whenever it is not complete: a read, write or close
      // error, a CRC error, or the cap.
      if (!ok && out >= 0) ::unlinkat(dirFd, leaf.c_str(), 0);
    }
    ::close(dirFd);
    item.outcome = ok ? Outcome::Extracted : overCap ? Outcome::OverCap : Outcome::Failed;
    results.push_back(item);
    // The item over the cap is the last result, and nothing after it is read.
    if (overCap) break;
  }
  ::close(baseFd);
  return results;
}

}  // namespace korvain::platform
