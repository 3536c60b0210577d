// Processes: listing by image name, starting and ending.
//
// The image name of a process is the last component of /proc/PID/exe (the
// program file; " (deleted)" dropped), else of its argv[0]; never the
// kernel's short "comm" name.  Programs start with posix_spawn from an
// absolute path with an argument vector, never through a shell or a search
// path.  Ending a process is SIGKILL.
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

#include <string>
#include <vector>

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

  // Starts `path` (absolute) with `args` after argv[0] (= path), in a new
  // session, with the caller's environment, in `workDir` when not empty, and
  // with no descriptor inherited but 0 to 2.  Returns the process id, or -1
  // with errno set.  A thread of this process waits for that one child and
  // reaps it as soon as it ends (no zombie stays while the caller runs, and
  // no other child's status is taken from the host).  The waiting thread
  // runs this library's code: a library that may be unloaded while its
  // children still run must not start them here.
  static int Spawn(const std::string& path, const std::vector<std::string>& args,
                   const std::string& workDir = std::string());

  // Whether `path` may be started by a privileged program: an absolute path
  // to a regular executable file that belongs to root (or to the caller's
  // own user) and is writable by nobody else, in folders of which every one
  // up to "/" (on the path as written and on the resolved one) is equally
  // guarded.  A folder writable by others counts as guarded only with the
  // sticky bit set (as /tmp), where no other user can move or replace an
  // entry that is not theirs; one writable by its group only when that group
  // is root's.  So the path cannot change between the check and the start.
  static bool IsTrustedProgram(const std::string& path);
  // The same for a file that is loaded rather than started (no execute bit).
  // Both also refuse a symbolic link as the last component unless it is the
  // caller's or root's.
  static bool IsTrustedFile(const std::string& path);
  // The resolved path (no link left in it) of a program or file that passes
  // the check above, else empty.  Start or load this path, never the one as
  // written: a link on the written path cannot then be re-pointed between
  // the check and the use.
  static std::string TrustedProgramPath(const std::string& path);
  static std::string TrustedFilePath(const std::string& path);
  // The same check for a folder that a privileged program writes into: the
  // folder itself and every folder up to "/" (as written and resolved) are
  // guarded as above, so no other user can replace or move what it holds.
  static bool IsGuardedFolder(const std::string& path);

  // Whether the process still exists and is not a zombie.
  static bool Alive(int pid);
};

}  // namespace korvain::platform
