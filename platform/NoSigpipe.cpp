/*
 * Blocks SIGPIPE in the calling thread for a guard's lifetime, then takes off a SIGPIPE raised
 * meanwhile and restores the mask, keeping errno unchanged across both steps.
 */
#include "platform/NoSigpipe.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace korvain::platform {

namespace {

sigset_t PipeSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

NoSigpipeHere::NoSigpipeHere() {
  const int savedErrno = errno;
  sigset_t pending;
  sigemptyset(&pending);
  pendingBefore_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  const sigset_t pipe = PipeSet();
  sigset_t old;
  sigemptyset(&old);
  if (::pthread_sigmask(SIG_BLOCK, &pipe, &old) == 0) {
    active_ = true;
    // Set only when this guard added the block, so a nested guard leaves unblocking to the outer
    // one.
    blocked_ = sigismember(&old, SIGPIPE) != 1;
  }
  errno = savedErrno;
}

NoSigpipeHere::~NoSigpipeHere() {
  if (!active_) return;
  const int savedErrno = errno;
  const sigset_t pipe = PipeSet();
  if (!pendingBefore_) {
    const timespec zero{0, 0};
    // The zero time-out takes one pending SIGPIPE without waiting; only EINTR retries.
    while (::sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  if (blocked_) ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  errno = savedErrno;
}

void IgnoreSigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace korvain::platform
