// Hands a new build of the companion program and its detached signature to
// the discovery service (wire/CompanionHandOver.h): connects to the service's
// socket, makes sure the one listening is root or this user, passes both
// open files and waits for the answer.  The service copies and verifies the
// build itself; the caller keeps (and then removes) its own files.  The same
// exchange carries the other requests of that socket (the driver packages',
// DriverRequests.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wire/CompanionHandOver.h"

namespace korvain::app {

// The service's socket in the run-time folder.
std::string CompanionInboxPath();

// How one exchange with the service's socket ended.
enum class InboxExchange {
  kAnswered,       // `answer` holds the service's byte
  kSenderRefused,  // the socket is open to root and the service's group only
  kNoService,      // nothing listens on the socket
  kNotTheService,  // the socket's server is neither root nor this user
  kNoAnswer,       // no answer in time, or the connection ended without one
  kStopped,        // `stopping` said so
};

// Sends `request` (one message) with the open descriptors `fds` to the
// socket and reads the one-byte answer.  Waits at most `limitMs` in all, for
// a place in the listener's queue (a full one is tried again) and for the
// answer, and gives up (kStopped) as soon as `stopping` says so.
InboxExchange AskServiceInbox(const std::string& socketPath, const std::string& request,
                              const std::vector<int>& fds, int limitMs,
                              const std::function<bool()>& stopping, uint8_t& answer);

// A kind's result (an enum of its own with the sender's findings) of an
// exchange: the service's byte `answer` when `isAnswer` takes it, else no
// answer; or what the sender found itself.
template <class Result>
Result InboxResult(InboxExchange exchange, uint8_t answer, bool (*isAnswer)(uint8_t)) {
  switch (exchange) {
    case InboxExchange::kAnswered:
      return isAnswer(answer) ? static_cast<Result>(answer) : Result::kNoAnswer;
    case InboxExchange::kSenderRefused:
      return Result::kSenderRefused;
    case InboxExchange::kNoService:
      return Result::kNoService;
    case InboxExchange::kNotTheService:
      return Result::kNotTheService;
    case InboxExchange::kNoAnswer:
      break;
    case InboxExchange::kStopped:
      return Result::kStopped;
  }
  return Result::kNoAnswer;
}

// `buildFd` and `signatureFd` are open for reading.  Waits at most `limitMs`
// in all, for a place in the listener's queue (a full one is tried again)
// and for the answer, and gives up (kStopped) as soon as `stopping` says so.
wire::CompanionHandOverResult HandOverCompanionBuild(const std::string& socketPath, int buildFd,
                                                     int signatureFd, int limitMs,
                                                     const std::function<bool()>& stopping);

}  // namespace korvain::app
