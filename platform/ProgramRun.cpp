#include "platform/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace korvain::platform {

namespace {

// How often a bounded run looks at the stop question.
constexpr int kSliceMs = 50;

using Clock = std::chrono::steady_clock;

void ReadInto(int fd, std::string& output, size_t maxBytes, bool& open, bool& cut) {
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof(buf));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    open = false;
    return;
  }
  const size_t room = maxBytes - output.size();
  if (static_cast<size_t>(n) > room) cut = true;
  output.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
}

void ReadAll(int fd, std::string& output, size_t maxBytes, bool& cut) {
  for (bool open = true; open;) ReadInto(fd, output, maxBytes, open, cut);
}

int Reap(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the child has ended, leaving it unreaped (so its process group
// cannot be taken over by another process meanwhile).
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Waits for the child within the limits, reading its output meanwhile.
// Returns with the child ended (not reaped) or the limits reached.
void WaitBounded(pid_t pid, int outFd, const RunLimits& limits, size_t maxOutputBytes,
                 ProgramResult& result) {
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.timeoutMs);
  bool outOpen = outFd >= 0;
  bool ended = false;
  for (;;) {
    if (limits.stop && limits.stop()) {
      result.stopped = true;
      break;
    }
    int waitMs = kSliceMs;
    if (limits.timeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        result.timedOut = true;
        break;
      }
      if (left < waitMs) waitMs = static_cast<int>(left);
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (outOpen) fds[n++] = {outFd, POLLIN, 0};
    const nfds_t pidSlot = n;
    if (!ended && pidFd >= 0) fds[n++] = {pidFd, POLLIN, 0};
    // Without a pid descriptor the child is looked at every 20 ms.
    if (!ended && pidFd < 0 && waitMs > 20) waitMs = 20;
    const int ready = n > 0 ? ::poll(fds, n, waitMs) : (::usleep(waitMs * 1000), 0);
    if (ready < 0 && errno != EINTR) break;
    if (outOpen && ready > 0 && fds[0].revents)
      ReadInto(outFd, result.output, maxOutputBytes, outOpen, result.outputCut);
    if (!ended)
      ended = pidFd >= 0 ? (ready > 0 && pidSlot < n && fds[pidSlot].revents != 0) : HasEnded(pid);
    // Output may still come from what the program left running.
    if (ended && !outOpen) break;
  }
  if (pidFd >= 0) ::close(pidFd);
  if (result.timedOut || (result.stopped && !limits.leaveRunningOnStop)) {
    // The program's group: the program and what it started, ended together.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
}

// Starts the program as posix_spawn would with the actions of RunProgram,
// with RLIMIT_FSIZE at `maxFileBytes` (and no core file) set in the child
// before the program runs, which posix_spawn cannot do.  Between fork and
// exec the child makes async-signal-safe calls only; all signals stay
// blocked there until their handlers are back to the default.  An exec
// that fails comes back through a close-on-exec pipe.  Returns 0 or an
// errno value.
int ForkWithFileLimit(const std::string& path, char* const argv[], int stdoutFd, bool newGroup,
                      int64_t maxFileBytes, pid_t& pid) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const rlimit fileLimit{static_cast<rlim_t>(maxFileBytes), static_cast<rlim_t>(maxFileBytes)};
  const rlimit noCore{0, 0};
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigset_t all, none, old;
  sigfillset(&all);
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid = ::fork();
  if (pid == 0) {
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);
    int error = 0;
    if (newGroup && ::setpgid(0, 0) != 0) error = errno;
    // Output first: the pipe may sit on a low descriptor that 0 or 2 takes.
    if (!error && stdoutFd >= 0 &&
        (stdoutFd == 1 ? ::fcntl(1, F_SETFD, 0) : ::dup2(stdoutFd, 1)) < 0)
      error = errno;
    const int null = error ? -1 : ::open("/dev/null", O_RDWR);
    if (!error && null < 0) error = errno;
    if (!error &&
        (::dup2(null, 0) < 0 || (stdoutFd < 0 && ::dup2(null, 1) < 0) || ::dup2(null, 2) < 0))
      error = errno;
    if (!error &&
        (::setrlimit(RLIMIT_FSIZE, &fileLimit) != 0 || ::setrlimit(RLIMIT_CORE, &noCore) != 0))
      error = errno;
    if (!error) {
      // Every descriptor but 0 to 2 and the report pipe (closed by exec).
      const unsigned keep = static_cast<unsigned>(report[1]);
      if (keep > 3) ::syscall(SYS_close_range, 3u, keep - 1, 0u);
      ::syscall(SYS_close_range, keep + 1, ~0u, 0u);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(path.c_str(), argv, environ);
      error = errno;
    }
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  const int forkError = pid < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (forkError) {
    ::close(report[0]);
    return forkError;
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    Reap(pid);
    return error ? error : ECHILD;
  }
  return 0;
}

// Reaps a program that was left running, whenever it ends.
void ReapLater(pid_t pid) {
  try {
    std::thread([pid] { Reap(pid); }).detach();
  } catch (...) {
    // No thread: it stays a zombie until this process ends.
  }
}

}  // namespace

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         bool captureOutput, size_t maxOutputBytes, const RunLimits& limits) {
  ProgramResult result;
  if (path.empty() || path[0] != '/') return result;

  int pipeFds[2] = {-1, -1};
  if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return result;

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (captureOutput)
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (limits.bounded()) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  const int rc = limits.maxFileBytes >= 0
                     ? ForkWithFileLimit(path, argv.data(), captureOutput ? pipeFds[1] : -1,
                                         limits.bounded(), limits.maxFileBytes, pid)
                     : ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (captureOutput) ::close(pipeFds[1]);
  if (rc != 0) {
    if (captureOutput) ::close(pipeFds[0]);
    return result;
  }
  result.started = true;

  if (limits.bounded()) {
    WaitBounded(pid, captureOutput ? pipeFds[0] : -1, limits, maxOutputBytes, result);
  } else if (captureOutput) {
    ReadAll(pipeFds[0], result.output, maxOutputBytes, result.outputCut);
  }
  if (captureOutput) ::close(pipeFds[0]);
  if (result.stopped && limits.leaveRunningOnStop) {
    ReapLater(pid);
    return result;
  }
  result.exitCode = Reap(pid);
  if (result.timedOut || result.stopped) result.exitCode = -1;
  return result;
}

}  // namespace korvain::platform
