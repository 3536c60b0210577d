// Starting a child program: the one start of every program this system runs
// (Process::Spawn, HeldChild and RunProgram start theirs here); not a public
// interface.  A plain start (a program by path, standard descriptors of
// /dev/null or an output pipe, no session) is made by posix_spawn; the
// others by fork and exec: from a descriptor of the checked program file
// (execveat with AT_EMPTY_PATH), in a folder given by descriptor, in a
// session of its own with the caller's descriptors, with a file-size limit,
// or tied to its caller.
//
// Every child runs in the folder its start names, "/" when it names none:
// never in the caller's current folder, whose files are not the program's
// to find (a program that opens a relative name, or a shell given one,
// would take the caller's file).  Every child gets the environment its
// start names at exec, else the caller's: the caller's own environment is
// never changed to give a child another.
//
// Between fork and exec the child makes async-signal-safe calls only; all
// signals stay blocked there until their handlers are back to the default.
// The child gets descriptors 0 to 2 open (what the plan asks, else the
// caller's, else /dev/null) and no other.  An exec that fails comes back
// through a close-on-exec pipe kept above descriptor 2.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvain::platform {
class CheckedFile;
}

namespace korvain::platform::detail {

struct ChildPlan {
  // The program: `programFd` (>= 3, close-on-exec; never a "#!" script, whose
  // checked interpreter is started instead) when >= 0, else `path`.
  const char* path = nullptr;
  int programFd = -1;
  char* const* argv = nullptr;

  // Standard descriptors: with `nullStdio`, 0 and 2 are /dev/null and 1 is
  // `stdoutFd` when >= 0, else /dev/null (2 is `stdoutFd` too with
  // `stderrToStdout`); without it the caller's 0 to 2 are inherited,
  // /dev/null taking the place of any that is closed.
  bool nullStdio = true;
  int stdoutFd = -1;
  bool stderrToStdout = false;

  bool newGroup = false;    // a process group of its own
  bool newSession = false;  // a session of its own
  // The child's folder: the one open at `workDirFd` when >= 0 (fchdir),
  // else `workDir` when not empty, else "/".
  const char* workDir = nullptr;
  int workDirFd = -1;
  // The child's environment ("NAME=value" entries, null-ended) when not
  // null, else the caller's (environ) as it is at the start.
  char* const* envp = nullptr;
  int64_t maxFileBytes = -1;  // >= 0: RLIMIT_FSIZE (and no core file)
  // The child gets SIGKILL when the thread that starts it ends (the whole
  // caller ending, however, included: PR_SET_PDEATHSIG); a caller already
  // gone before that was set fails the start (ESRCH).
  bool endWithParent = false;
};

// Starts the child; 0 with `pid` set, or an errno value (the child, when
// one was made, is reaped then).
int StartChild(const ChildPlan& plan, pid_t& pid);

// Starts the checked `program` (a script through its checked interpreter)
// with `args` after its argv[0], in a session of its own and in `workDir`
// ("/" when empty), with the caller's descriptors 0 to 2: as StartChild
// answers.
// The child is the caller's to reap (Process.cpp; Process::Spawn and
// HeldChild start their checked programs through it).
int StartChecked(const CheckedFile& program, const std::vector<std::string>& args,
                 const std::string& workDir, pid_t& pid);

}  // namespace korvain::platform::detail
