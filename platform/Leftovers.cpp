/*
 * Tags work items with this process's id and start time, reads such tags back from names, and
 * judges whether the tagged process is gone. RemoveLeftovers uses ownerOf to get an owner per
 * entry name; a gone owner is only the first of several checks an entry must pass before it is
 * deleted.
 */
#include "platform/Leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/FolderWalk.h"
#include "platform/Process.h"

namespace korvain::platform {

namespace {

// The digits at `at` in `text` as a number (at most 19 of them); `at` moves
// past them.  False when there are none, or too many.
bool Number(const std::string& text, size_t& at, uint64_t& value) {
  const size_t from = at;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - from < 19)
    value = value * 10 + static_cast<uint64_t>(text[at++] - '0');
  // The 19-digit cap keeps value below 2^64. A 20th digit right after makes it false rather than
  // splitting the number.
  return at > from && (at == text.size() || text[at] < '0' || text[at] > '9');
}

}  // namespace

std::string OwnerTag() {
  const int pid = static_cast<int>(::getpid());
  return std::to_string(pid) + "-" + std::to_string(Process::StartTime(pid));
}

LeftoverOwner ParseOwnerTag(const std::string& name, size_t at) {
  uint64_t pid = 0, start = 0;
  // "1234-5678" and "1234-5678-x" give pid 1234 and start 5678. "1234" alone, "0-5", "1-0" or a
  // pid above INT32_MAX give the empty owner.
  if (!Number(name, at, pid) || pid == 0 || pid > INT32_MAX || at >= name.size() ||
      name[at] != '-' || !Number(name, ++at, start) || start == 0 ||
      (at < name.size() && name[at] != '-'))
    return LeftoverOwner();
  return LeftoverOwner{static_cast<int>(pid), start};
}

bool OwnerGone(const LeftoverOwner& owner) {
  if (owner.pid <= 0) return false;
  if (!Process::Alive(owner.pid)) return true;
  // With no start time in the name, a live pid is taken as the maker, since there is nothing to
  // compare.
  if (owner.startTime == 0) return false;
  const uint64_t start = Process::StartTime(owner.pid);
  // A process that ended between the two looks reads no start time.
  return start != owner.startTime;
}

int RemoveLeftovers(int folderFd, LeftoverKind kind,
                    const std::function<LeftoverOwner(const std::string& name)>& ownerOf,
                    const std::function<bool(int fd, const std::string& name)>& mayGo) {
  const bool folders = kind == LeftoverKind::kFolder;
  int removed = 0;
  for (const std::string& name : FolderNames(folderFd)) {
    if (!OwnerGone(ownerOf(name))) continue;
    struct stat named {};
    if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        (folders ? !S_ISDIR(named.st_mode) : !S_ISREG(named.st_mode)) ||
        named.st_uid != ::geteuid())
      continue;
    // O_NONBLOCK keeps the open from waiting if the entry was swapped for a FIFO after the look;
    // the dev and inode check below then rejects it.
    const int fd = ::openat(
        folderFd, name.c_str(),
        (folders ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    // Still the entry looked at, and held by no job.
    const bool take = ::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev &&
                      opened.st_ino == named.st_ino && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                      (!mayGo || mayGo(fd, name));
    // The lock is still held while the entry is removed. Only successful removals are counted.
    if (take) {
      if (folders ? RemoveFolderTreeAt(folderFd, name, name) == RemoveTreeResult::kRemoved
                  : ::unlinkat(folderFd, name.c_str(), 0) == 0)
        ++removed;
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace korvain::platform
