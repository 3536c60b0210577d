// Package folders below a shared folder of the root (such as the data folder
// of the vehicle-driver packages), which privileged programs load and start
// code from: what is unpacked there is unpacked into a private folder first
// and put in place whole, and nothing is written through a path another
// user could change.
//
// A folder counts only when it lies below the root with no link on the way
// from the root to it (NoLinkBelowRoot), and it and every folder above it up
// to "/" is guarded (PathGuard.h: owned by root or the caller, writable by
// nobody else).  Work inside it goes through descriptors: a private folder
// (".<purpose>-<owner tag>-XXXXXX", 0700, the caller's) is made and opened through the
// folder's descriptor, and every step is checked again against the
// descriptors before it acts (the folder at the path is still the one
// opened, the private folder still at its name and still the caller's).
//
// Nothing here logs or throws; a failure says why in `why`.
#pragma once

#include <functional>
#include <string>

#include "platform/PathGuard.h"
#include "platform/SevenZip.h"

namespace korvain::platform {

// `path` (below the root) when every folder on the way from the root to it
// is a real folder or does not exist yet; empty otherwise.
std::string NoLinkBelowRoot(const std::string& path);

// Whether `path` (or, while it is missing, the nearest folder above it that
// exists) and every folder above it up to "/" is guarded.  `refusal` (when
// given) says where and why not.
bool FolderOrParentGuarded(const std::string& path, GuardRefusal* refusal = nullptr);

// `path` (with no link below the root), made when missing (writable by its
// owner only, parents included) and checked again as it is then; empty
// when it is refused, cannot be made, or is not guarded.
std::string MakeGuardedFolder(const std::string& path, std::string* why = nullptr);

// The folder open at `fd` is the one at `path` (no link), and that one is
// guarded.
bool StillTheFolderAt(int fd, const std::string& path);

// The purposes of the private folders below (a package's download, its
// unpack, the service's copy of a package handed to it) that
// RemoveLeftoverJobFoldersAt sweeps.
constexpr const char* kJobFolderPurposes[] = {"download", "unpack", "handover"};

// Makes a fresh folder of the caller only (0700) named
// ".<purpose>-<owner tag>-XXXXXX" (Leftovers.h: the tag names this
// process) in the folder open at `dirFd` and opens it (never through a
// link); the descriptor, with `name` set, or -1.  It is the caller's, a
// folder, and writable by nobody else (mode and ACL), as its descriptor
// shows, and held (an exclusive flock) while the descriptor is open: no
// sweep takes it from a job under way.
int MakePrivateFolderAt(int dirFd, const char* purpose, std::string& name);

// Removes from the folder open at `folderFd` (the caller keeps it) the
// private folders of kJobFolderPurposes (and ".unpack-...old", an old
// package folder on its way out) that processes now gone left there:
// killed while their job ran (RemoveLeftovers: only the caller's own
// folders, none held, no link followed).  The number removed.
int RemoveLeftoverJobFoldersAt(int folderFd);

// The entry `name` of the folder open at `dirFd` is the folder open at `fd`
// (not a link), still the caller's and writable by nobody else.
bool StillOurFolderAt(int dirFd, const std::string& name, int fd);

// Unpacks `archive` into the folder `name` of `parent` (a package's name:
// wire::IsDriverPackageName, else refused) with ExtractArchiveAt, within
// `limits`.  `parent` passes NoLinkBelowRoot
// and MakeGuardedFolder (made when missing); it is opened and checked, the
// job folders killed processes left in it go (RemoveLeftoverJobFoldersAt),
// and the archive is unpacked into a fresh private folder
// (".unpack-<owner tag>-XXXXXX") made through its descriptor; 7-Zip runs in
// it by its own descriptor, which is checked again when 7-Zip ends.  Group and others'
// write permission is then taken from everything in it (by descriptors, no
// link followed), it is made readable by all (0755), and it replaces the
// folder `name` as a whole, by names in the parent's descriptor (swapped in
// one step where the file system can, the old folder removed): when the
// folder at `parent`'s path is no longer that one, or the way to `name` now
// holds a link, nothing is put in place.  `beforeSwap` (when given) runs
// once the unpack succeeded, right before those last checks and the swap
// (the package's program is ended there).  `record` (when given) runs once
// the new folder is in place and before the old one goes: when it fails,
// the old folder is put back and the new one goes, as for any failure.  On
// any failure the private folder goes and the folder `name` is left as it
// was; should the old folder not go back, the new one stays and the old one
// is kept where the swap left it (the private folder's name, or that name
// followed by ".old"), never removed by this call.  When the guard refused
// the 7-Zip program, `refused` (when given) says where and why.
bool UnpackIntoFolder(const std::string& parent, const std::string& archive,
                      const std::string& name, const ExtractLimits& limits,
                      std::string* why = nullptr, GuardRefusal* refused = nullptr,
                      const std::function<bool()>& record = nullptr,
                      const std::function<void()>& beforeSwap = nullptr);

}  // namespace korvain::platform
