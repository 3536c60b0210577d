// The guard of what a privileged program starts, loads or writes into: a
// path that no other local user can change, from "/" to its last part.
//
// A path is walked part by part from "/" with openat(O_PATH | O_NOFOLLOW):
// every folder on the way must be guarded (below), and a symbolic link met
// anywhere on the way (first, middle or last part) is followed only when it
// belongs to root or to the caller; its target is then walked the same way
// (".." goes to the folder above the one the walk is in, as the kernel
// resolves it; at most 40 links).  The result is the open file and its
// resolved path (no link left in it): what is started, loaded or written
// into from then on is that descriptor, or that path with its identity
// confirmed, never the path as written.  Once a path has passed, nobody but
// root and the caller can change anything on it.
//
// Guarded means: owned by root or the caller, and writable by nobody else.
// A folder writable by others counts as guarded only with the sticky bit set
// (as /tmp), where no other user can move or replace an entry that is not
// theirs; one writable by its group only when that group is root's.
// Writable counts the POSIX access ACL as well as the mode: a named user
// entry for anyone but root and the caller, or a named group entry for any
// group but root's (or the owning group's entry, as the mode's group bits),
// that grants write within the ACL's mask makes the file or folder
// unguarded; an ACL that cannot be read counts as one that grants it (on a
// file system that keeps no ACLs the mode alone counts).
//
// Closed (IsClosedFolderAt) is stricter, for a folder where a missing name
// matters as much as a present one (a folder the loader searches): guarded
// without the sticky bit's exception, so nobody but root and the caller may
// add an entry to it.  A sticky folder others may write (by its mode, its
// group's bits for any group but root's, or its ACL), as /tmp, is guarded
// but not closed.
//
// A program that begins with "#!" (a script) passes only when its
// interpreter passes as a program too (the first word of the line, an
// absolute path; the rest of the line is its one argument, as the kernel
// reads it).  "#!/usr/bin/env NAME" (or /bin/env) names its interpreter by
// a search: only a plain NAME without options is accepted, and it is looked
// for in the fixed folders /usr/bin and /bin only (never $PATH), the found
// program guarded as any other.  An interpreter that is itself a script is
// refused.  A script is started as the kernel would start it, but from the
// checked interpreter's descriptor: the interpreter as its line names it,
// the line's argument, the script's resolved path ($0, so it finds the
// files beside it), then the arguments; no descriptor of the caller's stays
// open in it.  Right before the start the resolved path is confirmed to
// still name the checked script (device and inode); from then until the
// interpreter opens it, only root or the caller could change it, since
// every folder on the way is guarded.  What the script itself runs by path
// is its own affair: a program is the sounder choice where there is one.
//
// Nothing here logs or throws; a refusal says where and why.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace korvain::platform {

// Why a path did not pass the guard.
enum class GuardReason {
  kNone,
  kNotAbsolute,          // not an absolute path
  kMissing,              // a part of it does not exist
  kUnreadable,           // a part of it cannot be opened or examined
  kForeignLink,          // a symbolic link that belongs to another user
  kTooManyLinks,         // more links than the walk follows
  kForeignOwner,         // it belongs to another user
  kOthersMayWrite,       // its mode lets other users write to it
  kAclLetsOthersWrite,   // its access ACL lets other users write to it
  kNotFolder,            // a folder was wanted (at its end or on the way)
  kNotRegularFile,       // a regular file was wanted
  kNotExecutable,        // a program was wanted
  kNoInterpreter,        // a script whose "#!" line names no usable interpreter
  kInterpreterIsScript,  // a script whose interpreter is a script too
  kChanged,              // it changed while it was checked, or before it was used
  kNotSharedLibrary,     // a shared library was wanted whose dynamic section can be read
  kUnfollowableSearch,   // a library search the check cannot follow (see LibraryDependencies.h)
  kTooManyLibraries,     // more libraries, or deeper, than the check follows
  kOthersMayAdd,         // a sticky folder that other users may still add entries to
};

// English text of a reason, for logs.
const char* GuardReasonText(GuardReason reason);

