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
// unpack, the service's copy of a package handed to it, a package's
// removal) that RemoveLeftoverJobFoldersAt sweeps.
constexpr const char* kJobFolderPurposes[] = {"download", "unpack", "handover", "remove"};

// Makes a fresh folder of the caller only (0700) named
// ".<purpose>-<owner tag>-XXXXXX" (Leftovers.h: the tag names this
// process) in the folder open at `dirFd` and opens it (never through a
// link); the descriptor, with `name` set, or -1.  It is the caller's, a
// folder, and writable by nobody else (mode and ACL), as its descriptor
// shows, and held (an exclusive flock) while the descriptor is open: no
// sweep takes it from a job under way.
int MakePrivateFolderAt(int dirFd, const char* purpose, std::string& name);

// A change of a package folder is written down before it is made, in the
// job's own private folder: the file "intent" there names the folder it
// changes (a name in the folder that holds both), the identity (device and
// inode) of the folder the job is putting in place (an unpack's new
// folder) or taking away (a removal's), and the caller's own text (what it
// records).  A job that a kill ended leaves it behind; the next job reads
// it (RemoveLeftoverJobFoldersAt) and ends the change as the job would
// have, before anything of it goes.
struct InterruptedChange {
  std::string name;    // the folder changed
  std::string intent;  // the caller's text as written
  // The folder written down is at `name` (an unpack's new folder went into
  // place; a removal's folder is still there), not another one.
  bool inPlace = false;
  bool nameFree = false;  // nothing is at `name`
  // An unpack's new folder is still in the job's folder: the swap was not
  // made, or was undone.
  bool untouched = false;
};
// Ends an interrupted change as its job would have (the caller's record
// written to what is in place, a removal finished): true once the folder
// and its record agree, so that what the job left may go; false keeps it,
// and the next job tries again.
using SettleChange = std::function<bool(const InterruptedChange&)>;

// A change of the folder `name` in a folder the caller holds open, written
// down (as above) for as long as this lives: a job folder
// (".<purpose>-<owner tag>-XXXXXX") holding the intent, removed at the
// end, however the change ended.
class ChangeIntent {
 public:
  ChangeIntent() = default;
  ~ChangeIntent();
  ChangeIntent(const ChangeIntent&) = delete;
  ChangeIntent& operator=(const ChangeIntent&) = delete;
  // Writes it in the folder open at `dirFd` (kept open here until the end),
  // naming the folder now at `name` (none: no identity); false when it
  // could not be written (nothing of it is then left).
  bool Write(int dirFd, const char* purpose, const std::string& name, const std::string& text);

 private:
  int dirFd_ = -1;
  int fd_ = -1;
  std::string folder_;
};

// Removes from the folder open at `folderFd` (the caller keeps it) the
// private folders of kJobFolderPurposes (and ".unpack-...old", an old
// package folder on its way out) that processes now gone left there:
// killed while their job ran (RemoveLeftovers: only the caller's own
// folders, none held, no link followed).  One that holds an intent goes
// only once `settle` ended its change (never without one): it may hold the
// only copy of the folder its record names.  The settle runs with the
// folder locked against every swap into place (UnpackIntoFolder), one at a
// time.  The number removed.
int RemoveLeftoverJobFoldersAt(int folderFd, const SettleChange& settle = nullptr);

// The entry `name` of the folder open at `dirFd` is the folder open at `fd`
// (not a link), still the caller's and writable by nobody else.
bool StillOurFolderAt(int dirFd, const std::string& name, int fd);

// What an unpack does around the swap, from its caller.
struct UnpackSteps {
  // The caller's rule for the folder's name (a package's name); a name it
  // refuses (or none given), or one that is not a plain name not starting
  // with a dot, is refused.
  std::function<bool(const std::string& name)> nameAllowed;
  // Runs once the unpack succeeded, right before the last checks and the
  // swap (the package's program is ended there).
  std::function<void()> beforeSwap;
  // Records the package once the new folder is in place and before the old
  // one goes: when it fails, the old folder is put back and the new one
  // goes, as for any failure.
  std::function<bool()> record;
  // With `record`: what the intent written before the swap says besides
  // (what `record` records), for `settle` to finish it with; asked right
  // before it is written.
  std::function<std::string()> intent;
  // Ends the changes that killed jobs left in the parent (as
  // RemoveLeftoverJobFoldersAt).
  SettleChange settle;
};

// Unpacks `archive` into the folder `name` of `parent` (a name that
// `steps.nameAllowed` takes) with ExtractArchiveAt, within `limits`.
// `parent` passes NoLinkBelowRoot and MakeGuardedFolder (made when
// missing); it is opened and checked, the job folders killed processes left
// in it go (RemoveLeftoverJobFoldersAt, with `steps.settle`), and the
// archive is unpacked into the folder "package" of a fresh private folder
// (".unpack-<owner tag>-XXXXXX") made through its descriptor; 7-Zip runs in
// it by its own descriptor, which is checked again when 7-Zip ends.  Group
// and others' write permission is then taken from everything in it (by
// descriptors, no link followed), it is made readable by all (0755), the
// intent is written down (with `steps.record`: InterruptedChange), and it
// replaces the folder `name` as a whole, by names in the parent's
// descriptor (swapped in one step where the file system can, the old folder
// removed): when the folder at `parent`'s path is no longer that one, or
// the way to `name` now holds a link, nothing is put in place.  The last
// checks, the swap, the record and a swap back run with `parent` locked, as
// a settle does.  On any failure the private folder goes and the folder
// `name` is left as it was; should the old folder not go back, the new one
// stays and the old one is kept in the private folder (as "package", or
// "old" where the swap took two steps), never removed by this call.  When
// the guard refused the 7-Zip program, `refused` (when given) says where
// and why.
bool UnpackIntoFolder(const std::string& parent, const std::string& archive,
                      const std::string& name, const ExtractLimits& limits,
                      const UnpackSteps& steps, std::string* why = nullptr,
                      GuardRefusal* refused = nullptr);

}  // namespace korvain::platform
