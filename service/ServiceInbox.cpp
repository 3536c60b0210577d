#include "service/ServiceInbox.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/LocalSocket.h"
#include "platform/LocalUsers.h"
#include "wire/ServiceInbox.h"

namespace korvain::service {

namespace {

using platform::LocalSocket;
using Clock = std::chrono::steady_clock;
using wire::InboxAnswer;

constexpr int kAcceptSliceMs = 200;  // how often the listener looks at the stop signal
// Connections the kernel holds for the listener between two of its turns,
// all accepted in the next turn.
constexpr int kBacklog = 128;
// A request's holder's time to tell what arrived.
constexpr int kRequestReadMs = 2500;
// Named in the log before a request's kind is known.
constexpr const char* kAnyRequest = "request";

// Root and the service's own user: served beside the members, never
// waiting for a member's place or worker.
bool Kept(uid_t sender) { return sender == 0 || sender == ::geteuid(); }

int MsUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

}  // namespace

InboxJob::InboxJob(uid_t sender, std::string argument, size_t descriptors, SenderFiles& files,
                   const SenderFiles::Limits& limits, Clock::time_point deadline, StopSignal& stop,
                   const std::function<void(const std::string&)>& log)
    : sender_(sender),
      argument_(std::move(argument)),
      descriptors_(descriptors),
      files_(files),
      limits_(limits),
      deadline_(deadline),
      stop_(stop),
      log_(log) {}

bool InboxJob::WaitFor(unsigned ms) {
  const Clock::time_point now = Clock::now();
  if (Stopping()) return true;
  stop_.WaitFor(std::min<unsigned>(ms, static_cast<unsigned>(MsUntil(deadline_, now))));
  return Stopping();
}

SenderFiles::Copy InboxJob::CopyIn(size_t index, int dirFd, const std::string& name, uint64_t cap) {
  ::unlinkat(dirFd, name.c_str(), 0);
  const int out =
      ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return SenderFiles::Copy::kNotStored;
  SenderFiles::Copy result =
      files_.CopyTo(index, out, cap, limits_, deadline_, [this] { return stop_.Requested(); });
  if (result == SenderFiles::Copy::kCopied && ::fsync(out) != 0)
    result = SenderFiles::Copy::kNotStored;
  if (::close(out) != 0 && result == SenderFiles::Copy::kCopied)
    result = SenderFiles::Copy::kNotStored;
  if (result != SenderFiles::Copy::kCopied) ::unlinkat(dirFd, name.c_str(), 0);
  return result;
}

// How a connection ends: answered (or only closed) and logged.
struct ServiceInbox::Settled {
  std::string subject;  // what was asked, for the log
  bool send = true;     // false: closed without an answer (the service stops)
  uint8_t answer = 0;
  bool refused = true;
  std::string text;

