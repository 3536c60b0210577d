// The service's inbox (wire/ServiceInbox.h): the one way root and the
// members of the service's group ask the service for what only root may do.
// Each kind of request (InboxKind) is recognised by its request bytes and
// served by its handler; a new build of the companion program
// (CompanionInbox) is the first.
//
// The service listens on a local socket in its run-time folder that only
// root and the members of its group may connect to, and checks each sender
// again by its credentials (platform::LocalUsers::MayDriveService).  Every
// answer is one byte; every refusal is answered with its reason and logged
// with the sender's user, and a handler leaves nothing behind of what it
// refused.
//
// Requests are taken on a thread of their own (the discovery cycle never
// waits for one).  Connections are accepted as they come and kept until
// their request arrives, so a connection that sends nothing costs a place
// and holds up no one; a sender that does not send its request in time is
// dropped.  Each sender (by its user) keeps at most `maxPerSender`
// connections, and the members of the group together `maxConnections`:
// one more of a sender over its share drops that sender's oldest
// connection still waiting for its request, one of a member that finds all
// places taken drops that of the member holding the most
// (kTooManyConnections), never one of a sender within its share; when that
// member has none waiting for its request, its newest request still
// waiting for a worker goes instead (so senders whose requests cannot be
// served keep no other sender out), and when it has none of those either,
// the new connection is refused.  Root's and the service's own user's
// connections are outside the members' places: within their own share
// they are kept beside the `maxConnections`, never counted among them,
// never chosen as the sender holding the most, and never dropped to make
// room for another sender.
//
// A request that arrived is served on a worker thread of its own, side by
// side with the others: at most `maxWorkers` of the members' at once, at
// most `maxWorkersPerSender` of them for one sender, the senders taking
// turns for free places; so one sender's slow or large request keeps no
// other sender's waiting.  Root's and the service's user's requests are
// served beside those, within their own share: however many members'
// requests hold every worker, theirs wait for none of them, and no
// member's request takes their place.  A request that finds no worker within `queueTimeoutMs`
// of its arrival is answered kTooManyConnections then, to be sent again
// later.  The serving thread itself never reads what a sender passes.
// Neither does any thread of the service: the request and its descriptors
// are received and read by a child process (SenderFiles), so a file that
// never answers a read, or a close, holds a process the service gives up,
// not the service.  A handler copies the files it needs into a folder of
// root's (InboxJob::CopyIn), bounded by a cap, a stall time, a minimum pace
// and its kind's deadline; a copy that stalls or comes too slowly is given
// up at once and its partial copy removed.  A sender's holder that has not
// ended yet (see SenderFiles) still counts against that sender's share of
// the workers, and against nothing of any other sender's: the sender's
// requests meanwhile wait their `queueTimeoutMs`.
//
// A handler that throws is answered kNotStored and logged with the reason;
// no exception leaves a worker.
//
// The stop signal ends everything at once: the handlers see it (the copies
// give up within a tenth of a second; a handler's own steps, as a signature
// check of a copy, run to their end), the workers are joined, the holders
// are killed without waiting for them, and connections still open are
// closed without an answer.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/SenderFiles.h"
#include "service/StopSignal.h"

namespace korvain::service {

// A request being served, as its handler sees it, on the worker serving it.
class InboxJob {
 public:
  using Clock = std::chrono::steady_clock;

  InboxJob(uid_t sender, std::string argument, size_t descriptors, SenderFiles& files,
           const SenderFiles::Limits& limits, Clock::time_point deadline, StopSignal& stop,
           const std::function<void(const std::string&)>& log);
  InboxJob(const InboxJob&) = delete;
  InboxJob& operator=(const InboxJob&) = delete;

  // Who asked (checked by its credentials).
  uid_t sender() const { return sender_; }
  // The request's bytes after its kind's request bytes.
  const std::string& argument() const { return argument_; }
  // How many descriptors came with it (the kind's number).
  size_t descriptors() const { return descriptors_; }
  // The kind's deadline for this request.
  Clock::time_point deadline() const { return deadline_; }
  // The service is stopping: the handler returns at once (its answer is not
  // sent).
  bool StopRequested() const { return stop_.Requested(); }
  // The service is stopping or the deadline passed.
  bool Stopping() const { return StopRequested() || Clock::now() >= deadline_; }
  // Waits up to `ms`; true when stopping.
  bool WaitFor(unsigned ms);

  // Copies the sender's descriptor `index` (a regular file on a file system
  // the kernel serves, read from its start) into the new file `name` of the
  // folder open at `dirFd` (a name left there goes first), mode 0600, synced
  // to disk; at most `cap` bytes.  Whatever it wrote goes again on any
  // result but kCopied.  After one copy that did not succeed, every later
  // one of the same request is kUnreadable.
  SenderFiles::Copy CopyIn(size_t index, int dirFd, const std::string& name, uint64_t cap);

  // A line in the service's log.
  void Log(const std::string& line) const { log_(line); }

