#include "service/CompanionInbox.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/CodeSignature.h"
#include "platform/FileUtil.h"
#include "platform/LocalSocket.h"
#include "platform/LocalUsers.h"
#include "platform/Process.h"
#include "service/CompanionKeeper.h"
#include "service/HandOverCopy.h"
#include "wire/FirmwareImages.h"

namespace korvain::service {

namespace {

using platform::CodeSignature;
using platform::LocalSocket;
using Result = wire::CompanionHandOverResult;
using Clock = std::chrono::steady_clock;

constexpr int kAcceptSliceMs = 200;  // how often the listener looks at the stop signal
// Connections the kernel holds for the listener between two of its turns
// (while a hand-over is copied, say), all accepted in the next turn.
constexpr int kBacklog = 128;

// What an earlier release of the main program left in the service's folder
// while it downloaded a build there itself.
constexpr const char* kEarlierDownloads[] = {"KorvainApp_bak.bin", "KorvainApp_bak.bin.sig"};

// Descriptors received with a request, closed on every way out.
struct Received {
  std::vector<int> fds;
  ~Received() {
    for (const int fd : fds) ::close(fd);
  }
};

int MsUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

// Copies the build or signature open at `from` into `name` of the folder
// open at `dirFd`, capped (platform::CopyFileCapped); the service stopping
// ends the copy (its copy is not stored).
Result CopyCapped(int from, int dirFd, const char* name, uint64_t cap, StopSignal& stop) {
  return HandOverCopyAnswer(
      platform::CopyFileCapped(from, dirFd, name, cap, [&stop] { return stop.Requested(); }),
      Result::kTaken);
}

}  // namespace

// A sender's connection from its acceptance until it is answered: waiting
// for its request, then holding the descriptors that came with it.
struct CompanionInbox::Connection {
  Connection(int fd, uid_t sender, Clock::time_point deadline)
      : fd(fd), sender(sender), deadline(deadline) {}
  ~Connection() { ::close(fd); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const int fd;
  const uid_t sender;
  const Clock::time_point deadline;  // for the request to arrive
  bool arrived = false;
  std::string driverRequest;     // a driver-package request's bytes (none: a companion build)
  Received request;              // the descriptors that came with it
  std::optional<Result> answer;  // set: to be answered and closed
};

CompanionInbox::CompanionInbox(Options options) : options_(std::move(options)) {
  if (!options_.log) options_.log = [](const std::string&) {};
  options_.maxPerSender = std::max<size_t>(options_.maxPerSender, 1);
  options_.maxConnections = std::max<size_t>(options_.maxConnections, 1);
}

CompanionInbox::~CompanionInbox() {
  connections_.clear();
  if (listener_ < 0) return;
  ::close(listener_);
  struct stat st;
  if (::lstat(options_.socketPath.c_str(), &st) == 0 && st.st_dev == socketDev_ &&
      st.st_ino == socketIno_)
    ::unlink(options_.socketPath.c_str());
}

bool CompanionInbox::Open() {
  // The service's folder as the guard's walk reaches it: never one another
  // user could change.
  const platform::CheckedFile dir = platform::Process::OpenGuardedFolder(options_.serviceDir);
  if (dir.valid()) {
    for (const char* name : {kIncomingBuild, kIncomingSignature}) ::unlinkat(dir.fd(), name, 0);
    for (const char* name : kEarlierDownloads) ::unlinkat(dir.fd(), name, 0);
  }
  listener_ = LocalSocket::Listen(options_.socketPath, options_.group, kBacklog);
  struct stat st;
  // Accepted until none is left waiting: the listener never blocks.
  if (listener_ < 0 || ::fcntl(listener_, F_SETFL, O_NONBLOCK) != 0 ||
      ::lstat(options_.socketPath.c_str(), &st) != 0) {
    options_.log("companion hand-over socket " + options_.socketPath + ": " + std::strerror(errno));
    if (listener_ >= 0) {
      ::close(listener_);
      ::unlink(options_.socketPath.c_str());
    }
    listener_ = -1;
    return false;
  }
  socketDev_ = st.st_dev;
  socketIno_ = st.st_ino;
  return true;
}

void CompanionInbox::Serve(StopSignal& stop) {
  std::vector<pollfd> polled;
  std::vector<Connection*> waiting;  // polled[i + 1]
  while (listener_ >= 0 && !stop.Requested()) {
    // The listener and every connection still waiting for its request, no
    // longer than the first of them may wait; not at all while a request
    // that arrived waits to be served.
    polled.assign(1, pollfd{listener_, POLLIN, 0});
    waiting.clear();
    int timeoutMs = kAcceptSliceMs;
    const Clock::time_point now = Clock::now();
    for (const auto& c : connections_) {
      if (c->arrived) {
        timeoutMs = 0;
        continue;
      }
      polled.push_back(pollfd{c->fd, POLLIN, 0});
      waiting.push_back(c.get());
      timeoutMs = std::min(timeoutMs, MsUntil(c->deadline, now));
    }
    if (::poll(polled.data(), polled.size(), timeoutMs) < 0) {
      if (errno != EINTR) stop.WaitFor(kAcceptSliceMs);
      continue;
    }
    const Clock::time_point then = Clock::now();
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (polled[i + 1].revents != 0)
        ReadRequest(*waiting[i]);
      else if (then >= waiting[i]->deadline)
        waiting[i]->answer = Result::kBadRequest;  // nothing in time
    }
    AnswerSettled();
    // Out of descriptors, say: not a busy loop meanwhile.
    if (polled[0].revents != 0 && !AcceptWaiting()) stop.WaitFor(kAcceptSliceMs);
    if (Connection* next = NextArrived()) {
      next->answer = Work(*next, stop);
      AnswerSettled();
    }
  }
  connections_.clear();
}

bool CompanionInbox::AcceptWaiting() {
  // At most what the kernel holds for the listener: a sender that keeps
  // connecting cannot keep this turn going.
  for (int i = 0; i < kBacklog; ++i) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      Admit(fd);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

void CompanionInbox::Admit(int fd) {
  uid_t sender = static_cast<uid_t>(-1);
  const bool known = LocalSocket::PeerUser(fd, sender);
  Result refusal = Result::kSenderRefused;
  if (known && platform::LocalUsers::MayDriveService(sender)) {
    if (MakeRoomFor(sender)) {
      connections_.push_back(std::make_unique<Connection>(
          fd, sender, Clock::now() + std::chrono::milliseconds(options_.requestTimeoutMs)));
      return;
    }
    refusal = Result::kTooManyConnections;
  }
  Answer(fd, known, sender, refusal);
  ::close(fd);
}

bool CompanionInbox::MakeRoomFor(uid_t sender) {
  std::map<uid_t, size_t> held;
  for (const auto& c : connections_) ++held[c->sender];
  ++held[sender];  // with the new one
  uid_t over = sender;
  if (held[sender] <= options_.maxPerSender) {
    if (connections_.size() < options_.maxConnections) return true;
    // All places taken: the sender holding the most is over its share.
    size_t most = held[sender];
    for (const auto& [user, count] : held) {
      if (count <= most) continue;
      over = user;
      most = count;
    }
  }
  for (const auto& c : connections_) {
    if (c->sender != over || c->arrived) continue;
    c->answer = Result::kTooManyConnections;
    AnswerSettled();
    return true;
  }
  return false;
}

void CompanionInbox::ReadRequest(Connection& connection) {
  char request[wire::kMaxDriverRequestBytes + 1];
  bool truncated = false;
  // The request comes as one message: what arrived first is all of it.
  const ssize_t n =
      LocalSocket::Receive(connection.fd, request, sizeof request, connection.request.fds,
                           wire::kCompanionHandOverDescriptors, truncated);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  wire::DriverRequest driver;
  if (options_.driverRequests && n > 0 &&
      wire::DriverRequest::Decode(request, static_cast<size_t>(n), driver)) {
    if (truncated ||
        connection.request.fds.size() != wire::DriverRequest::Descriptors(driver.kind)) {
      connection.answer = Result::kBadRequest;
      return;
    }
    connection.driverRequest.assign(request, static_cast<size_t>(n));
    connection.arrived = true;
    return;
  }
  if (n != static_cast<ssize_t>(wire::kCompanionHandOverRequestBytes) ||
      std::memcmp(request, wire::kCompanionHandOverRequest, wire::kCompanionHandOverRequestBytes) !=
          0 ||
      truncated || connection.request.fds.size() != wire::kCompanionHandOverDescriptors) {
    connection.answer = Result::kBadRequest;
    return;
  }
  connection.arrived = true;
}

CompanionInbox::Connection* CompanionInbox::NextArrived() {
  // The sender served longest ago (or never) goes first; its oldest request.
  Connection* next = nullptr;
  uint64_t nextTurn = 0;
  for (const auto& c : connections_) {
    if (!c->arrived) continue;
    const auto last = lastTurn_.find(c->sender);
    const uint64_t turn = last == lastTurn_.end() ? 0 : last->second;
    if (!next || turn < nextTurn) {
      next = c.get();
      nextTurn = turn;
    }
  }
  if (next) lastTurn_[next->sender] = ++turns_;
  return next;
}

void CompanionInbox::AnswerSettled() {
  for (auto c = connections_.begin(); c != connections_.end();) {
    if (!(*c)->answer) {
      ++c;
      continue;
    }
    Answer((*c)->fd, true, (*c)->sender, *(*c)->answer, !(*c)->driverRequest.empty());
    c = connections_.erase(c);
  }
}

void CompanionInbox::Answer(int fd, bool known, uid_t sender, Result result, bool driver) {
  // Logged first: once the sender has its answer, the log tells it too.
  const std::string who = known ? "uid " + std::to_string(sender) : "an unknown sender";
  // A driver-package request's handler logs its own.
  if (!driver && result == Result::kTaken)
    options_.log("new companion build from " + who + " taken: " + options_.serviceDir + "/" +
                 wire::kCompanionUpdateName);
  else if (!driver)
    options_.log("new companion build from " + who + " refused at " + options_.socketPath + ": " +
                 wire::CompanionHandOverText(result));
  const uint8_t answer = static_cast<uint8_t>(result);
  LocalSocket::Send(fd, &answer, sizeof answer, {});
}

Result CompanionInbox::Work(Connection& connection, StopSignal& stop) {
  const std::vector<int>& received = connection.request.fds;
  // A driver-package request: its handler's answer, the same one byte.
  if (!connection.driverRequest.empty())
    return static_cast<Result>(options_.driverRequests->Serve(
        connection.sender, connection.driverRequest.data(), connection.driverRequest.size(),
        received, [&stop] { return stop.Requested(); }));
  // Nothing is copied that could not be verified.
  if (CodeSignature::CheckKey(options_.publicKeyPath) != platform::SignatureCheck::Valid)
    return Result::kNoKey;

  const platform::CheckedFile dir = platform::Process::OpenGuardedFolder(options_.serviceDir);
  if (!dir.valid()) {
    options_.log("companion's folder refused: " + dir.refusal().Describe());
    return Result::kNotStored;
  }
  const int dirFd = dir.fd();
  Result result =
      CopyCapped(received[0], dirFd, kIncomingBuild, wire::kMaxCompanionBuildBytes, stop);
  if (result == Result::kTaken)
    result =
        CopyCapped(received[1], dirFd, kIncomingSignature, CodeSignature::kMaxSignatureBytes, stop);
  const std::string build = options_.serviceDir + "/" + kIncomingBuild;
  const std::string signature = options_.serviceDir + "/" + kIncomingSignature;
  if (result == Result::kTaken) {
    // The copy is what is verified, and what the keeper then finds.
    switch (CodeSignature::VerifyFile(options_.publicKeyPath, build, signature,
                                      wire::kMaxCompanionBuildBytes)) {
      case platform::SignatureCheck::Valid:
        break;
      case platform::SignatureCheck::Invalid:
        result = Result::kBadSignature;
        break;
      default:
        result = Result::kNoKey;
        break;
    }
  }
  if (result == Result::kTaken &&
      !CompanionKeeper::PlaceUpdate(options_.serviceDir, build, signature))
    result = Result::kNotStored;
  if (result != Result::kTaken)
    for (const char* name : {kIncomingBuild, kIncomingSignature}) ::unlinkat(dirFd, name, 0);
  return result;
}

}  // namespace korvain::service
