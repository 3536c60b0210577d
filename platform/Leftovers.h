// What a job leaves behind when its process is killed, and its removal.
//
// A job's work item in a folder (a part file, a folder of its own) goes when
// the job ends, by the job's own clean-up.  A process that is killed runs no
// clean-up, so each such item carries its maker in its name: the next job
// that works in the folder removes the items of makers that are gone, and
// leaves those of jobs under way (its own process's, or another's) alone.
//
// The maker is a process id, and may be its start time too (an owner tag,
// "PID-START", Process::StartTime): with it, an id given to a later process
// does not keep a dead job's item.  A maker may also hold an exclusive flock
// on its item while its job runs; an item that someone holds so stays,
// whatever its name says (a maker that sees other process ids, in another
// process id namespace, is seen here as gone).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace korvain::platform {

// The maker of a work item, as its name carries it.
struct LeftoverOwner {
  int pid = 0;             // 0: not a work item
  uint64_t startTime = 0;  // 0: the name carries none
};

// This process's owner tag, "PID-START", for the names of its work items.
std::string OwnerTag();
// The owner tag that begins at `at` in `name` and ends at its end or at a
// '-'; a pid of 0 when there is none.
LeftoverOwner ParseOwnerTag(const std::string& name, size_t at = 0);
// Whether the maker is gone: no process of that id, a zombie, or one that
// started at another time than the name says.
bool OwnerGone(const LeftoverOwner& owner);

enum class LeftoverKind { kFile, kFolder };

// Removes from the folder open at `folderFd` (the caller keeps it) every
// entry of `kind` whose name `ownerOf` reads a maker from (a pid above 0)
// that is gone and that nobody holds a flock on: only regular files or
// folders (never a link, never followed), only the caller's own (its
// effective user's); a folder with everything in it, by descriptors
// (RemoveFolderTreeAt).  `mayGo` (when given) is asked last, with the
// entry open (and held) at `fd`: false keeps it.  The number of entries
// removed.
int RemoveLeftovers(int folderFd, LeftoverKind kind,
                    const std::function<LeftoverOwner(const std::string& name)>& ownerOf,
                    const std::function<bool(int fd, const std::string& name)>& mayGo = nullptr);

}  // namespace korvain::platform
