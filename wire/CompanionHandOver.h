// How the main program hands a new build of the companion program to the
// discovery service, whose folder only root may write: a kind of request of
// the service's inbox (wire/ServiceInbox.h).
//
// The sender writes one request: the kCompanionHandOverRequest bytes, with
// two open descriptors attached (SCM_RIGHTS): the build, then its detached
// signature, both regular files it downloaded into a private folder of its
// own.  The service answers with one byte, a CompanionHandOverResult, and
// closes the connection.  Taken means the service holds a copy of its own
// whose signature verified, where it installs the companion from
// (wire::kCompanionUpdateName).  A file the service cannot read in time
// (one that stalls, or comes too slowly) counts as unreadable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/ServiceInbox.h"

namespace korvain::wire {

// The inbox's socket in the run-time folder.
constexpr const char* kCompanionInboxSocket = kServiceInboxSocket;

// The request's bytes (no terminating zero is sent).
constexpr char kCompanionHandOverRequest[] = {'K', 'C', 'B', '1'};
constexpr size_t kCompanionHandOverRequestBytes = sizeof kCompanionHandOverRequest;
// Descriptors attached to the request: the build, its signature.
constexpr size_t kCompanionHandOverDescriptors = 2;

enum class CompanionHandOverResult : uint8_t {
  // Answered by the service:
  kTaken = 0,          // verified and waiting to be installed
  kSenderRefused = 1,  // the sender is neither root nor a member of the service's group (inbox)
  kTooLarge = 2,       // the build (or its signature) is longer than the service reads
  kBadSignature = 3,   // the signature does not verify against the service's key
  kNoKey = 4,          // the service has no usable key to verify builds with
  kUnreadable = 5,     // a descriptor is no regular file, or cannot be read in time
  kNotStored = 6,      // the service cannot write its copy in its folder, or failed (inbox)
  kBadRequest = 7,     // no kind's request, or none in time (inbox)
  kTooManyConnections = 8,  // over the sender's share of connections or workers (inbox)
  // Found by the sender itself (never on the wire):
  kNoService = 64,      // nothing listens on the socket
  kNotTheService = 65,  // the socket's server is neither root nor the sender's own user
  kNoAnswer = 66,       // no answer in time, or the connection ended without one
  kStopped = 67,        // the sender gave up (its program is closing)
};

static_assert(KeepsInboxAnswers<CompanionHandOverResult>());

// Why, for logs.
inline const char* CompanionHandOverText(CompanionHandOverResult result) {
  switch (result) {
    case CompanionHandOverResult::kTaken:
      return "taken";
    case CompanionHandOverResult::kSenderRefused:
      return InboxAnswerText(InboxAnswer::kSenderRefused);
    case CompanionHandOverResult::kTooLarge:
      return "the build or its signature is too large";
    case CompanionHandOverResult::kBadSignature:
      return "the signature does not verify";
    case CompanionHandOverResult::kNoKey:
      return "the service has no usable key to verify builds";
    case CompanionHandOverResult::kUnreadable:
      return "the build or its signature is no readable regular file, or came too slowly";
    case CompanionHandOverResult::kNotStored:
      return "the service cannot store the build in its folder";
    case CompanionHandOverResult::kBadRequest:
      return InboxAnswerText(InboxAnswer::kBadRequest);
    case CompanionHandOverResult::kTooManyConnections:
      return InboxAnswerText(InboxAnswer::kTooManyConnections);
    case CompanionHandOverResult::kNoService:
      return "the service is not running";
    case CompanionHandOverResult::kNotTheService:
      return "the socket is not the service's";
    case CompanionHandOverResult::kNoAnswer:
      return "no answer from the service";
    case CompanionHandOverResult::kStopped:
      return "stopped";
  }
  return "unknown answer";
}

}  // namespace korvain::wire
