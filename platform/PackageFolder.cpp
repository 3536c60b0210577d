#include "platform/PackageFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "platform/FileUtil.h"
#include "platform/FolderWalk.h"
#include "platform/Leftovers.h"
#include "platform/Process.h"
#include "platform/RootPath.h"

namespace korvain::platform {

namespace {

void Say(std::string* why, const std::string& text) {
  if (why) *why = text;
}

// The nearest folder on the way to `path` that exists: the path itself when
// it does.
std::string NearestExisting(std::string path) {
  struct stat st {};
  while (path.size() > 1 && ::lstat(path.c_str(), &st) != 0) {
    const size_t slash = path.rfind('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  return path;
}

// `name` in the folder open at `dirFd` is a folder (not a link).
bool IsFolderAt(int dirFd, const std::string& name) {
  struct stat st {};
  return !name.empty() && ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

// The entries of an unpack's private folder: the package unpacked, the old
// folder where a swap in two steps moved it, and the change's intent.
constexpr const char* kPackageEntry = "package";
constexpr const char* kOldEntry = "old";
constexpr const char* kIntentEntry = "intent";
// An intent is a name, an identity and the caller's short text.
constexpr size_t kMaxIntentBytes = 4096;

// A plain name in a folder: not empty, no "/", no leading dot (so neither
// "." nor "..", nor a job folder's name).
bool IsPlainName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name.find('\n') == std::string::npos;
}

// The folder open at `fd` locked (an exclusive flock, waited for) for as
// long as this lives: the swaps into place and the settles of interrupted
// changes in it, one at a time.
class FolderLock {
 public:
  FolderLock() = default;
  explicit FolderLock(int fd) { Take(fd); }
  ~FolderLock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  void Take(int fd) {
    while (::flock(fd, LOCK_EX) != 0)
      if (errno != EINTR) return;
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes the intent of a change of `name` (whose folder written down has
// the identity `target`; none when null) into the job folder open at
// `jobFd`, whole (under a temporary name, synced, then renamed) and synced
// into the folder before the change is made.
bool WriteIntentAt(int jobFd, const std::string& name, const struct stat* target,
                   const std::string& text) {
  const std::string identity =
      target ? std::to_string(target->st_dev) + " " + std::to_string(target->st_ino) : "0 0";
  const std::string intent = name + "\n" + identity + "\n" + text;
  return IsPlainName(name) && intent.size() <= kMaxIntentBytes &&
         WriteFileAtomicAt(jobFd, kIntentEntry, intent, 0600) && ::fsync(jobFd) == 0;
}

// Where the folder that stood at the target went when a fresh one took its
// place (PutInPlace).
enum class OldFolder {
  kNone,     // there was none
  kAtFresh,  // swapped: it is at the fresh folder's name
  kAside,    // moved aside: it is at kOldEntry in the job's folder
};

// Puts the folder kPackageEntry of the job's folder open at `jobFd` in the
// place of `target` in the folder open at `dirFd`: renamed when there is
// no `target`; else in one step where the file system can swap two names
// (the old folder is then at kPackageEntry), or by two renames (the old
// folder first moved aside to kOldEntry, back when the second one fails).
// The old folder is kept where `old` says until PutBack or the job's
// folder goes.  Anything at `target` but a folder is left alone.
bool PutInPlace(int jobFd, int dirFd, const std::string& target, OldFolder& old) {
  const char* to = target.c_str();
  old = OldFolder::kNone;
  struct stat st {};
  if (::fstatat(dirFd, to, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT && ::renameat2(jobFd, kPackageEntry, dirFd, to, RENAME_NOREPLACE) == 0;
  if (!S_ISDIR(st.st_mode)) return false;
  if (::renameat2(jobFd, kPackageEntry, dirFd, to, RENAME_EXCHANGE) == 0) {
    old = OldFolder::kAtFresh;
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::renameat2(dirFd, to, jobFd, kOldEntry, RENAME_NOREPLACE) != 0) return false;
  if (::renameat2(jobFd, kPackageEntry, dirFd, to, RENAME_NOREPLACE) != 0) {
    (void)::renameat2(jobFd, kOldEntry, dirFd, to, RENAME_NOREPLACE);
    return false;
  }
  old = OldFolder::kAside;
  return true;
}

// Undoes PutInPlace: the folder put in place goes back to kPackageEntry,
// and the old one (where `old` says) back to `target`.
bool PutBack(int jobFd, int dirFd, const std::string& target, OldFolder old) {
  const char* to = target.c_str();
  switch (old) {
    case OldFolder::kAtFresh:
      return ::renameat2(jobFd, kPackageEntry, dirFd, to, RENAME_EXCHANGE) == 0;
    case OldFolder::kAside: {
      if (::renameat2(dirFd, to, jobFd, kPackageEntry, RENAME_NOREPLACE) != 0) return false;
      if (::renameat2(jobFd, kOldEntry, dirFd, to, RENAME_NOREPLACE) == 0) return true;
      (void)::renameat2(jobFd, kPackageEntry, dirFd, to, RENAME_NOREPLACE);
      return false;
    }
    case OldFolder::kNone:
      break;
  }
  return ::renameat2(dirFd, to, jobFd, kPackageEntry, RENAME_NOREPLACE) == 0;
}

// A killed job's folder open at `jobFd` in the folder open at `dirFd`: true
// when it may go (it holds no intent, or `settle` ended its change).
bool SettleLeftover(int dirFd, int jobFd, const SettleChange& settle) {
  struct stat st {};
  if (::fstatat(jobFd, kIntentEntry, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  std::string text;
  if (!settle || !ReadFileWholeAt(jobFd, kIntentEntry, kMaxIntentBytes, O_NOFOLLOW, text))
    return false;
  const size_t nameEnd = text.find('\n');
  const size_t idEnd = nameEnd == std::string::npos ? nameEnd : text.find('\n', nameEnd + 1);
  if (idEnd == std::string::npos) return false;
  InterruptedChange change;
  change.name = text.substr(0, nameEnd);
  change.intent = text.substr(idEnd + 1);
  unsigned long long dev = 0, ino = 0;
  char end = 0;
  if (!IsPlainName(change.name) ||
      std::sscanf(text.substr(nameEnd + 1, idEnd - nameEnd - 1).c_str(), "%llu %llu%c", &dev, &ino,
                  &end) != 2)
    return false;
  const FolderLock lock(dirFd);
  const char* name = change.name.c_str();
  struct stat at {};
  change.nameFree = ::fstatat(dirFd, name, &at, AT_SYMLINK_NOFOLLOW) != 0;
  if (change.nameFree && errno != ENOENT) return false;
  // A swap in two steps that ended between them: the old folder back first.
  struct stat old {};
  if (change.nameFree && ::fstatat(jobFd, kOldEntry, &old, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(old.st_mode)) {
    if (::renameat2(jobFd, kOldEntry, dirFd, name, RENAME_NOREPLACE) != 0) return false;
    change.nameFree = false;
    at = old;
  }
  const auto isWrittenDown = [dev, ino](const struct stat& st) {
    return ino != 0 && st.st_dev == static_cast<dev_t>(dev) && st.st_ino == static_cast<ino_t>(ino);
  };
  change.inPlace = !change.nameFree && isWrittenDown(at);
  struct stat kept {};
  change.untouched = ::fstatat(jobFd, kPackageEntry, &kept, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(kept.st_mode) && isWrittenDown(kept);
  return settle(change);
}

// Takes the write permission of group and others from the folder open at
// `fd` and everything below it, through descriptors: links are neither
// followed nor changed.
void RestrictWritePermissionsAt(int fd) {
  ::fchmod(fd, 0700);
  // As deep as an extraction may go (ExtractArchiveAt).
  WalkFolder(
      fd, ".",
      [](const FolderEntry& e) {
        if (!S_ISLNK(e.st.st_mode) && (e.st.st_mode & (S_IWGRP | S_IWOTH)))
          ::fchmodat(e.folderFd, e.name.c_str(), e.st.st_mode & 07755, 0);
        return true;
      },
      kMaxExtractDepth);
}

}  // namespace

std::string NoLinkBelowRoot(const std::string& path) {
  const std::string root = RootDir();
  if (path.compare(0, root.size() + 1, root + "/") != 0) return std::string();
  size_t at = root.size();
  while (at < path.size()) {
    const size_t next = path.find('/', at + 1);
    const std::string part = path.substr(0, next);
    struct stat st {};
    if (::lstat(part.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return std::string();
    if (next == std::string::npos) break;
    at = next;
  }
  return path;
}

bool FolderOrParentGuarded(const std::string& path, GuardRefusal* refusal) {
  const CheckedFile folder = Process::OpenGuardedFolder(NearestExisting(path));
  if (!folder.valid() && refusal) *refusal = folder.refusal();
  return folder.valid();
}

std::string MakeGuardedFolder(const std::string& path, std::string* why) {
  if (NoLinkBelowRoot(path).empty()) {
    Say(why, "folder refused, not below the root or a link on the way: " + path);
    return std::string();
  }
  GuardRefusal refusal;
  if (!FolderOrParentGuarded(path, &refusal)) {
    Say(why, "folder refused: " + refusal.Describe());
    return std::string();
  }
  // Made writable by the owner only whatever the umask, parents included.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && !MakeDirs(path, 0755)) {
    Say(why, "folder not made: " + path);
    return std::string();
  }
  // Checked again as it is now, made or not.
  if (!Process::IsGuardedFolder(path)) {
    Say(why, "folder refused, others may change it: " + path);
    return std::string();
  }
  return path;
}

bool StillTheFolderAt(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && Process::IsGuardedFolder(path) &&
         ::lstat(path.c_str(), &named) == 0 && S_ISDIR(named.st_mode) &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

int MakePrivateFolderAt(int dirFd, const char* purpose, std::string& name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::uniform_int_distribution<int> pick(0, int(sizeof kLetters) - 2);
  const std::string tag = OwnerTag();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = std::string(".") + purpose + "-" + tag + "-";
    for (int i = 0; i < 6; ++i) candidate += kLetters[pick(random)];
    if (::mkdirat(dirFd, candidate.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    const int fd =
        ::openat(dirFd, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0 &&
        Process::IsGuardedDescriptor(fd)) {
      // Held for the job's length; a file system without such locks still
      // keeps it by the owner tag.
      (void)::flock(fd, LOCK_EX | LOCK_NB);
      name = candidate;
      return fd;
    }
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return -1;
}

ChangeIntent::~ChangeIntent() {
  if (fd_ >= 0) {
    // Only the folder made here, still at its name.
    if (StillOurFolderAt(dirFd_, folder_, fd_)) RemoveFolderTreeAt(dirFd_, folder_, folder_);
    ::close(fd_);
  }
  if (dirFd_ >= 0) ::close(dirFd_);  // and its lock
}

bool ChangeIntent::Write(int dirFd, const char* purpose, const std::string& name,
                         const std::string& text) {
  if (dirFd_ >= 0 || !IsPlainName(name)) return false;
  // A description of its own, so that its lock is this change's.
  dirFd_ = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) return false;
  // Held until the end (the descriptor's close ends it).
  while (::flock(dirFd_, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  struct stat target {};
  const bool there = ::fstatat(dirFd_, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
  if (!there && errno != ENOENT) return false;
  fd_ = MakePrivateFolderAt(dirFd_, purpose, folder_);
  if (fd_ >= 0 && WriteIntentAt(fd_, name, there ? &target : nullptr, text)) return true;
  if (fd_ >= 0) RemoveFolderTreeAt(dirFd_, folder_, folder_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return false;
}

int RemoveLeftoverJobFoldersAt(int folderFd, const SettleChange& settle) {
  return RemoveLeftovers(
      folderFd, LeftoverKind::kFolder,
      [](const std::string& name) {
        for (const char* purpose : kJobFolderPurposes) {
          const std::string prefix = std::string(".") + purpose + "-";
          if (name.compare(0, prefix.size(), prefix) == 0)
            return ParseOwnerTag(name, prefix.size());
        }
        return LeftoverOwner();
      },
      [folderFd, &settle](int fd, const std::string&) {
        return SettleLeftover(folderFd, fd, settle);
      });
}

bool StillOurFolderAt(int dirFd, const std::string& name, int fd) {
  struct stat named {};
  struct stat opened {};
  return ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &opened) == 0 && S_ISDIR(named.st_mode) && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino && opened.st_uid == ::geteuid() &&
         Process::IsGuardedDescriptor(fd);
}

bool UnpackIntoFolder(const std::string& parent, const std::string& archive,
                      const std::string& name, const ExtractLimits& limits,
                      const UnpackSteps& steps, std::string* why, GuardRefusal* refused) {
  const bool named = IsPlainName(name) && steps.nameAllowed && steps.nameAllowed(name);
  const std::string folder = named ? NoLinkBelowRoot(parent + "/" + name) : "";
  const std::string dataPath = folder.empty() ? std::string() : MakeGuardedFolder(parent, why);
  if (dataPath.empty()) {
    if (folder.empty()) Say(why, "package folder refused: " + name);
    return false;
  }
  // The parent as it is checked now: the package goes into place through
  // this descriptor, never by a path that another folder could take meanwhile.
  const int dataFd = OpenFolderNoFollow(dataPath);
  if (dataFd < 0 || !StillTheFolderAt(dataFd, dataPath)) {
    Say(why, "folder refused: " + dataPath);
    if (dataFd >= 0) ::close(dataFd);
    return false;
  }
  RemoveLeftoverJobFoldersAt(dataFd, steps.settle);
  // A private folder made through the parent's descriptor, and the folder
  // filled in it through its own: 7-Zip runs in it by descriptor, and
  // nothing is ever reached by a path that another folder could take
  // meanwhile.
  std::string jobName;
  const int jobFd = MakePrivateFolderAt(dataFd, "unpack", jobName);
  const std::string job = dataPath + "/" + jobName;
  const bool madeHere = jobFd >= 0;
  int freshFd = -1;
  if (madeHere && ::mkdirat(jobFd, kPackageEntry, 0700) == 0)
    freshFd = ::openat(jobFd, kPackageEntry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  bool ok = freshFd >= 0;
  if (!ok) Say(why, "no private folder to unpack into in " + dataPath);
  if (ok) ok = ExtractArchiveAt(archive, freshFd, limits, why, refused);
  // Still the folders 7-Zip filled, at their names, and ours alone.
  const auto stillOurs = [&] {
    return StillOurFolderAt(dataFd, jobName, jobFd) &&
           StillOurFolderAt(jobFd, kPackageEntry, freshFd);
  };
  if (ok && !stillOurs()) {
    Say(why, "unpack folder changed during the unpack: " + job);
    ok = false;
  }
  if (ok) {
    RestrictWritePermissionsAt(freshFd);
    // Readable by the service, which starts the package's programs.
    ok = ::fchmod(freshFd, 0755) == 0 && stillOurs();
  }
  // Into place as a whole: swapped with the old folder (which goes once the
  // package is recorded), or renamed when there was none.  Checked again
  // right before: nothing on the way may have become a link, and the
  // parent's path must still name the folder of the descriptor, which is
  // still guarded.  What is recorded is written down first: a kill from
  // here on leaves it for the next job to end (SettleLeftover).
  OldFolder old = OldFolder::kNone;
  bool oldKept = false;  // not put back: the old folder stays where it is
  if (ok && steps.beforeSwap) steps.beforeSwap();
  FolderLock swapping;
  if (ok) swapping.Take(dataFd);
  struct stat fresh {};
  if (ok &&
      (NoLinkBelowRoot(parent + "/" + name) != folder || !StillTheFolderAt(dataFd, dataPath))) {
    Say(why, "folder changed during the unpack, package not put in place: " + folder);
    ok = false;
  } else if (ok && steps.record &&
             (::fstat(freshFd, &fresh) != 0 || !WriteIntentAt(jobFd, name, &fresh, steps.intent ? steps.intent() : ""))) {
    Say(why, "the change could not be written down, package not put in place: " + job);
    ok = false;
  } else if (ok && !PutInPlace(jobFd, dataFd, name, old)) {
    Say(why, "package folder not replaced: " + folder);
    ok = false;
  } else if (ok && steps.record && !steps.record()) {
    // Not recorded: the old folder back, the new one gone.
    oldKept = !PutBack(jobFd, dataFd, name, old);
    if (!oldKept)
      Say(why, "package not recorded, the folder left as it was: " + folder);
    else
      Say(why, "package not recorded, and the old folder could not be put back (it is kept at " +
                   job + "/" + (old == OldFolder::kAside ? kOldEntry : kPackageEntry) +
                   "): " + folder);
    ok = false;
  }
  // Recorded: what is left is the old folder, on its way out.
  if (ok) (void)::unlinkat(jobFd, kIntentEntry, 0);
  // What is left in the private folder: a failed unpack, or the old package
  // once it is no longer needed.
  if (madeHere && !oldKept && IsFolderAt(dataFd, jobName) &&
      StillOurFolderAt(dataFd, jobName, jobFd))
    RemoveFolderTreeAt(dataFd, jobName, job);
  if (freshFd >= 0) ::close(freshFd);
  if (jobFd >= 0) ::close(jobFd);
  ::close(dataFd);
  return ok;
}

}  // namespace korvain::platform
