// Processes: listing by image name, starting and ending.
//
// The image name of a process is the last component of /proc/PID/exe (the
// program file; " (deleted)" dropped), else of its argv[0]; never the
// kernel's short "comm" name.  Programs start from an absolute path (or the
// descriptor of a checked program) with an argument vector, never through a
// shell or a search path.  Ending a process is SIGKILL.
//
// Two simulated PCs on one machine are two roots (KORVAIN_ROOT): a process
// belongs to the root named in its environment (the default root when it
// names none), and the look-ups here see only processes of the caller's own
// root, so one PC's service never ends another PC's programs.  A process whose
// environment the caller cannot read (another user's) belongs to none of the
// caller's roots.
//
// A look-up may also be limited to one user: a process belongs to a user when
// both its real and its effective user id are that user's, so a program of
// the same name run by anyone else neither counts as running nor is ended.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/PathGuard.h"

namespace korvain::platform {

struct ProcessInfo {
  int pid = 0;
  std::string imageName;
};

class Process {
 public:
  // Owner filter of the look-ups: any user's process counts.
  static constexpr uid_t kAnyUser = static_cast<uid_t>(-1);

  // Processes of this root, in ascending process id order.
  static std::vector<ProcessInfo> List();
  // Image name of one process (any root), empty when it cannot be read.
  static std::string ImageName(int pid);

  // First process whose image name equals `imageName` exactly; 0 when none.
  static int FindId(const std::string& imageName, uid_t owner = kAnyUser);
  // Some process has this image name, compared without regard to case.
  static bool IsRunning(const std::string& imageName, uid_t owner = kAnyUser);
  // Ends the first process whose image name equals `imageName` exactly;
  // true when one was ended.
  static bool KillFirst(const std::string& imageName, uid_t owner = kAnyUser);
  // Ends every process of that image name (case ignored); the number ended.
  static int KillAll(const std::string& imageName, uid_t owner = kAnyUser);
  // Whether both the real and the effective user id of the process are
  // `uid` (kAnyUser: whether the process exists).
  static bool OwnedBy(int pid, uid_t uid);
  // SIGKILL to one process.
  static bool Kill(int pid);
  // Ends the process `pid` only while it is `owner`'s (kAnyUser: anyone's)
  // and runs the program file open at `file`: /proc/PID/exe names
  // `path` (a resolved path, as the kernel spells it) and is that very file
  // (device and inode).  A program file deleted or replaced since it was
  // started is another file, and never passes.  The process is held by a
  // process descriptor from before the checks to the signal, so a process
  // that ended meanwhile, and one given its id since, is neither checked
  // nor ended.  Waits up to `waitMs` on that descriptor for it to be gone.
  // True when it was ended.
  static bool KillIfRunning(int pid, uid_t owner, const std::string& path, int file, int waitMs);

  // Starts `path` (absolute) with `args` after argv[0] (= path), in a new
  // session, with the caller's environment, in `workDir` ("/" when empty:
  // never the caller's current folder), and with no descriptor inherited
  // but 0 to 2: the caller's, with /dev/null in the place of any that is
  // closed.  Returns the process id, or -1 with errno set.  A thread of
  // this process waits for that one child and reaps it as soon as it ends
  // (no zombie stays while the caller runs, and no other child's status is
  // taken from the host).  The waiting thread runs this library's code: a
  // library that may be unloaded while its children still run must not
  // start them here.
  static int Spawn(const std::string& path, const std::vector<std::string>& args,
                   const std::string& workDir = std::string());
  // The same with `environment` ("NAME=value" entries) as the program's
  // whole environment, given to it at exec: the caller's own environment is
  // never changed to start a program with another (other threads may read
  // it meanwhile).
  static int Spawn(const std::string& path, const std::vector<std::string>& args,
                   const std::string& workDir, const std::vector<std::string>& environment);
  // The caller's environment with `name` set to `value` (in the place of
  // any entry of that name), for a start's `environment`.
  static std::vector<std::string> EnvironmentWith(const std::string& name,
                                                  const std::string& value);
  // The same for a checked program, started through its descriptor
  // (execveat with AT_EMPTY_PATH; argv[0] is its checked path): the file
  // that passed the check is the one that runs, even when its path was
  // given to another file since.  A checked script runs through its
  // checked interpreter with its own path as $0 (PathGuard.h); one whose
  // path no longer names it is not started (errno ESTALE).
  static int Spawn(const CheckedFile& program, const std::vector<std::string>& args,
                   const std::string& workDir = std::string());
  // Reaps `pid`, a child of this process that nothing else waits for, as
  // soon as it ends, in the background as Spawn reaps its children: for a
  // child that its holder lets go (HeldChild.h).
  static void ReapWhenEnded(int pid);
  // Waits up to `waitMs` for the process behind the process descriptor
  // `pidfd` to end (the descriptor turns readable); it is not reaped here.
  static void WaitEnded(int pidfd, int waitMs);

