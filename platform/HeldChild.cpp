/*
 * Starts a checked program and keeps it as this process's unreaped child behind a pidfd. Start
 * records the program file's device and inode, starts it through detail::StartChecked, then opens
 * the pidfd. Running and End reap through that pidfd, and Release passes the pid to background
 * reaping. Whether a child is held rests on the pidfd alone.
 */
#include "platform/HeldChild.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/ChildStart.h"
#include "platform/Process.h"

namespace korvain::platform {

HeldChild::HeldChild(HeldChild&& other) noexcept { *this = std::move(other); }

HeldChild& HeldChild::operator=(HeldChild&& other) noexcept {
  if (this == &other) return *this;
  // Hand any child already held here to background reaping before its fields are overwritten.
  Release();
  // The exchanges leave `other` not held (pidfd -1), so its destructor does nothing.
  pid_ = std::exchange(other.pid_, 0);
  pidfd_ = std::exchange(other.pidfd_, -1);
  dev_ = std::exchange(other.dev_, 0);
  ino_ = std::exchange(other.ino_, 0);
  return *this;
}

HeldChild HeldChild::Start(const CheckedFile& program, const std::vector<std::string>& args,
                           const std::string& workDir) {
  HeldChild child;
  struct stat st {};
  // The identity is read from the checked descriptor before the start, so StartedFrom compares
  // against the file the program actually came from.
  if (!program.valid() || ::fstat(program.fd(), &st) != 0) {
    errno = EBADF;
    return child;
  }
  pid_t pid = -1;
  if (const int error = detail::StartChecked(program, args, workDir, pid)) {
    errno = error;
    return child;
  }
  // Not reaped yet, so the id is still this child's (a pidfd is close-on-exec).
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // Without a pidfd the child is killed and reaped here (waitpid retried on EINTR), and errno is
  // set back to the pidfd_open failure.
  if (pidfd < 0) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = error;
    return child;
  }
  child.pid_ = pid;
  child.pidfd_ = pidfd;
  child.dev_ = st.st_dev;
  child.ino_ = st.st_ino;
  return child;
}

bool HeldChild::Running() {
  if (!held()) return false;
  siginfo_t info{};
  // si_pid stays 0 while the child runs; otherwise this call has just reaped it.
  if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) == 0 &&
      info.si_pid == 0)
    return true;
  // Ended, and reaped just now.
  ::close(pidfd_);
  pidfd_ = -1;
  return false;
}

bool HeldChild::StartedFrom(const std::string& path) const {
  struct stat st {};
  return held() && ::stat(path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

bool HeldChild::End(int waitMs) {
  if (!Running()) return false;
  const bool signalled = ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0;
  Process::WaitEnded(pidfd_, waitMs);
  // A child that ended during the wait is reaped by this Running call; one still running is let
  // go.
  if (Running()) Release();  // reaped in the background once it ends
  return signalled;
}

void HeldChild::Release() {
  if (!held()) return;
  // pid_ keeps its value, but pid() returns 0 once the pidfd is closed.
  Process::ReapWhenEnded(pid_);
  ::close(pidfd_);
  pidfd_ = -1;
}

}  // namespace korvain::platform
