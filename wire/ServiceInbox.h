// The discovery service's inbox: the local socket through which root and
// the members of the service's group ask the service for what only root may
// do (take a new companion build, say).
//
// A sender connects to the socket (kServiceInboxSocket in the run-time
// folder; mode 0660, group the service's group) and writes one request as
// one message: a kind's request bytes, perhaps followed by an argument, with
// the kind's open descriptors attached (SCM_RIGHTS).  Whatever arrives first
// is taken for the whole request, at most kMaxInboxRequestBytes with at most
// kMaxInboxDescriptors descriptors.  The service answers with one byte and
// closes the connection.  Each kind has its own answers (a one-byte enum of
// its own), in which the inbox's answers below keep their values and
// meaning; the service stopping closes a connection without an answer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvain::wire {

// The socket's name in the run-time folder.
constexpr const char* kServiceInboxSocket = "KorvainService.companion";

// The most one request may hold.
constexpr size_t kMaxInboxRequestBytes = 256;
constexpr size_t kMaxInboxDescriptors = 4;

// What the inbox itself answers, before or besides a kind's handler.
enum class InboxAnswer : uint8_t {
  kSenderRefused = 1,  // the sender is neither root nor a member of the service's group
  kNotStored = 6,      // the service failed on its side: the handler could not finish
  kBadRequest = 7,     // no kind's request, or none in time
  // The sender keeps more connections open than its share, or its request
  // found no worker in time (the sender's share of them, or all, taken):
  // to be sent again later.
  kTooManyConnections = 8,
};

// Whether a kind's answers (an enum of its own) keep the inbox's answers at
// their values.
template <class Answer>
constexpr bool KeepsInboxAnswers() {
  return static_cast<uint8_t>(Answer::kSenderRefused) ==
             static_cast<uint8_t>(InboxAnswer::kSenderRefused) &&
         static_cast<uint8_t>(Answer::kNotStored) ==
             static_cast<uint8_t>(InboxAnswer::kNotStored) &&
         static_cast<uint8_t>(Answer::kBadRequest) ==
             static_cast<uint8_t>(InboxAnswer::kBadRequest) &&
         static_cast<uint8_t>(Answer::kTooManyConnections) ==
             static_cast<uint8_t>(InboxAnswer::kTooManyConnections);
}

// Why, for logs.
inline const char* InboxAnswerText(InboxAnswer answer) {
  switch (answer) {
    case InboxAnswer::kSenderRefused:
      return "the sender is neither root nor a member of the service's group";
    case InboxAnswer::kNotStored:
      return "the service failed to serve the request";
    case InboxAnswer::kBadRequest:
      return "malformed request";
    case InboxAnswer::kTooManyConnections:
      return "too many connections from the sender";
  }
  return "unknown answer";
}

}  // namespace korvain::wire
