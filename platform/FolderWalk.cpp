#include "platform/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace korvain::platform {

namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// `st` of the entry `name` of the folder open at `folderFd` (not following
// a link; "" with AT_EMPTY_PATH: the folder itself), and whether it is the
// root of a mount (a file system mounted there, or a folder or file bound
// there from elsewhere).  A kernel without statx's mount-root mark leaves
// the device as the only sign.
bool StatAt(int folderFd, const char* name, int flags, struct stat& st, bool& mountRoot) {
  struct statx sx {};
  mountRoot = false;
  if (::statx(folderFd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS,
              &sx) != 0) {
    if (errno != ENOSYS) return false;
    return ::fstatat(folderFd, name, &st, flags | AT_SYMLINK_NOFOLLOW) == 0;
  }
  st = {};
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
  st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
              (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return true;
}

// Whether the entry `st` (mountRoot as StatAt tells) lies on another file
// system than its folder, on device `folderDev`.
bool Elsewhere(const struct stat& st, bool mountRoot, dev_t folderDev) {
  return mountRoot || st.st_dev != folderDev;
}

bool Walk(int folderFd, dev_t folderDev, const std::string& path, const FolderVisitor& visit,
          int depth, int maxDepth) {
  for (const std::string& name : FolderNames(folderFd)) {
    struct stat st;
    bool mountRoot = false;
    if (!StatAt(folderFd, name.c_str(), 0, st, mountRoot)) continue;  // gone
    const std::string itemPath = path + "/" + name;
    const bool elsewhere = Elsewhere(st, mountRoot, folderDev);
    if (!S_ISDIR(st.st_mode)) {
      if (!visit({FolderEntry::kItem, folderFd, name, itemPath, st, depth, elsewhere ? EXDEV : 0}))
        return false;
      continue;
    }
    int sub = -1;
    int error = elsewhere ? EXDEV : ENAMETOOLONG;
    if (!elsewhere && depth < maxDepth) {
      sub = ::openat(folderFd, name.c_str(), kOpenFolder);
      error = sub < 0 ? errno : 0;
      // The folder opened must be the one looked at, on this file system.
      struct stat opened {};
      bool openedRoot = false;
      if (sub >= 0 && (!StatAt(sub, "", AT_EMPTY_PATH, opened, openedRoot) ||
                       opened.st_ino != st.st_ino || Elsewhere(opened, openedRoot, folderDev))) {
        ::close(sub);
        sub = -1;
        error = EXDEV;
      }
    }
    if (sub < 0) {
      if (!visit({FolderEntry::kFolderNotEntered, folderFd, name, itemPath, st, depth, error}))
        return false;
      continue;
    }
    const bool goOn = Walk(sub, folderDev, itemPath, visit, depth + 1, maxDepth);
    ::close(sub);
    if (!goOn || !visit({FolderEntry::kFolderDone, folderFd, name, itemPath, st, depth, 0}))
      return false;
  }
  return true;
}

// The folder holding the last component of `path` (opened, following its
// parents as usual) and that component's name.
int OpenParent(const std::string& path, std::string& base) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  std::string parent;
  if (slash == std::string::npos) {
    parent = ".";
    base = trimmed;
  } else {
    parent = slash == 0 ? "/" : trimmed.substr(0, slash);
    base = trimmed.substr(slash + 1);
  }
  if (base.empty() || base == "." || base == "..") {
    errno = EINVAL;
    return -1;
  }
  return ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Removes one folder tree, depth first, within one file system.  A folder
// deeper than the walk goes is moved up into the start folder (by
// descriptors, under a fresh name) and removed from there afterwards, so
// the descriptors held stay within the walk's depth whatever the tree's.
class TreeRemoval {
 public:
  using OnFailure = std::function<void(const std::string& item, bool folder, int error)>;
  TreeRemoval(const OnFailure& onFailure, int maxDepth)
      : onFailure_(onFailure), maxDepth_(maxDepth) {}

  RemoveTreeResult Run(int parent, const std::string& base, const std::string& path) {
    struct stat st {};
    bool mountRoot = false;
    if (!StatAt(parent, base.c_str(), 0, st, mountRoot)) return RemoveTreeResult::kMissing;
    if (S_ISLNK(st.st_mode)) {
      // The link only, never its target.
      if (::unlinkat(parent, base.c_str(), 0) == 0) return RemoveTreeResult::kRemoved;
      Fail(path, false, errno);
      return RemoveTreeResult::kIncomplete;
    }
    if (!S_ISDIR(st.st_mode)) return RemoveTreeResult::kMissing;
    struct stat above {};
    if (::fstat(parent, &above) != 0) {
      Fail(path, true, errno);
      return RemoveTreeResult::kIncomplete;
    }
    // A file system mounted at the start (or a folder bound there) is kept
    // whole, never entered.
    if (Elsewhere(st, mountRoot, above.st_dev)) {
      Fail(path, true, EXDEV);
      return RemoveTreeResult::kIncomplete;
    }
    top_ = ::openat(parent, base.c_str(), kOpenFolder);
    struct stat opened {};
    bool openedRoot = false;
    if (top_ >= 0 && (!StatAt(top_, "", AT_EMPTY_PATH, opened, openedRoot) ||
                      opened.st_ino != st.st_ino || Elsewhere(opened, openedRoot, above.st_dev))) {
      ::close(top_);
      top_ = -1;
      errno = EXDEV;
    }
    if (top_ < 0) {
      Fail(path, true, errno);
      return RemoveTreeResult::kIncomplete;
    }
    bool complete = Empty(top_, path);
    // What was too deep, moved up meanwhile (and what lies too deep in it).
    for (size_t i = 0; i < moved_.size(); ++i) {
      const Moved m = moved_[i];
      const int fd = ::openat(top_, m.name.c_str(), kOpenFolder);
      bool done = fd >= 0 && Empty(fd, m.path);
      if (fd < 0) Fail(m.path, true, errno);
      if (fd >= 0) ::close(fd);
      // What stays of it was reported by the path it had: where it is now.
      if (fd >= 0 && !done && m.renamed) Fail(path + "/" + m.name, true, ENOTEMPTY);
      if (done && ::unlinkat(top_, m.name.c_str(), AT_REMOVEDIR) != 0) {
        Fail(m.path, true, errno);
        done = false;
      }
      complete = complete && done;
    }
    ::close(top_);
    if (complete && ::unlinkat(parent, base.c_str(), AT_REMOVEDIR) != 0) {
      Fail(path, true, errno);
      complete = false;
    }
    return complete ? RemoveTreeResult::kRemoved : RemoveTreeResult::kIncomplete;
  }

 private:
  struct Moved {
    std::string name;  // its name in the start folder now
    std::string path;  // where it was, for reports
    bool renamed;      // moved there (else it was there all along)
  };

  // At most this many folders are moved up in one removal.
  static constexpr size_t kMaxMoved = 1 << 20;

  void Fail(const std::string& item, bool folder, int error) {
    if (onFailure_) onFailure_(item, folder, error);
  }

  // Removes what the folder open at `fd` holds; true when all of it went
  // (or was moved up, to go later).
  bool Empty(int fd, const std::string& path) {
    bool complete = true;
    WalkFolder(
        fd, path,
        [&](const FolderEntry& e) {
          const bool folder = e.kind != FolderEntry::kItem;
          int error = e.error;
          if (e.kind == FolderEntry::kFolderNotEntered && error == ENAMETOOLONG &&
              MoveUp(e.folderFd, e.name, e.path))
            return true;
          if (e.kind != FolderEntry::kFolderNotEntered && error == 0) {
            if (::unlinkat(e.folderFd, e.name.c_str(), folder ? AT_REMOVEDIR : 0) == 0) return true;
            error = errno;
          }
          Fail(e.path, folder, error);  // a folder is reported too when its content stayed
          complete = false;
          return true;
        },
        maxDepth_);
    return complete;
  }

  // Moves the folder `name` of the folder open at `folderFd` into the start
  // folder under a fresh name, to be removed from there.
  bool MoveUp(int folderFd, const std::string& name, const std::string& path) {
    if (moved_.size() >= kMaxMoved) return false;
    if (folderFd == top_) {  // already there (a walk that enters nothing)
      moved_.push_back({name, path, false});
      return true;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string fresh =
          ".removing-" + std::to_string(::getpid()) + "-" + std::to_string(nextName_++);
      if (::renameat2(folderFd, name.c_str(), top_, fresh.c_str(), RENAME_NOREPLACE) == 0) {
        moved_.push_back({fresh, path, true});
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  const OnFailure& onFailure_;
  int maxDepth_;
  int top_ = -1;
  std::vector<Moved> moved_;
  unsigned long nextName_ = 0;
};

}  // namespace

int OpenFolderNoFollow(const std::string& path) { return ::open(path.c_str(), kOpenFolder); }

bool WalkFolder(int folderFd, const std::string& path, const FolderVisitor& visit, int maxDepth) {
  struct stat st {};
  if (::fstat(folderFd, &st) != 0) return true;  // nothing to walk
  return Walk(folderFd, st.st_dev, path, visit, 0, maxDepth);
}

RemoveTreeResult RemoveFolderTree(
    const std::string& path,
    const std::function<void(const std::string& item, bool folder, int error)>& onFailure,
    int maxDepth) {
  std::string base;
  const int parent = OpenParent(path, base);
  if (parent < 0) return RemoveTreeResult::kMissing;
  const RemoveTreeResult result = RemoveFolderTreeAt(parent, base, path, onFailure, maxDepth);
  ::close(parent);
  return result;
}

RemoveTreeResult RemoveFolderTreeAt(
    int parent, const std::string& base, const std::string& path,
    const std::function<void(const std::string& item, bool folder, int error)>& onFailure,
    int maxDepth) {
  if (base.empty() || base == "." || base == ".." || base.find('/') != std::string::npos)
    return RemoveTreeResult::kMissing;
  TreeRemoval removal(onFailure, maxDepth);
  return removal.Run(parent, base, path);
}

RemoveTreeResult RemoveCheckedFolderTree(
    const CheckedFile& folder, GuardRefusal* refusal,
    const std::function<void(const std::string& item, bool folder, int error)>& onFailure,
    int maxDepth) {
  const auto refuse = [refusal](GuardRefusal why) {
    if (refusal) *refusal = std::move(why);
    return RemoveTreeResult::kRefused;
  };
  const auto refuseAt = [&](GuardReason reason, const std::string& place) {
    GuardRefusal why;
    why.reason = reason;
    why.place = place;
    return refuse(std::move(why));
  };
  if (!folder.valid())
    return folder.refusal().reason == GuardReason::kNone ? refuseAt(GuardReason::kUnreadable, "")
                                                         : refuse(folder.refusal());
  const std::string& path = folder.path();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size())
    return refuseAt(GuardReason::kUnreadable, path);  // "/" has no folder above it
  const std::string name = path.substr(slash + 1);
  const CheckedFile parent =
      GuardPath(slash == 0 ? "/" : path.substr(0, slash), GuardKind::kFolder);
  if (!parent.valid()) return refuse(parent.refusal());
  struct stat held {};
  struct stat named {};
  if (::fstat(folder.fd(), &held) != 0 ||
      ::fstatat(parent.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(named.st_mode) || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
    return refuseAt(GuardReason::kChanged, path);
  return RemoveFolderTreeAt(parent.fd(), name, path, onFailure, maxDepth);
}

std::vector<std::string> FolderNames(int folderFd) {
  std::vector<std::string> names;
  const int fd = ::openat(folderFd, ".", kOpenFolder);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace korvain::platform
