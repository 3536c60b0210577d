#include "platform/ChildStart.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "platform/FileUtil.h"

extern char** environ;

namespace korvain::platform::detail {

namespace {

// Closes every descriptor from 3 up but `a` and `b` (each -1 or >= 3).
void CloseAllBut(int a, int b) {
  if (a > b) {
    const int t = a;
    a = b;
    b = t;
  }
  unsigned from = 3;
  for (const int keep : {a, b}) {
    if (keep < 3) continue;
    if (static_cast<unsigned>(keep) > from)
      ::syscall(SYS_close_range, from, static_cast<unsigned>(keep) - 1, 0u);
    from = static_cast<unsigned>(keep) + 1;
  }
  ::syscall(SYS_close_range, from, ~0u, 0u);
}

// Descriptor `target` (0 to 2) becomes /dev/null; 0 or an errno value.
int NullAt(int target) {
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) return errno;
  if (null == target) return 0;
  const int error = ::dup2(null, target) < 0 ? errno : 0;
  ::close(null);
  return error;
}

// The folder named by path that the child runs in.
const char* WorkDirOf(const ChildPlan& plan) {
  return plan.workDir && *plan.workDir ? plan.workDir : "/";
}

// The child's side, up to the exec; returns the errno value of the step
// that failed.  `parent` is the process that forked it.
int RunChild(const ChildPlan& plan, pid_t parent) {
  // First: a caller that dies from here on takes the child with it, and
  // one that died before (the child then has another parent) ends it here.
  if (plan.endWithParent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) return errno;
    if (::getppid() != parent) return ESRCH;
  }
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);
  if (plan.newSession && ::setsid() < 0) return errno;
  if (!plan.newSession && plan.newGroup && ::setpgid(0, 0) != 0) return errno;
  if ((plan.workDirFd >= 0 ? ::fchdir(plan.workDirFd) : ::chdir(WorkDirOf(plan))) != 0)
    return errno;
  if (plan.nullStdio) {
    // Output first: the pipe may sit on a low descriptor that 0 or 2 takes.
    if (plan.stdoutFd >= 0 &&
        (plan.stdoutFd == 1 ? ::fcntl(1, F_SETFD, 0) : ::dup2(plan.stdoutFd, 1)) < 0)
      return errno;
    const bool joined = plan.stdoutFd >= 0 && plan.stderrToStdout;
    if (joined && ::dup2(1, 2) < 0) return errno;
    for (const int fd : {0, 1, 2}) {
      if ((fd == 1 && plan.stdoutFd >= 0) || (fd == 2 && joined)) continue;
      if (const int error = NullAt(fd)) return error;
    }
  } else {
    // The caller's own, but none closed and none that the exec would close.
    for (const int fd : {0, 1, 2}) {
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0 && !(flags & FD_CLOEXEC)) continue;
      if (const int error = NullAt(fd)) return error;
    }
  }
  if (plan.maxFileBytes >= 0) {
    const rlimit fileLimit{static_cast<rlim_t>(plan.maxFileBytes),
                           static_cast<rlim_t>(plan.maxFileBytes)};
    const rlimit noCore{0, 0};
    if (::setrlimit(RLIMIT_FSIZE, &fileLimit) != 0 || ::setrlimit(RLIMIT_CORE, &noCore) != 0)
      return errno;
  }
  return 0;
}

// Whether posix_spawn can make the start: a program by path, with
// descriptors 0 to 2 of /dev/null or the output pipe, in a folder named by
// path, with no session, limit or tie to its caller.
bool PlainStart(const ChildPlan& plan) {
  return plan.programFd < 0 && plan.nullStdio && !plan.newSession && plan.workDirFd < 0 &&
         plan.maxFileBytes < 0 && !plan.endWithParent;
}

// The plain start by posix_spawn; 0 with `pid` set, or an errno value.
int SpawnPlain(const ChildPlan& plan, char* const* envp, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (const int error = posix_spawn_file_actions_init(&actions)) return error;
  if (const int error = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return error;
  }
  int error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!error)
    error = plan.stdoutFd >= 0
                ? posix_spawn_file_actions_adddup2(&actions, plan.stdoutFd, 1)
                : posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!error)
    error = plan.stdoutFd >= 0 && plan.stderrToStdout
                ? posix_spawn_file_actions_adddup2(&actions, plan.stdoutFd, 2)
                : posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!error) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!error) error = posix_spawn_file_actions_addchdir_np(&actions, WorkDirOf(plan));
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (!error) error = posix_spawnattr_setsigmask(&attr, &none);
  if (!error) error = posix_spawnattr_setsigdefault(&attr, &all);
  if (!error && plan.newGroup) {
    error = posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (!error) error = posix_spawnattr_setflags(&attr, flags);
  if (!error) error = ::posix_spawn(&pid, plan.path, &actions, &attr, plan.argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error) pid = -1;
  return error;
}

}  // namespace

int StartChild(const ChildPlan& plan, pid_t& pid) {
  pid = -1;
  if (!plan.argv || (plan.programFd < 0 && (!plan.path || plan.path[0] != '/')) ||
      (plan.programFd >= 0 && plan.programFd < 3))
    return EINVAL;
  char* const* envp = plan.envp ? plan.envp : environ;
  if (PlainStart(plan)) return SpawnPlain(plan, envp, pid);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  // Above 2, where the child's standard descriptors cannot take its place.
  report[0] = AboveStdio(report[0]);
  report[1] = AboveStdio(report[1]);
  if (report[0] < 0 || report[1] < 0) {
    const int error = errno;
    if (report[0] >= 0) ::close(report[0]);
    if (report[1] >= 0) ::close(report[1]);
    return error;
  }
  sigset_t all, none, old;
  sigfillset(&all);
  sigemptyset(&none);
  const pid_t parent = ::getpid();
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid = ::fork();
  if (pid == 0) {
    int error = RunChild(plan, parent);
    if (!error) {
      CloseAllBut(report[1], plan.programFd);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (plan.programFd >= 0) {
        ::syscall(SYS_execveat, plan.programFd, "", plan.argv, envp, AT_EMPTY_PATH);
      } else {
        ::execve(plan.path, plan.argv, envp);
      }
      error = errno;
    }
    if (!error) error = ECHILD;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  const int forkError = pid < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (forkError) {
    ::close(report[0]);
    pid = -1;
    return forkError;
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n != 0) {
    // The exec failed (or its report could not be read: the child is ended
    // then), and the child is reaped here.
    if (n < 0) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return n == static_cast<ssize_t>(sizeof error) && error ? error : ECHILD;
  }
  return 0;
}

}  // namespace korvain::platform::detail
