// Running an outside program to its end.
//
// The program starts from an absolute path, or from the descriptor of a
// program that passed the guard's check (Process::OpenTrustedProgram), with
// an argument vector (never a shell or a search path), in the folder its
// limits name, else "/" (never the caller's current folder), stdin from /dev/null,
// descriptors 0 to 2 always open and no other inherited, and is waited for
// here (it is not one of the
// children that Process::Spawn reaps in the background).  Its standard output
// can be captured, bounded in size.
//
// A run can be bounded: past its time-out, or as soon as the caller's stop
// question says so, the program (started in a process group of its own) and
// whatever it started in that group are ended with SIGKILL and reaped, and
// the result says why.  A program that must not be cut off halfway (one that
// writes a device's firmware) can be left to finish on its own when the
// caller stops: it is then no longer waited for here and is reaped in the
// background when it ends.  Without limits the call waits as long as the
// program runs.
//
// A run can tie the program to its caller (endWithCaller): it is killed when
// the caller dies, even by SIGKILL, where nothing of the caller's own can
// end it; started then by fork and exec as below, and refused (not started,
// ESRCH) when the caller died while it was being started.
//
// A run can also cap the size of every file the program (and what it
// starts) writes: the limit (RLIMIT_FSIZE, with RLIMIT_CORE 0) is set in the
// child before it runs the program (started then by fork and exec with the
// same descriptors, signals and group, as posix_spawn cannot set a limit),
// so not one byte goes past it; a write past it ends the program (SIGXFSZ)
// and the run reports no exit code.  A program that cannot be started
// (missing, not executable) is reported as not started in every form of
// start, with the reason (errno) when the start itself said it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace korvain::platform {

struct ProgramResult {
  bool started = false;    // false: the program could not be started
  int startError = 0;      // why not (an errno value) when the start said it; else 0
  int exitCode = -1;       // exit status; -1 when it did not exit normally
  bool timedOut = false;   // ended by the time-out
  bool stopped = false;    // ended because the caller asked to stop
  std::string output;      // captured standard output (when asked for)
  bool outputCut = false;  // the program wrote more than maxOutputBytes: `output` is its start only
};

struct RunLimits {
  int timeoutMs = -1;               // < 0: no time-out
  std::function<bool()> stop;       // asked every few tens of ms; true ends the run
  bool leaveRunningOnStop = false;  // a stop ends the wait, not the program
  int64_t maxFileBytes = -1;        // >= 0: no file written grows past this; < 0: no cap
  // >= 0: the program runs in the folder open here; else in "/", never in
  // the caller's current folder.
  int workDirFd = -1;
  bool errorsInOutput = false;  // captured output: standard error joins it (as 2>&1)
  // The program gets SIGKILL as soon as the thread that runs it, or the
  // caller's whole process, ends (however it ends: killed, too), so it never
  // runs on alone; not with leaveRunningOnStop.
  bool endWithCaller = false;
  bool bounded() const { return timeoutMs >= 0 || static_cast<bool>(stop); }
};

// Runs `path` with `args` after argv[0] and waits for it, within `limits`.
// With `captureOutput` its standard output (at most `maxOutputBytes`, the
// rest read and dropped, which `outputCut` tells) is returned; otherwise it
// goes to /dev/null.  A caller that checks the whole output must refuse a
// cut one.
// Standard error goes to /dev/null, or into the captured output when the
// limits ask for it (a program's reasons for a failure, in the order written).
ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         bool captureOutput = false, size_t maxOutputBytes = 4 * 1024 * 1024,
                         const RunLimits& limits = RunLimits());
// The same for a checked program, started through its descriptor (execveat
// with AT_EMPTY_PATH; argv[0] is its checked path): what runs is the file
// that passed the check, whatever its path names by then.  A checked script
// runs through its checked interpreter with its own path as $0
// (platform/PathGuard.h).  An invalid `program`, or a script whose path no
// longer names it, is not started.
ProgramResult RunProgram(const CheckedFile& program, const std::vector<std::string>& args,
                         bool captureOutput = false, size_t maxOutputBytes = 4 * 1024 * 1024,
                         const RunLimits& limits = RunLimits());

}  // namespace korvain::platform