  static Settled Inbox(InboxAnswer answer) { return Inbox(answer, wire::InboxAnswerText(answer)); }
  static Settled Inbox(InboxAnswer answer, std::string text) {
    return Settled{kAnyRequest, true, static_cast<uint8_t>(answer), true, std::move(text)};
  }
};

// A sender's connection from its acceptance until it is answered: waiting
// for its request, then for a worker, then served.
struct ServiceInbox::Connection {
  Connection(int fd, uid_t sender, Clock::time_point deadline)
      : fd(fd), sender(sender), deadline(deadline) {}
  ~Connection() { ::close(fd); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const int fd;
  const uid_t sender;
  const Clock::time_point deadline;  // for the request to arrive
  bool arrived = false;              // its request is there (or its sender closed)
  Clock::time_point queuedUntil;     // arrived: for a worker to take it
  bool toldWaiting = false;          // the log said it waits for a worker
  bool working = false;              // a worker serves it
  std::optional<Settled> settled;    // set: to be answered and closed
};

// A worker and what it found; the worker writes `result` and `pidfd`, then
// sets `done`; the serving thread reads them once it has joined.
struct ServiceInbox::Job {
  explicit Job(Connection& connection) : connection(connection) {}
  Connection& connection;
  std::thread thread;
  std::atomic<bool> done{false};
  Settled result;
  int pidfd = -1;  // the holder's, killed
};

ServiceInbox::ServiceInbox(Options options) : options_(std::move(options)) {
  if (!options_.log) options_.log = [](const std::string&) {};
  options_.maxPerSender = std::max<size_t>(options_.maxPerSender, 1);
  options_.maxConnections = std::max<size_t>(options_.maxConnections, 1);
  options_.maxWorkers = std::max<size_t>(options_.maxWorkers, 1);
  options_.maxWorkersPerSender = std::max<size_t>(options_.maxWorkersPerSender, 1);
}

ServiceInbox::~ServiceInbox() {
  FinishJobs(true);  // none left after Serve
  connections_.clear();
  for (const Holder& holder : holders_)
    if (!SenderFiles::Reap(holder.pidfd)) ::close(holder.pidfd);  // ends with the service
  if (wake_ >= 0) ::close(wake_);
  if (listener_ < 0) return;
  ::close(listener_);
  struct stat st;
  if (::lstat(options_.socketPath.c_str(), &st) == 0 && st.st_dev == socketDev_ &&
      st.st_ino == socketIno_)
    ::unlink(options_.socketPath.c_str());
}

bool ServiceInbox::AddKind(InboxKind kind) {
  if (kind.request.empty() || !kind.handle ||
      kind.request.size() + kind.maxArgumentBytes > wire::kMaxInboxRequestBytes ||
      kind.descriptors > wire::kMaxInboxDescriptors)
    return false;
  for (const InboxKind& other : kinds_)
    if (other.request.rfind(kind.request, 0) == 0 || kind.request.rfind(other.request, 0) == 0)
      return false;
  kinds_.push_back(std::move(kind));
  return true;
}

bool ServiceInbox::Open() {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  listener_ = wake_ < 0 ? -1 : LocalSocket::Listen(options_.socketPath, options_.group, kBacklog);
  struct stat st;
  // Accepted until none is left waiting: the listener never blocks.
  if (listener_ < 0 || ::fcntl(listener_, F_SETFL, O_NONBLOCK) != 0 ||
      ::lstat(options_.socketPath.c_str(), &st) != 0) {
    options_.log("service inbox socket " + options_.socketPath + ": " + std::strerror(errno));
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

void ServiceInbox::Serve(StopSignal& stop) {
  std::vector<pollfd> polled;
  std::vector<Connection*> waiting;  // polled[2 + i]
  while (listener_ >= 0 && !stop.Requested()) {
    ReapHolders();
    // The listener, the workers' signal, every connection still waiting for
    // its request (no longer than the first of them may wait), and the
    // holders that were killed, to be reaped as they end.
    polled.assign({pollfd{listener_, POLLIN, 0}, pollfd{wake_, POLLIN, 0}});
    waiting.clear();
    int timeoutMs = kAcceptSliceMs;
    const Clock::time_point now = Clock::now();
    for (const auto& c : connections_) {
      if (c->working || c->settled) continue;
      if (c->arrived) {
        timeoutMs = std::min(timeoutMs, MsUntil(c->queuedUntil, now));
        continue;
      }
      polled.push_back(pollfd{c->fd, POLLIN, 0});
      waiting.push_back(c.get());
      timeoutMs = std::min(timeoutMs, MsUntil(c->deadline, now));
    }
    for (const Holder& holder : holders_) polled.push_back(pollfd{holder.pidfd, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), timeoutMs) < 0) {
      if (errno != EINTR) stop.WaitFor(kAcceptSliceMs);
      continue;
    }
    if (polled[1].revents != 0) {
      uint64_t count;
      (void)!::read(wake_, &count, sizeof count);
    }
    FinishJobs(false);
    const Clock::time_point then = Clock::now();
    for (size_t i = 0; i < waiting.size(); ++i) {
      // What came (a request, or the end of the connection) is the holder's
      // to read.
      if (polled[2 + i].revents != 0) {
        waiting[i]->arrived = true;
        waiting[i]->queuedUntil = then + std::chrono::milliseconds(options_.queueTimeoutMs);
      } else if (then >= waiting[i]->deadline) {
        waiting[i]->settled = Settled::Inbox(InboxAnswer::kBadRequest);  // nothing in time
      }
    }
    AnswerSettled();
    // Out of descriptors, say: not a busy loop meanwhile.
    if (polled[0].revents != 0 && !AcceptWaiting()) stop.WaitFor(kAcceptSliceMs);
    StartJobs(stop);
    WatchQueue();
  }
  // The workers see the stop and end; their holders were killed.
  FinishJobs(true);
  ReapHolders();
  connections_.clear();
}

bool ServiceInbox::AcceptWaiting() {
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

void ServiceInbox::Admit(int fd) {
  uid_t sender = static_cast<uid_t>(-1);
  const bool known = LocalSocket::PeerUser(fd, sender);
  InboxAnswer refusal = InboxAnswer::kSenderRefused;
  if (known && platform::LocalUsers::MayDriveService(sender)) {
    if (MakeRoomFor(sender)) {
      connections_.push_back(std::make_unique<Connection>(
          fd, sender, Clock::now() + std::chrono::milliseconds(options_.requestTimeoutMs)));
      return;
    }
    refusal = InboxAnswer::kTooManyConnections;
  }
  Answer(fd, kAnyRequest, known, sender, static_cast<uint8_t>(refusal), true,
         wire::InboxAnswerText(refusal));
  ::close(fd);
}

bool ServiceInbox::MakeRoomFor(uid_t sender) {
  // The members' places: root's and the service's user's connections are
  // beside them, neither counted nor chosen.
  size_t own = 1;  // the sender's, with the new one
  size_t members = 0;
  std::map<uid_t, size_t> held;  // the members'
  for (const auto& c : connections_) {
    own += c->sender == sender;
    if (Kept(c->sender)) continue;
    ++members;
    ++held[c->sender];
  }
  uid_t over = sender;
  if (own <= options_.maxPerSender) {
    if (Kept(sender) || members < options_.maxConnections) return true;
    // All places taken: the member holding the most is over its share.
    size_t most = own;
    for (const auto& [user, count] : held) {
      if (count <= most) continue;
      over = user;
      most = count;
    }
  }
  // Only `over`'s connections go: the sender's own over its share, or the
  // member's holding the most; never a kept sender's for another sender.
  const auto mayGo = [&](const Connection& c) {
    return c.sender == over && (over == sender || !Kept(c.sender)) && !c.settled;
  };
  for (const auto& c : connections_) {
    if (!mayGo(*c) || c->arrived) continue;
    c->settled = Settled::Inbox(InboxAnswer::kTooManyConnections);
    AnswerSettled();
    return true;
  }
  if (over == sender) return false;
  // All places taken, that sender's by requests that arrived: the newest of
  // them still waiting for a worker goes (its sender's own share of the
  // workers may be held for long, by a holder that does not end, say).
  for (auto c = connections_.rbegin(); c != connections_.rend(); ++c) {
    if (!mayGo(**c) || !(*c)->arrived || (*c)->working) continue;
    (*c)->settled =
        Settled::Inbox(InboxAnswer::kTooManyConnections,
                       "too many connections: all places taken, the sender's newest request "
                       "still waiting for a worker dropped");
    AnswerSettled();
    return true;
  }
  return false;
}

size_t ServiceInbox::InUse(uid_t sender) const {
  size_t used = 0;
  for (const auto& job : jobs_) used += job->connection.sender == sender;
  for (const Holder& holder : holders_) used += holder.sender == sender;
  return used;
}

void ServiceInbox::StartJobs(StopSignal& stop) {
  for (;;) {
    // The members' requests take at most maxWorkers workers; root's and
    // the service's user's are served beside them, within their own share.
    size_t membersServed = 0;
    for (const auto& job : jobs_) membersServed += !Kept(job->connection.sender);
    // The sender served longest ago (or never) among those with a place
    // free goes first; its oldest request.
    Connection* next = nullptr;
    uint64_t nextTurn = 0;
    for (const auto& c : connections_) {
      if (!c->arrived || c->working || c->settled) continue;
      if (!Kept(c->sender) && membersServed >= options_.maxWorkers) continue;
      const auto last = lastTurn_.find(c->sender);
      const uint64_t turn = last == lastTurn_.end() ? 0 : last->second;
      if ((!next || turn < nextTurn) && InUse(c->sender) < options_.maxWorkersPerSender) {
        next = c.get();
        nextTurn = turn;
      }
    }
    if (!next) return;
    lastTurn_[next->sender] = ++turns_;
    next->working = true;
    jobs_.push_back(std::make_unique<Job>(*next));
    Job* job = jobs_.back().get();
    try {
      job->thread = std::thread([this, job, &stop] { Work(*job, stop); });
    } catch (const std::system_error& e) {
      jobs_.pop_back();
      next->settled = Settled{kAnyRequest, false, 0, true, std::string("not served: ") + e.what()};
      AnswerSettled();
      return;
    }
  }
}

void ServiceInbox::WatchQueue() {
  const Clock::time_point now = Clock::now();
  for (const auto& c : connections_) {
    if (!c->arrived || c->working || c->settled) continue;
    if (now < c->queuedUntil) {
      if (!c->toldWaiting)
        options_.log(std::string(kAnyRequest) + " from uid " + std::to_string(c->sender) +
                     " waits for a worker: the sender's share of them, or all, taken");
      c->toldWaiting = true;
      continue;
    }
    c->settled = Settled::Inbox(
        InboxAnswer::kTooManyConnections,
        "no worker within " + std::to_string(options_.queueTimeoutMs) +
            " ms: the sender's share of the workers (its requests, or holders of its files "
            "that have not ended) or every worker stayed taken");
  }
  AnswerSettled();
}

const InboxKind* ServiceInbox::KindOf(const SenderFiles::Request& request) const {
  if (request.truncated) return nullptr;
  for (const InboxKind& kind : kinds_) {
    if (request.bytes.rfind(kind.request, 0) != 0) continue;
    if (request.bytes.size() - kind.request.size() > kind.maxArgumentBytes ||
        request.descriptors != kind.descriptors)
      return nullptr;
    return &kind;
  }
  return nullptr;
}

void ServiceInbox::Work(Job& job, StopSignal& stop) {
  const uid_t sender = job.connection.sender;
  Settled& result = job.result;
  std::optional<SenderFiles> files;
  std::string subject = kAnyRequest;
  // Nothing thrown leaves the worker: the sender is answered, the log says
  // why, of the request's kind once it is known.
  try {
    files.emplace(job.connection.fd, options_.readAt);
    result = ServeRequest(sender, *files, stop, subject);
  } catch (const std::exception& e) {
    result = Settled::Inbox(InboxAnswer::kNotStored, std::string("not served: ") + e.what());
    result.subject = subject;
  } catch (...) {
    result = Settled::Inbox(InboxAnswer::kNotStored, "not served: an unknown failure");
    result.subject = subject;
  }
  if (stop.Requested()) {
    result.send = false;
    result.text = (result.refused ? "refused: " : "") + result.text +
                  " (not answered: the service is stopping)";
  }
  job.pidfd = files ? files->End() : -1;
  job.done = true;
  const uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

ServiceInbox::Settled ServiceInbox::ServeRequest(uid_t sender, SenderFiles& files, StopSignal& stop,
                                                 std::string& subject) {
  if (!files.Started())
    return Settled{kAnyRequest, false, 0, true,
                   std::string("not served: no reader: ") + std::strerror(errno)};
  SenderFiles::Request request;
  const auto stopping = [&stop] { return stop.Requested(); };
  const InboxKind* kind = nullptr;
  if (files.ReadRequest(request, Clock::now() + std::chrono::milliseconds(kRequestReadMs),
                        stopping))
    kind = KindOf(request);
  if (!kind) return Settled::Inbox(InboxAnswer::kBadRequest);
  InboxJob work(sender, request.bytes.substr(kind->request.size()), request.descriptors, files,
                options_.copy, Clock::now() + std::chrono::milliseconds(kind->deadlineMs), stop,
                options_.log);
  subject = kind->name;
  const InboxOutcome outcome = kind->handle(work);
  return Settled{kind->name, true, outcome.answer, outcome.refused, outcome.text};
}

void ServiceInbox::FinishJobs(bool all) {
  for (auto j = jobs_.begin(); j != jobs_.end();) {
    Job& job = **j;
    if (!all && !job.done) {
      ++j;
      continue;
    }
    if (job.thread.joinable()) job.thread.join();
    if (job.pidfd >= 0) holders_.push_back(Holder{job.connection.sender, job.pidfd});
    job.connection.working = false;
    job.connection.settled = std::move(job.result);
    j = jobs_.erase(j);
  }
  AnswerSettled();
}

void ServiceInbox::ReapHolders() {
  holders_.erase(std::remove_if(holders_.begin(), holders_.end(),
                                [](const Holder& h) { return SenderFiles::Reap(h.pidfd); }),
                 holders_.end());
}

void ServiceInbox::AnswerSettled() {
  for (auto c = connections_.begin(); c != connections_.end();) {
    const std::optional<Settled>& settled = (*c)->settled;
    if (!settled) {
      ++c;
      continue;
    }
    if (settled->send)
      Answer((*c)->fd, settled->subject, true, (*c)->sender, settled->answer, settled->refused,
             settled->text);
    else
      options_.log(settled->subject + " from uid " + std::to_string((*c)->sender) + " " +
                   settled->text);
    c = connections_.erase(c);
  }
}

void ServiceInbox::Answer(int fd, const std::string& subject, bool known, uid_t sender,
                          uint8_t answer, bool refused, const std::string& text) {
  // Logged first: once the sender has its answer, the log tells it too.
  const std::string who = known ? "uid " + std::to_string(sender) : "an unknown sender";
  if (refused)
    options_.log(subject + " from " + who + " refused at " + options_.socketPath + ": " + text);
  else
    options_.log(subject + " from " + who + " " + text);
  LocalSocket::Send(fd, &answer, sizeof answer, {});
}

}  // namespace korvain::service
