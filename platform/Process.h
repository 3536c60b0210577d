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

#include <string>
#include <vector>

namespace korvain::platform {

struct ProcessInfo {
  int pid = 0;
  std::string imageName;
};

// A program or file held open from the moment it passed the guard's check
// (Process::OpenTrustedProgram, OpenTrustedFile): what is started or loaded
// through it is that very file, whatever its path names afterwards.  The
// descriptor is close-on-exec and above 2.  Move-only; closes it when gone.
class CheckedFile {
 public:
  CheckedFile() = default;
  CheckedFile(int fd, std::string path, bool script);
  CheckedFile(CheckedFile&& other) noexcept;
  CheckedFile& operator=(CheckedFile&& other) noexcept;
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;
  ~CheckedFile();

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The resolved path it was checked at: argv[0] of a start, and for logs.
  const std::string& path() const { return path_; }
  // A name of this very file for a call that takes a path (dlopen):
  // "/proc/self/fd/N".
  std::string fdPath() const;
  // The file begins with "#!": its interpreter reads it through /dev/fd/N,
  // so a start keeps the descriptor open across the exec.
  bool script() const { return script_; }

 private:
  int fd_ = -1;
  std::string path_;
  bool script_ = false;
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
  // The same for a checked program, started through its descriptor
  // (execveat with AT_EMPTY_PATH; argv[0] is its checked path): the file
  // that passed the check is the one that runs, even when its path was
  // given to another file since.  Descriptors 0 to 2 are the caller's, with
  // /dev/null in the place of any that is closed.
  static int Spawn(const CheckedFile& program, const std::vector<std::string>& args,
                   const std::string& workDir = std::string());

  // Whether `path` may be started by a privileged program: an absolute path
  // to a regular executable file that belongs to root (or to the caller's
  // own user) and is writable by nobody else, in folders of which every one
  // up to "/" (on the path as written and on the resolved one) is equally
  // guarded.  A folder writable by others counts as guarded only with the
  // sticky bit set (as /tmp), where no other user can move or replace an
  // entry that is not theirs; one writable by its group only when that group
  // is root's.  Writable counts the POSIX access ACL as well as the mode: a
  // named user entry for anyone but root and the caller, or a named group
  // entry for any group but root's (or the owning group's entry, as the
  // mode's group bits), that grants write within the ACL's mask makes the
  // file or folder unguarded; an ACL that cannot be read counts as one that
  // grants it (on a file system that keeps no ACLs the mode alone counts).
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
  // The program or file that passes the check, opened as it is checked (the
  // descriptor's file is the one checked, and the resolved path still names
  // it when the check ends); invalid when it does not pass.  Start or load
  // through it, never by a path.
  static CheckedFile OpenTrustedProgram(const std::string& path);
  static CheckedFile OpenTrustedFile(const std::string& path);
  // Whether the file or folder open at `fd` is writable by nobody but root
  // and its owner as the check above counts it (mode and ACL), and is owned
  // by root or the caller; for a folder with the sticky bit, writable by
  // others counts as guarded.
  static bool IsGuardedDescriptor(int fd);
  // Loads a checked library through its descriptor (dlopen of its fdPath,
  // RTLD_NOW | RTLD_LOCAL); null when `file` is invalid, when it does not
  // load, or when a library kept loaded from before already holds that
  // descriptor name (the loader would hand out that one instead).
  static void* LoadCheckedLibrary(const CheckedFile& file);
  // The same check for a folder that a privileged program writes into: the
  // folder itself and every folder up to "/" (as written and resolved) are
  // guarded as above, so no other user can replace or move what it holds.
  static bool IsGuardedFolder(const std::string& path);

  // Whether the process still exists and is not a zombie.
  static bool Alive(int pid);
};

}  // namespace korvain::platform
