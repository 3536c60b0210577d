// ExitInChild runs a call in a forked child whose SIGPIPE is at its default
// action (unblocked), so a SIGPIPE the call lets through ends the child --
// reported as "killed by signal 13" -- and not the test program.  Fork only
// while no other thread of the test holds a lock the call needs, nor is
// starting (a new thread allocates; the sanitized builds' allocator lock
// stays held in the child).
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace korvain::test {

// ThreadSanitizer cannot run a child forked from a process that has threads
// once the child starts threads of its own (it ends the child): a test whose
// call starts threads (a name lookup's worker) is run by the other
// builds only.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kChildMayStartThreads = false;
#else
inline constexpr bool kChildMayStartThreads = true;
#endif

// Runs `call` in a forked child with SIGPIPE at its default action; "exit N"
// with N = 0 when `call` returned true, 1 when false, or "killed by signal
// N", or "still running" when it took more than `timeoutMs` (then killed).
inline std::string ExitInChild(const std::function<bool()>& call, int timeoutMs = 30000) {
  const pid_t pid = ::fork();
  if (pid < 0) return "no child";
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    bool result = false;
    try {
      result = call();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(result ? 0 : 1);
  }
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return "still running";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

}  // namespace korvain::test
