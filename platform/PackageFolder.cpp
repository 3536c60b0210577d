#include "platform/PackageFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "platform/FolderWalk.h"
#include "platform/Leftovers.h"
#include "platform/Process.h"
#include "platform/RootPath.h"
#include "wire/DriverPackages.h"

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

// Where the folder that stood at the target went when a fresh one took its
// place (PutInPlace).
enum class OldFolder {
  kNone,     // there was none
  kAtFresh,  // swapped: it is at the fresh folder's name
  kAside,    // moved aside: it is at the fresh name followed by ".old"
};

// Puts the folder `fresh` in the place of `target`, both names in the folder
// open at `dirFd`: renamed when there is no `target`; else in one step where
// the file system can swap two names (the old folder is then at `fresh`),
// or by two renames (the old folder first moved aside, back when the second
// one fails).  The old folder is kept where `old` says until PutBack or
// DropOld.  Anything at `target` but a folder is left alone.
bool PutInPlace(int dirFd, const std::string& fresh, const std::string& target, OldFolder& old) {
  const char* from = fresh.c_str();
  const char* to = target.c_str();
  old = OldFolder::kNone;
  struct stat st {};
  if (::fstatat(dirFd, to, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT && ::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0;
  if (!S_ISDIR(st.st_mode)) return false;
  if (::renameat2(dirFd, from, dirFd, to, RENAME_EXCHANGE) == 0) {
    old = OldFolder::kAtFresh;
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  const std::string aside = fresh + ".old";
  if (::renameat2(dirFd, to, dirFd, aside.c_str(), RENAME_NOREPLACE) != 0) return false;
  if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) != 0) {
    (void)::renameat2(dirFd, aside.c_str(), dirFd, to, RENAME_NOREPLACE);
    return false;
  }
  old = OldFolder::kAside;
  return true;
}

// Undoes PutInPlace: the folder put in place goes back to `fresh`, and the
// old one (where `old` says) back to `target`.
bool PutBack(int dirFd, const std::string& fresh, const std::string& target, OldFolder old) {
  const char* from = fresh.c_str();
  const char* to = target.c_str();
  switch (old) {
    case OldFolder::kAtFresh:
      return ::renameat2(dirFd, from, dirFd, to, RENAME_EXCHANGE) == 0;
    case OldFolder::kAside: {
      const std::string aside = fresh + ".old";
      if (::renameat2(dirFd, to, dirFd, from, RENAME_NOREPLACE) != 0) return false;
      if (::renameat2(dirFd, aside.c_str(), dirFd, to, RENAME_NOREPLACE) == 0) return true;
      (void)::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE);
      return false;
    }
    case OldFolder::kNone:
      break;
  }
  return ::renameat2(dirFd, to, dirFd, from, RENAME_NOREPLACE) == 0;
}

// Removes the old folder that PutInPlace kept aside (one kept at `fresh`
// goes with what is left at that name).
void DropOld(int dirFd, const std::string& fresh, OldFolder old) {
  if (old != OldFolder::kAside) return;
  const std::string aside = fresh + ".old";
  RemoveFolderTreeAt(dirFd, aside, aside);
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

int RemoveLeftoverJobFoldersAt(int folderFd) {
  return RemoveLeftovers(folderFd, LeftoverKind::kFolder, [](const std::string& name) {
    for (const char* purpose : kJobFolderPurposes) {
      const std::string prefix = std::string(".") + purpose + "-";
      if (name.compare(0, prefix.size(), prefix) == 0) return ParseOwnerTag(name, prefix.size());
    }
    return LeftoverOwner();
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
                      const std::string& name, const ExtractLimits& limits, std::string* why,
                      GuardRefusal* refused, const std::function<bool()>& record,
                      const std::function<void()>& beforeSwap) {
  const std::string folder =
      wire::IsDriverPackageName(name) ? NoLinkBelowRoot(parent + "/" + name) : "";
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
  RemoveLeftoverJobFoldersAt(dataFd);
  // A private folder made through the parent's descriptor and filled
  // through its own: 7-Zip runs in it by descriptor, and nothing is ever
  // reached by a path that another folder could take meanwhile.
  std::string freshName;
  const int freshFd = MakePrivateFolderAt(dataFd, "unpack", freshName);
  const std::string fresh = dataPath + "/" + freshName;
  bool ok = freshFd >= 0;
  const bool madeHere = ok;
  if (!ok) Say(why, "no private folder to unpack into in " + dataPath);
  if (ok) ok = ExtractArchiveAt(archive, freshFd, limits, why, refused);
  // Still the folder 7-Zip filled, at its name, and ours alone.
  if (ok && !StillOurFolderAt(dataFd, freshName, freshFd)) {
    Say(why, "unpack folder changed during the unpack: " + fresh);
    ok = false;
  }
  if (ok) {
    RestrictWritePermissionsAt(freshFd);
    // Readable by the service, which starts the package's programs.
    ok = ::fchmod(freshFd, 0755) == 0 && StillOurFolderAt(dataFd, freshName, freshFd);
  }
  // Into place as a whole: swapped with the old folder (which goes once the
  // package is recorded), or renamed when there was none.  Checked again
  // right before: nothing on the way may have become a link, and the
  // parent's path must still name the folder of the descriptor, which is
  // still guarded.
  OldFolder old = OldFolder::kNone;
  bool oldKept = false;  // not put back: the old folder stays where it is
  if (ok && beforeSwap) beforeSwap();
  if (ok &&
      (NoLinkBelowRoot(parent + "/" + name) != folder || !StillTheFolderAt(dataFd, dataPath))) {
    Say(why, "folder changed during the unpack, package not put in place: " + folder);
    ok = false;
  } else if (ok && !PutInPlace(dataFd, freshName, name, old)) {
    Say(why, "package folder not replaced: " + folder);
    ok = false;
  } else if (ok && record && !record()) {
    // Not recorded: the old folder back, the new one gone.
    oldKept = !PutBack(dataFd, freshName, name, old);
    if (!oldKept)
      Say(why, "package not recorded, the folder left as it was: " + folder);
    else
      Say(why, "package not recorded, and the old folder could not be put back (it is kept at " +
                   (old == OldFolder::kAside ? fresh + ".old" : fresh) + "): " + folder);
    ok = false;
  }
  if (ok) DropOld(dataFd, freshName, old);
  // What is left at the fresh name: a failed unpack, or the old package once
  // it is no longer needed.
  if (madeHere && !(oldKept && old == OldFolder::kAtFresh) && IsFolderAt(dataFd, freshName))
    RemoveFolderTreeAt(dataFd, freshName, fresh);
  if (freshFd >= 0) ::close(freshFd);
  ::close(dataFd);
  return ok;
}

}  // namespace korvain::platform
