#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/NoSigpipe.h"
#include "support/ChildExit.h"

namespace {

// A write to a socket whose other end is closed: -1 with EPIPE (raising
// SIGPIPE in this thread unless something keeps it).
bool WriteToClosedSocket() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
  ::close(pair[1]);
  const ssize_t n = ::write(pair[0], "x", 1);
  const int error = errno;
  ::close(pair[0]);
  return n < 0 && error == EPIPE;
}

bool PipeBlocked() {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

bool PipePending() {
  sigset_t pending;
  ::sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

// Inside a guard the write just fails; afterwards nothing is pending and the
// thread's mask is as before, so a later unguarded write would end the
// process again (the guard hides nothing outside its scope).
TEST(NoSigpipe, GuardedWriteFailsInsteadOfEndingTheProcess) {
  EXPECT_EQ(korvain::test::ExitInChild([] {
              {
                const korvain::platform::NoSigpipeHere guard;
                if (!WriteToClosedSocket()) return false;
                {
                  const korvain::platform::NoSigpipeHere nested;
                  if (!WriteToClosedSocket()) return false;
                }
                if (!PipeBlocked()) return false;
              }
              return !PipeBlocked() && !PipePending();
            }),
            "exit 0");
  EXPECT_EQ(korvain::test::ExitInChild([] { return WriteToClosedSocket(); }),
            "killed by signal 13");
}

// A SIGPIPE blocked and pending before the guard is the host's: it stays
// pending and blocked.
TEST(NoSigpipe, SignalPendingBeforeIsLeftToTheHost) {
  EXPECT_EQ(korvain::test::ExitInChild([] {
              sigset_t pipe;
              sigemptyset(&pipe);
              sigaddset(&pipe, SIGPIPE);
              ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
              ::raise(SIGPIPE);
              {
                const korvain::platform::NoSigpipeHere guard;
                if (!WriteToClosedSocket()) return false;
              }
              return PipeBlocked() && PipePending();
            }),
            "exit 0");
}

}  // namespace
