#include "app/services/CompanionHandOver.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/LocalSocket.h"
#include "platform/RootPath.h"

namespace korvain::app {

namespace {

using platform::LocalSocket;
using Result = wire::CompanionHandOverResult;
using Clock = std::chrono::steady_clock;

constexpr int kConnectSliceMs = 250;  // one try for a place in the listener's queue
constexpr int kSliceMs = 50;

// The service's answer: one byte it may send.
bool IsAnswer(uint8_t byte) { return byte <= static_cast<uint8_t>(Result::kTooManyConnections); }

int MsLeft(Clock::time_point end) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
}

}  // namespace

std::string CompanionInboxPath() { return platform::RunDir() + "/" + wire::kCompanionInboxSocket; }

InboxExchange AskServiceInbox(const std::string& socketPath, const std::string& request,
                              const std::vector<int>& fds, int limitMs,
                              const std::function<bool()>& stopping, uint8_t& answer) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
  // While the listener's queue is full a connection waits for a place: tried
  // again until the limit, given up as soon as `stopping` says so.
  int fd = -1;
  for (;;) {
    if (stopping && stopping()) return InboxExchange::kStopped;
    fd = LocalSocket::Connect(socketPath, std::clamp(MsLeft(end), 1, kConnectSliceMs));
    if (fd >= 0) break;
    // The socket is open to root and the service's group only.
    if (errno == EACCES || errno == EPERM) return InboxExchange::kSenderRefused;
    if (errno != EAGAIN && errno != ETIMEDOUT) return InboxExchange::kNoService;
    if (MsLeft(end) <= 0) return InboxExchange::kNoAnswer;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  // Only root's (or this user's own) service is given anything.
  uid_t server = 0;
  if (!LocalSocket::PeerUser(fd, server) || (server != 0 && server != ::geteuid()))
    return InboxExchange::kNotTheService;
  // A service that refuses the sender answers at once and closes: the
  // request may then fail to go out while the answer is already here, so
  // the answer is looked for either way (without one: no answer).
  (void)LocalSocket::Send(fd, request.data(), request.size(), fds);

  for (;;) {
    if (stopping && stopping()) return InboxExchange::kStopped;
    if (LocalSocket::WaitReadable(fd, kSliceMs)) break;
    if (Clock::now() >= end) return InboxExchange::kNoAnswer;
  }
  ssize_t n;
  do {
    n = ::recv(fd, &answer, sizeof answer, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? InboxExchange::kAnswered : InboxExchange::kNoAnswer;
}

Result HandOverCompanionBuild(const std::string& socketPath, int buildFd, int signatureFd,
                              int limitMs, const std::function<bool()>& stopping) {
  uint8_t answer = 0;
  const InboxExchange exchange = AskServiceInbox(
      socketPath,
      std::string(wire::kCompanionHandOverRequest, wire::kCompanionHandOverRequestBytes),
      {buildFd, signatureFd}, limitMs, stopping, answer);
  return InboxResult<Result>(exchange, answer, IsAnswer);
}

}  // namespace korvain::app
