#include "platform/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/ChildStart.h"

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

// Reaps a program that was left running, whenever it ends.
void ReapLater(pid_t pid) {
  try {
    std::thread([pid] { Reap(pid); }).detach();
  } catch (...) {
    // No thread: it stays a zombie until this process ends.
  }
}

// Runs the program given by `path`, or by `program` when that is valid.
ProgramResult Run(const std::string& path, const CheckedFile* program,
                  const std::vector<std::string>& args, bool captureOutput, size_t maxOutputBytes,
                  const RunLimits& limits) {
  ProgramResult result;
  if (program ? !program->readyToStart() : (path.empty() || path[0] != '/')) {
    result.startError = EINVAL;
    return result;
  }
  std::vector<std::string> all;
  if (program) {
    all = program->execArgv(args);
  } else {
    all.push_back(path);
    all.insert(all.end(), args.begin(), args.end());
  }

  int pipeFds[2] = {-1, -1};
  if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.startError = errno;
    return result;
  }
  const bool errorsInOutput = captureOutput && limits.errorsInOutput;

  std::vector<char*> argv;
  for (const auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const bool endWithCaller = limits.endWithCaller && !limits.leaveRunningOnStop;
  detail::ChildPlan plan;
  plan.path = path.c_str();
  if (program) plan.programFd = program->execFd();
  plan.argv = argv.data();
  plan.stdoutFd = captureOutput ? pipeFds[1] : -1;
  plan.stderrToStdout = errorsInOutput;
  plan.newGroup = limits.bounded();
  plan.workDirFd = limits.workDirFd;
  plan.maxFileBytes = limits.maxFileBytes;
  plan.endWithParent = endWithCaller;
  const int rc = detail::StartChild(plan, pid);
  if (captureOutput) ::close(pipeFds[1]);
  if (rc != 0) {
    if (captureOutput) ::close(pipeFds[0]);
    result.startError = rc;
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

}  // namespace

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         bool captureOutput, size_t maxOutputBytes, const RunLimits& limits) {
  return Run(path, nullptr, args, captureOutput, maxOutputBytes, limits);
}

ProgramResult RunProgram(const CheckedFile& program, const std::vector<std::string>& args,
                         bool captureOutput, size_t maxOutputBytes, const RunLimits& limits) {
  return Run(std::string(), &program, args, captureOutput, maxOutputBytes, limits);
}

}  // namespace korvain::platform