struct GuardRefusal {
  GuardReason reason = GuardReason::kNone;
  std::string place;            // the part of the path it concerns (as far as walked)
  std::string interpreterOf;    // set when it is a script's interpreter that was refused
  std::string neededBy;         // set when it is a library another library needs,
  bool searchedFolder = false;  // or a folder searched for that library's libraries
  std::string folderOf;         // set when it is the folder a library is loaded from by its path
  // "PLACE: REASON", and " (the interpreter of SCRIPT)", " (the folder of
  // LIBRARY)", " (needed by LIBRARY)" or " (searched for the libraries of
  // LIBRARY)" where it applies.
  std::string Describe() const;
};

// A program, file or folder held open from the moment it passed the guard:
// what is started or loaded through it is that very file, whatever its path
// names afterwards.  The descriptor is close-on-exec and above 2.  Invalid
// when the guard refused it; refusal() says why.  Move-only; closes what it
// holds when gone.
class CheckedFile {
 public:
  CheckedFile() = default;
  CheckedFile(int fd, std::string path);
  explicit CheckedFile(GuardRefusal refusal) : refusal_(std::move(refusal)) {}
  CheckedFile(CheckedFile&& other) noexcept;
  CheckedFile& operator=(CheckedFile&& other) noexcept;
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;
  ~CheckedFile();

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The resolved path it was checked at (no link in it): argv[0] of a
  // program's start, $0 of a script's, and for logs.
  const std::string& path() const { return path_; }
  const GuardRefusal& refusal() const { return refusal_; }

  // The file begins with "#!"; its checked interpreter runs it.
  bool script() const { return interpreter_ != nullptr; }
  // What a start executes (execveat with AT_EMPTY_PATH): this program's
  // descriptor, or a script's interpreter's.
  int execFd() const;
  // The argument vector of a start with `args`: this program's path then
  // `args`; for a script, the interpreter as its line names it, the line's
  // argument (when there is one), the script's path, then `args`.
  std::vector<std::string> execArgv(const std::vector<std::string>& args) const;
  // Whether a start may go ahead now: always for a program (its descriptor
  // is what runs); for a script, whether its path still names the checked
  // file (its interpreter opens it by that path).
  bool readyToStart() const;

  // A checked script with its checked interpreter (made by the guard).
  static CheckedFile Script(CheckedFile script, CheckedFile interpreter, std::string name,
                            std::string argument);

 private:
  int fd_ = -1;
  std::string path_;
  GuardRefusal refusal_;
  std::unique_ptr<CheckedFile> interpreter_;
  std::string interpreterName_;  // as the "#!" line names it: the interpreter's argv[0]
  std::string interpreterArg_;   // the line's argument, empty when none
};

enum class GuardKind { kFolder, kProgram, kFile };

// Walks `path` as above and opens what it names: a folder (read-only, or
// O_PATH where it may not be read), a program (a regular file with an
// execute bit; O_PATH where it may not be read) or a file (a regular file).
CheckedFile GuardPath(const std::string& path, GuardKind kind);

// Whether the file or folder open at `fd` is owned by root or the caller and
// writable by nobody else (mode and ACL); a folder with the sticky bit may
// be writable by others.  `why` (when given) gets the reason otherwise.
bool IsGuardedAt(int fd, GuardReason* why = nullptr);

// Whether the folder open at `fd` is closed (above): owned by root or the
// caller, and nobody else may add an entry to it, sticky bit or not.  `why`
// (when given) gets the reason otherwise: kOthersMayAdd for a sticky folder
// that others may write, the guard's own reason for any other.
bool IsClosedFolderAt(int fd, GuardReason* why = nullptr);

// Whether nobody but root and the owner of the file or folder open at `fd`
// may write to it (mode and access ACL), whoever its owner is; a sticky
// folder others may write does not pass.  `why` (when given) gets the
// reason otherwise.
bool OnlyOwnerMayWriteAt(int fd, GuardReason* why = nullptr);

}  // namespace korvain::platform