  // The guard of PathGuard.h for programs, loaded files and folders.  Each
  // refusal says where and why (CheckedFile::refusal).
  //
  // Whether `path` may be started by a privileged program: a regular file
  // with an execute bit, guarded, on a guarded path; a script only with its
  // interpreter.
  static bool IsTrustedProgram(const std::string& path);
  // The same for a file that is loaded rather than started (no execute bit).
  static bool IsTrustedFile(const std::string& path);
  // The resolved path (no link left in it) of a program or file that passes
  // the check above, else empty.  Start or load this path, never the one as
  // written.
  static std::string TrustedProgramPath(const std::string& path);
  static std::string TrustedFilePath(const std::string& path);
  // The program or file that passes the check, opened as it is checked;
  // invalid (with the refusal) when it does not pass.  Start or load
  // through it, never by a path.
  static CheckedFile OpenTrustedProgram(const std::string& path);
  static CheckedFile OpenTrustedFile(const std::string& path);
  // A folder that a privileged program writes into, opened as it is
  // checked: guarded, on a guarded path, so no other user can replace or
  // move what it holds.  Write into its descriptor, or below its resolved
  // path, never the path as written.
  static CheckedFile OpenGuardedFolder(const std::string& path);
  static bool IsGuardedFolder(const std::string& path);
  // Whether the file or folder open at `fd` is writable by nobody but root
  // and its owner as the check above counts it (mode and ACL), and is owned
  // by root or the caller; for a folder with the sticky bit, writable by
  // others counts as guarded.
  static bool IsGuardedDescriptor(int fd);
  // Loads a checked library by its resolved path (RTLD_NOW | RTLD_LOCAL)
  // and confirms that the object loaded is the file checked: the device and
  // inode of its mapping.  Before the load, the libraries it brings with it
  // pass the same guard (LibraryDependencies.h): every library its run path
  // finds ($ORIGIN, its own folder, or any other), recursively, and every
  // folder searched for them, which must be closed (no other user may add
  // an entry to it, sticky bit or not: not /tmp), as must its own folder;
  // the loader then maps those very files, as only root or the caller could
  // change them or their folders since, or add one before them.  A library
  // that needs one that does not pass, or lies in a folder that is not
  // closed, is refused, the reason naming the place; those found through
  // the system's default search are the system's.
  // A library already loaded by that name and still the same file is handed
  // out again (the loader counts it), one that is another file by now is
  // refused.  Null when `file` is invalid, a library it needs is refused,
  // it does not load, or is not the file loaded; `error` (when given) then
  // says why.
  static void* LoadCheckedLibrary(const CheckedFile& file, std::string* error = nullptr);

  // Whether the process still exists and is not a zombie.
  static bool Alive(int pid);
  // When the process started, in clock ticks after boot (/proc/PID/stat):
  // with its id, what tells it from a later process given the same id.  0
  // when there is no such process or it cannot be read.
  static uint64_t StartTime(int pid);
};

}  // namespace korvain::platform
