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

// Hands `build` and `signature` (opened by the sender itself) to the
// service's companion inbox at `socket` as `uid`/`gid`, as the main program
// does; the service's answer (a wire::CompanionHandOverResult) or one of the
// sender's failures above.
inline int HandOverAs(const std::string& socket, const std::string& build,
                      const std::string& signature, uid_t uid = kNobody, gid_t gid = kNogroup,
                      HandOverRequest request = HandOverRequest::kWhole) {
  return RunAsUser(
      [&] {
        const int b = ::open(build.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int s = ::open(signature.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (b < 0 || s < 0) return kSenderFailed;
        const int fd = platform::LocalSocket::Connect(socket, 5000);
        if (fd < 0) return errno == EACCES ? kConnectNotAllowed : kSenderFailed;
        std::vector<int> fds{b, s};
        if (request == HandOverRequest::kOneDescriptor) fds.pop_back();
        // As the main program: a refusing service may have answered and
        // closed before the request went out, so the answer is read anyway.
        if (request != HandOverRequest::kNothing)
          (void)platform::LocalSocket::Send(fd, wire::kCompanionHandOverRequest,
                                            wire::kCompanionHandOverRequestBytes, fds);
        uint8_t answer = 0;
        if (!platform::LocalSocket::WaitReadable(fd, 30000) || ::recv(fd, &answer, 1, 0) != 1)
          return kSenderFailed;
        return static_cast<int>(answer);
      },
      uid, gid);
}

}  // namespace korvain::test
