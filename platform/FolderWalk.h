// Walking and removing folder trees through descriptors.
//
// Every step goes from an open folder to a name in it: fstatat without
// following (AT_SYMLINK_NOFOLLOW), openat with O_DIRECTORY|O_NOFOLLOW,
// unlinkat.  So a symbolic link below the start is an entry like a file:
// never followed, never entered, its target never read, changed or removed,
// even when a folder is swapped for a link while the walk runs (the open
// then fails and the entry is reported as not entered).  Only the start
// path is resolved by name: its parent components as usual, its last
// component never through a link.
//
// A walk stays on the file system of the folder it starts in: an entry that
// is the root of a mount (its device differs from its folder's, or statx
// marks it a mount's root: another file system mounted there, or a folder
// or file of the same one bound there) is never entered, and a removal
// keeps it with what it holds, reporting it (EXDEV).
//
// A privileged program removes what a path names only through the guard
// (RemoveCheckedFolderTree): then the start is resolved by the guard's walk
// too, never by name.
//
// Nothing here logs or throws; failures are results.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/PathGuard.h"

namespace korvain::platform {

// One entry met by WalkFolder.
struct FolderEntry {
  enum Kind {
    kItem,              // anything but a folder: a file, a link, a device, ...
    kFolderDone,        // a subfolder whose entries were all visited (it is closed now)
    kFolderNotEntered,  // a subfolder that could not be opened as one, or lies too deep
  };
  Kind kind;
  int folderFd;             // the open folder holding the entry (open while the visit lasts)
  const std::string& name;  // its name in that folder
  const std::string& path;  // the start path, "/" and the names down to it (for messages)
  const struct stat& st;    // as fstatat saw it, not following a link
  int depth;                // 0 for the start folder's own entries
  int error;                // kFolderNotEntered: errno of the open (ELOOP: a link took its
                            // place; ENAMETOOLONG: deeper than the walk goes; EXDEV: the root
                            // of a mount); kItem: EXDEV for the root of a mount; else 0
};

// Returns false to stop the walk.
using FolderVisitor = std::function<bool(const FolderEntry&)>;

// Opens a folder for walking (O_RDONLY|O_DIRECTORY|O_NOFOLLOW|O_CLOEXEC):
// -1 with errno when `path` is missing, not a folder, or a link.
int OpenFolderNoFollow(const std::string& path);

// The names in the folder open at `folderFd` (without "." and ".."), read
// whole through a description of their own, so the caller's descriptor keeps
// its offset; none when it cannot be read.
std::vector<std::string> FolderNames(int folderFd);

// Walks the folder open at `folderFd` (the caller keeps and closes it),
// depth first.  The names of each folder are read whole before any is
// visited, so the visitor may remove what it is given.  A subfolder whose
// entry lies at depth `maxDepth` or deeper is not entered.  `path` names the
// folder in the entries' paths.  False when the visitor stopped the walk.
bool WalkFolder(int folderFd, const std::string& path, const FolderVisitor& visit,
                int maxDepth = 32);

enum class RemoveTreeResult {
  kRemoved,     // all of it is gone (or the link that stood at the path)
  kMissing,     // nothing at the path, or something that is neither folder nor link
  kIncomplete,  // some entries stayed; each was reported
  kRefused,     // the guard refused the folder or the one above it: nothing removed
};

// Removes the folder at `path` with everything in it.  Each entry that
// cannot be removed (or a subfolder that cannot be entered) is passed to
// `onFailure` with its path, whether it is a folder, and the errno; the walk
// goes on with the rest, and a folder that still holds anything stays.  A
// link at `path` loses only the link.  The root of a mount below the folder
// (or the folder itself when it is one) stays whole, reported with EXDEV:
// nothing on another file system, or bound in from elsewhere, is removed.
// At most `maxDepth` levels are open at once: a folder deeper than that is
// moved (renameat2 through the descriptors, RENAME_NOREPLACE) into the
// folder being removed under a fresh name ".removing-PID-N" and removed
// from there, so a tree of any depth goes whole; what stays of it is
// reported by the path it had, and the folder it stays in by its fresh
// name (ENOTEMPTY).
// Permissions are never changed: removing a name needs only its folder's
// write permission (moving a folder up also needs the folder's own, which
// root has).
RemoveTreeResult RemoveFolderTree(
    const std::string& path,
    const std::function<void(const std::string& item, bool folder, int error)>& onFailure = nullptr,
    int maxDepth = 128);

// The same for the entry `name` of the folder open at `parentFd` (the
// caller keeps and closes it); `path` names the entry in what `onFailure`
// is given.
RemoveTreeResult RemoveFolderTreeAt(
    int parentFd, const std::string& name, const std::string& path,
    const std::function<void(const std::string& item, bool folder, int error)>& onFailure = nullptr,
    int maxDepth = 128);

// The same for a folder that passed the guard (PathGuard.h, GuardKind::
// kFolder: walked from "/", a link followed only when root's or the
// caller's, every folder on the way and the folder itself writable by
// nobody else).  The folder above its resolved path passes the guard too
// and is opened so; the folder's name there must still hold the very folder
// checked (device and inode); then it goes by that name in that
// descriptor, its content below its own descriptor, no link followed, as
// RemoveFolderTreeAt.  Otherwise kRefused, with `refusal` (when given)
// telling where and why, and nothing is removed.
RemoveTreeResult RemoveCheckedFolderTree(
    const CheckedFile& folder, GuardRefusal* refusal = nullptr,
    const std::function<void(const std::string& item, bool folder, int error)>& onFailure = nullptr,
    int maxDepth = 128);

}  // namespace korvain::platform
