// The main program's side of the companion's hand-over while the service's
// queue of connections is full: it tries again for a place within its
// limit, and a closing program is not held up by it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "app/services/CompanionHandOver.h"
#include "platform/LocalSocket.h"
#include "platform/LocalUsers.h"

namespace korvain {
namespace {

using platform::LocalSocket;
using Result = wire::CompanionHandOverResult;
using Clock = std::chrono::steady_clock;

struct Fds {
  std::vector<int> fds;
  ~Fds() {
    for (const int fd : fds) ::close(fd);
  }
  int Add(int fd) {
    if (fd >= 0) fds.push_back(fd);
    return fd;
  }
};

TEST(CompanionHandOver, AFullQueueIsWaitedOutWithinTheLimitOnly) {
  test::TempRoot root;
  const std::string socket = root.path() + "/inbox";
  Fds fds;
  // A listener that accepts nothing yet, its queue full.
  const int listener = fds.Add(LocalSocket::Listen(socket, platform::LocalUsers::kNoGroup, 0));
  ASSERT_GE(listener, 0);
  const int queued = fds.Add(LocalSocket::Connect(socket, 1000));
  ASSERT_GE(queued, 0);
  ASSERT_LT(fds.Add(LocalSocket::Connect(socket, 50)), 0);
  ASSERT_EQ(errno, EAGAIN) << "the queue is full";
  const int build = fds.Add(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int signature = fds.Add(::open("/dev/null", O_RDONLY | O_CLOEXEC));

  const struct {
    const char* name;
    int limitMs;
    int stopAfterMs;  // the program closes then (-1: never)
    Result result;
  } cases[] = {
      {"the limit runs out", 600, -1, Result::kNoAnswer},
      {"the program closes", 60000, 300, Result::kStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    const auto stopping = [&] {
      return c.stopAfterMs >= 0 && Clock::now() - start >= std::chrono::milliseconds(c.stopAfterMs);
    };
    EXPECT_EQ(app::HandOverCompanionBuild(socket, build, signature, c.limitMs, stopping), c.result);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  }

  // A place comes free after more than one try: the build goes over.
  std::thread service([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const int first = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int next = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    char request[8];
    std::vector<int> passed;
    bool truncated = false;
    if (next >= 0 && LocalSocket::WaitReadable(next, 5000) &&
        LocalSocket::Receive(next, request, sizeof request, passed, 2, truncated) == 4 &&
        passed.size() == 2) {
      const uint8_t taken = static_cast<uint8_t>(Result::kTaken);
      LocalSocket::Send(next, &taken, 1, {});
    }
    for (const int fd : passed) ::close(fd);
    if (next >= 0) ::close(next);
    if (first >= 0) ::close(first);
  });
  EXPECT_EQ(app::HandOverCompanionBuild(socket, build, signature, 10000, {}), Result::kTaken);
  service.join();
}

}  // namespace
}  // namespace korvain