 private:
  const uid_t sender_;
  const std::string argument_;
  const size_t descriptors_;
  SenderFiles& files_;
  const SenderFiles::Limits& limits_;
  const Clock::time_point deadline_;
  StopSignal& stop_;
  const std::function<void(const std::string&)>& log_;
};

// What a handler answers, and what the log says of it.
struct InboxOutcome {
  uint8_t answer = 0;  // the kind's one-byte answer
  bool refused = false;
  // Refused: why (the log adds who and where); else what was done, e.g.
  // "taken: <path>".
  std::string text;
};

// The answer to a copy of a sender's file (InboxJob::CopyIn) of a kind whose
// answers name kTooLarge, kUnreadable and kNotStored: `copied` when it was
// copied; a file that stalled or came too slowly counts as unreadable, and
// a copy the stop ended as not stored.
template <class Answer>
Answer CopyAnswer(SenderFiles::Copy copy, Answer copied) {
  switch (copy) {
    case SenderFiles::Copy::kCopied:
      return copied;
    case SenderFiles::Copy::kTooLarge:
      return Answer::kTooLarge;
    case SenderFiles::Copy::kUnreadable:
    case SenderFiles::Copy::kStalled:
      return Answer::kUnreadable;
    case SenderFiles::Copy::kNotStored:
    case SenderFiles::Copy::kStopped:
      break;
  }
  return Answer::kNotStored;
}

// A kind of request.
struct InboxKind {
  std::string name;             // in the log: "new companion build"
  std::string request;          // the bytes a request of this kind starts with
  size_t maxArgumentBytes = 0;  // bytes that may follow them
  size_t descriptors = 0;       // descriptors that must come with it
  int deadlineMs = 120000;      // the handler's time in all
  // Runs on a worker.  It reads the sender's files only through
  // InboxJob::CopyIn, and looks at InboxJob::Stopping between its steps
  // (a long one, an unpack, say, within it), so that the stop is prompt.
  std::function<InboxOutcome(InboxJob&)> handle;
};

class ServiceInbox {
 public:
  struct Options {
    std::string socketPath;  // the listening socket
    gid_t group;             // may connect besides root (LocalUsers::kNoGroup: root only)
    std::function<void(const std::string&)> log;
    int requestTimeoutMs = 5000;     // a sender's time to send its request
    int queueTimeoutMs = 20000;      // an arrived request's time to get a worker
    size_t maxPerSender = 8;         // connections one user may keep open
    size_t maxConnections = 64;      // members' connections kept open in all (root's besides)
    size_t maxWorkers = 4;           // members' requests served at once (root's besides)
    size_t maxWorkersPerSender = 1;  // of them for one user
    SenderFiles::Limits copy;        // the pace a sender's file must keep
    SenderFiles::ReadAt readAt;      // how the holder reads (empty: pread)
  };

  explicit ServiceInbox(Options options);
  // Closes the socket and removes it.
  ~ServiceInbox();
  ServiceInbox(const ServiceInbox&) = delete;
  ServiceInbox& operator=(const ServiceInbox&) = delete;

  // Adds a kind of request; before Serve.  Kinds whose request bytes one
  // starts the other's, or that hold more than wire::kMaxInboxRequestBytes
  // or wire::kMaxInboxDescriptors, are refused (false).
  bool AddKind(InboxKind kind);
  // Makes the socket (replacing one left behind); false, logged, when it
  // cannot be made.
  bool Open();
  // Serves requests until `stop` is requested; connections still open then
  // are closed without an answer.
  void Serve(StopSignal& stop);

 private:
  struct Connection;
  struct Job;
  struct Settled;
  struct Holder {
    uid_t sender;
    int pidfd;
  };

  bool AcceptWaiting();
  void Admit(int fd);
  bool MakeRoomFor(uid_t sender);
  // How many workers and holders `sender` has now.
  size_t InUse(uid_t sender) const;
  // Starts workers for arrived requests while places are free.
  void StartJobs(StopSignal& stop);
  // Answers the arrived requests that found no worker in their time; the
  // log says once of each other one left waiting that it waits.
  void WatchQueue();
  void Work(Job& job, StopSignal& stop);
  // Reads the request through `files` and serves it by its kind, whose name
  // it sets in `subject` before the kind's handler runs (which may throw).
  Settled ServeRequest(uid_t sender, SenderFiles& files, StopSignal& stop, std::string& subject);
  const InboxKind* KindOf(const SenderFiles::Request& request) const;
  // Joins the workers that are done (all when `all`) and answers theirs.
  void FinishJobs(bool all);
  void ReapHolders();
  void AnswerSettled();
  void Answer(int fd, const std::string& subject, bool known, uid_t sender, uint8_t answer,
              bool refused, const std::string& text);

  Options options_;
  std::vector<InboxKind> kinds_;
  int listener_ = -1;
  int wake_ = -1;  // an eventfd the workers signal when done
  dev_t socketDev_ = 0;
  ino_t socketIno_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;  // oldest first
  std::vector<std::unique_ptr<Job>> jobs_;
  std::vector<Holder> holders_;         // killed, not yet reaped
  std::map<uid_t, uint64_t> lastTurn_;  // by sender
  uint64_t turns_ = 0;
};

}  // namespace korvain::service
