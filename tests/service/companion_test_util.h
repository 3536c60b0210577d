// Helpers of the companion and driver-application tests.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "OtherUser.h"
#include "TestProcess.h"
#include "platform/LocalSocket.h"
#include "wire/CompanionHandOver.h"

namespace korvain::test {

inline std::string StandInPath() { return BinPath("korvain-standin"); }

// What a sender of a companion build sends.
enum class HandOverRequest { kWhole, kOneDescriptor, kNothing };
// The sender's own failures (above every answer of the service).
constexpr int kConnectNotAllowed = 100;  // the socket refused the connection (EACCES)
constexpr int kSenderFailed = 101;
constexpr int kClosedWithoutAnswer = 102;  // the service closed the connection unanswered
// How long a sender waits for the answer: the service copies and judges the
// largest build it takes (a sparse file costs the sender nothing) well
// within it, also under the sanitizers on a loaded machine, where that took
// over 30 s.  Below CTest's time-out; only a test that fails waits it out.
constexpr int kAnswerWaitMs = 240 * 1000;

// Sends `request` (nothing when empty) with `files` open for reading
// attached to the service's inbox at `socket` as `uid`/`gid`; the service's
// one-byte answer or one of the sender's failures above.  `sent` (set) runs
// in the sender once the request went out.
inline int RequestAs(const std::string& socket, const std::string& request,
                     const std::vector<std::string>& files, uid_t uid = kNobody,
                     gid_t gid = kNogroup, const std::function<void()>& sent = {}) {
  return RunAsUser(
      [&] {
        std::vector<int> fds;
        for (const std::string& file : files) {
          const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd < 0) return kSenderFailed;
          fds.push_back(fd);
        }
        const int fd = platform::LocalSocket::Connect(socket, 5000);
        if (fd < 0) return errno == EACCES ? kConnectNotAllowed : kSenderFailed;
        // As the main program: a refusing service may have answered and
        // closed before the request went out, so the answer is read anyway.
        if (!request.empty())
          (void)platform::LocalSocket::Send(fd, request.data(), request.size(), fds);
        if (sent) sent();
        uint8_t answer = 0;
        if (!platform::LocalSocket::WaitReadable(fd, kAnswerWaitMs)) return kSenderFailed;
        const ssize_t n = ::recv(fd, &answer, 1, 0);
        // Closed with the request unread, the end comes as a reset.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return kClosedWithoutAnswer;
        if (n != 1) return kSenderFailed;
        return static_cast<int>(answer);
      },
      uid, gid);
}

// Hands `build` and `signature` (opened by the sender itself) to the
// service's companion inbox at `socket` as `uid`/`gid`, as the main program
// does.
inline int HandOverAs(const std::string& socket, const std::string& build,
                      const std::string& signature, uid_t uid = kNobody, gid_t gid = kNogroup,
                      HandOverRequest request = HandOverRequest::kWhole) {
  const std::string bytes(wire::kCompanionHandOverRequest, wire::kCompanionHandOverRequestBytes);
  switch (request) {
    case HandOverRequest::kWhole:
      return RequestAs(socket, bytes, {build, signature}, uid, gid);
    case HandOverRequest::kOneDescriptor:
      return RequestAs(socket, bytes, {build}, uid, gid);
    case HandOverRequest::kNothing:
      break;
  }
  return RequestAs(socket, "", {}, uid, gid);
}

}  // namespace korvain::test
