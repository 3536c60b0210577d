#include "platform/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace korvain::platform {

namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in the open folder (without "." and ".."), read through a
// description of their own so the caller's descriptor keeps its offset.
std::vector<std::string> Names(int folderFd) {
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

bool Walk(int folderFd, const std::string& path, const FolderVisitor& visit, int depth,
          int maxDepth) {
  for (const std::string& name : Names(folderFd)) {
    struct stat st;
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
    const std::string itemPath = path + "/" + name;
    if (!S_ISDIR(st.st_mode)) {
      if (!visit({FolderEntry::kItem, folderFd, name, itemPath, st, depth, 0})) return false;
      continue;
    }
    int sub = -1;
    int error = ENAMETOOLONG;
    if (depth < maxDepth) {
      sub = ::openat(folderFd, name.c_str(), kOpenFolder);
      error = sub < 0 ? errno : 0;
    }
    if (sub < 0) {
      if (!visit({FolderEntry::kFolderNotEntered, folderFd, name, itemPath, st, depth, error}))
        return false;
      continue;
    }
    const bool goOn = Walk(sub, itemPath, visit, depth + 1, maxDepth);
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

}  // namespace

int OpenFolderNoFollow(const std::string& path) { return ::open(path.c_str(), kOpenFolder); }

bool WalkFolder(int folderFd, const std::string& path, const FolderVisitor& visit, int maxDepth) {
  return Walk(folderFd, path, visit, 0, maxDepth);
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
  const auto fail = [&](const std::string& item, bool folder, int error) {
    if (onFailure) onFailure(item, folder, error);
  };
  RemoveTreeResult result = RemoveTreeResult::kMissing;
  struct stat st;
  if (::fstatat(parent, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // nothing there
  } else if (S_ISLNK(st.st_mode)) {
    // The link only, never its target.
    if (::unlinkat(parent, base.c_str(), 0) == 0) {
      result = RemoveTreeResult::kRemoved;
    } else {
      fail(path, false, errno);
      result = RemoveTreeResult::kIncomplete;
    }
  } else if (S_ISDIR(st.st_mode)) {
    const int top = ::openat(parent, base.c_str(), kOpenFolder);
    if (top < 0) {
      fail(path, true, errno);
      result = RemoveTreeResult::kIncomplete;
    } else {
      bool complete = true;
      WalkFolder(
          top, path,
          [&](const FolderEntry& e) {
            const bool folder = e.kind != FolderEntry::kItem;
            int error = e.error;
            if (e.kind != FolderEntry::kFolderNotEntered &&
                ::unlinkat(e.folderFd, e.name.c_str(), folder ? AT_REMOVEDIR : 0) == 0)
              return true;
            if (e.kind != FolderEntry::kFolderNotEntered) error = errno;
            fail(e.path, folder, error);  // a folder is reported too when its content stayed
            complete = false;
            return true;
          },
          maxDepth);
      ::close(top);
      if (complete && ::unlinkat(parent, base.c_str(), AT_REMOVEDIR) != 0) {
        fail(path, true, errno);
        complete = false;
      }
      result = complete ? RemoveTreeResult::kRemoved : RemoveTreeResult::kIncomplete;
    }
  }
  return result;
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

}  // namespace korvain::platform
