#include "passthru/passthruAPI.h"

#include <arpa/inet.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "passthru/DescriptionArea.h"
#include "passthru/trace/PassThruTrace.h"
#include "platform/Settings.h"
#include "platform/SysInfo.h"
#include "wire/DeviceFrame.h"
#include "wire/Endpoints.h"

#ifndef KORVAIN_PASSTHRU_VERSION
#define KORVAIN_PASSTHRU_VERSION "0.0.0.0"
#endif

namespace korvain::passthru {

using frame::FrameStream;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kReceiveChunk = 65536;
// Bytes taken (in one read when they are there) before they are split and
// delivered; the wake-up then goes on with the next bytes.  Small enough
// that the records in it (24 bytes at least) stay within a channel's queue
// bound when they have to be queued.
constexpr size_t kMaxDrainPerRound = kMaxQueuedPerChannel * 24;
constexpr const char* kDeviceName = "20250500 (USB)";

bool IsBroadcast(uint32_t nbo) { return nbo == 0xFFFFFFFFu; }

// A request's caller sleeps on its wake-up word with the futex call.  A
// wake names only the word's address and reads nothing there, so it may be
// sent after the caller has already seen its reply and left.
void WaitOnWord(const std::atomic<uint32_t>& word, uint32_t seen, Clock::duration timeout) {
  if (timeout <= Clock::duration::zero()) return;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  ::syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, &ts,
            nullptr, 0);
}

void WakeWord(const std::atomic<uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

uint32_t SettingMs(const char* key, int fallback) {
  const int v = platform::Settings::GetInt(key, fallback);
  return v > 0 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(fallback);
}

}  // namespace

const char* passthruAPI::VersionText() { return KORVAIN_PASSTHRU_VERSION; }

passthruAPI::passthruAPI() {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ >= 0 && wakeFd_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wakeFd_;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
  }
  for (size_t i = 0; i < slots_.size(); ++i) {
    slotBuffers_[i].resize(1024);
    slots_[i].DataBuffer = slotBuffers_[i].data();
    slots_[i].DataBufferSize = 0;
  }
}

passthruAPI::~passthruAPI() {
  // Unload: stop the receive thread without sending the close request.
  stop_ = true;
  running_ = false;
  {
    std::lock_guard<std::mutex> g(requestMutex_);
    linkDown_ = true;
    WakeWaitersLocked();
  }
  {
    std::lock_guard<std::mutex> g(sendMutex_);
    socket_.Shutdown();
  }
  Wake();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  {
    std::lock_guard<std::mutex> g(sendMutex_);
    socket_.Close();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (epollFd_ >= 0) ::close(epollFd_);
  deviceMutex_.Release();
}

void passthruAPI::Wake() {
  const uint64_t one = 1;
  if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

void passthruAPI::JoinFinishedThread() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

uint32_t passthruAPI::Open(const char* pName, uint32_t* pDeviceID) {
  if (!pDeviceID) return ERR_NULL_PARAMETER;
  // A thread inside a callback holds the device lock: it must not wait on a
  // close that is joining the receive thread.
  const bool inCallback = lock_.HeldByMe() || OnReceiveThread();
  std::unique_lock<std::mutex> life(lifeMutex_, std::defer_lock);
  if (inCallback) {
    if (!life.try_lock()) return ERR_DEVICE_IN_USE;
  } else {
    life.lock();
  }
  if (alive_) return ERR_DEVICE_IN_USE;
  if (thread_.joinable()) {
    // The old receive thread may still be inside the callback that asks.
    if (inCallback) return ERR_DEVICE_IN_USE;
    thread_.join();
  }

  bool named = false;
  uint32_t address = AddressFromOpenName(pName, named);
  if (!named) address = DescriptionAreaAddress();
  if (address == 0 || IsBroadcast(address)) return ERR_DEVICE_NOT_CONNECTED;

  if (!deviceMutex_.Held()) deviceMutex_.Create(kDeviceMutexName);

  const uint32_t seedTimeout = SettingMs(kSeedTimeoutSetting, kDefaultSeedTimeoutMs);
  const uint32_t replyTimeout = SettingMs(kReplyTimeoutSetting, kDefaultReplyTimeoutMs);

  auto fail = [&]() {
    deviceMutex_.Release();
    std::lock_guard<std::mutex> g(sendMutex_);
    socket_.Close();
    return ERR_DEVICE_NOT_CONNECTED;
  };

  DeviceSocket sock;
  if (!sock.Connect(address, wire::kVciPort, seedTimeout)) return fail();

  // The seed: exactly four bytes, however the VCI splits them; a zero seed
  // is skipped; bytes behind the seed belong to the frame stream.
  frame::SeedCollector seed;
  std::vector<uint8_t> chunk(kReceiveChunk);
  const uint64_t start = platform::MonotonicMs();
  while (!seed.Complete()) {
    const uint64_t elapsed = platform::MonotonicMs() - start;
    if (elapsed >= seedTimeout) return fail();
    size_t n = 0;
    const int wait = static_cast<int>(std::min<uint64_t>(seedTimeout - elapsed, 50));
    const auto io = sock.Receive(chunk.data(), chunk.size(), wait, n);
    if (io == DeviceSocket::Io::Closed || io == DeviceSocket::Io::Error) return fail();
    if (io == DeviceSocket::Io::Data) seed.Feed(chunk.data(), n);
  }

  // The wake-up event of the previous connection is consumed.
  uint64_t events = 0;
  if (wakeFd_ >= 0) (void)!::read(wakeFd_, &events, sizeof events);
  {
    // Requests of the previous link see the new generation before the new
    // socket exists, so none of their frames can reach it.
    std::lock_guard<std::mutex> r(requestMutex_);
    ++generation_;
  }
  {
    std::lock_guard<DeviceLock> g(lock_);
    {
      std::lock_guard<std::mutex> s(sendMutex_);
      socket_ = std::move(sock);
    }
    codec_.RandomArray(seed.Seed());
    channels_.clear();
    stream_ = FrameStream();
    const auto rest = seed.TakeRest();
    stream_.Append(rest.data(), rest.size());
    delivering_ = false;
    pendingAny_ = false;
    {
      std::lock_guard<std::mutex> r(requestMutex_);
      replyTimeoutMs_ = replyTimeout;
      requests_.clear();
      wireBusy_ = hookRunning_ = false;
      nextMsgId_ = 0;
      linkDown_ = false;
    }
    {
      // The receive thread starts as the reader, woken by the first bytes.
      std::lock_guard<std::mutex> r(readerMutex_);
      reader_ = Reader::Parked;
      readerThread_.store(std::thread::id());
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLONESHOT;
      ev.data.fd = socket_.Fd();
      if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, socket_.Fd(), &ev) != 0 && errno == EEXIST)
        ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, socket_.Fd(), &ev);
    }
    stop_ = false;
    running_ = true;
    alive_ = true;
  }
  try {
    thread_ = std::thread([this] { ReceiveLoop(); });
  } catch (...) {
    alive_ = false;
    running_ = false;
    {
      std::lock_guard<std::mutex> r(requestMutex_);
      linkDown_ = true;
    }
    return fail();
  }
  *pDeviceID = kDeviceId;
  return STATUS_NOERROR;
}

void passthruAPI::ReceiveLoop() {
  threadId_.store(std::this_thread::get_id());
  while (!stop_.load() && running_.load()) {
    epoll_event events[2];
    const int n = ::epoll_wait(epollFd_, events, 2, -1);
    if (n < 0 && errno != EINTR) break;
    if (stop_.load() || !running_.load()) break;
    bool bytes = false;
    for (int i = 0; i < n; ++i) bytes = bytes || events[i].data.fd != wakeFd_;
    if (!bytes) continue;
    {
      // A caller that holds the token reads these bytes itself and renews
      // the interest when it hands the token back.
      std::lock_guard<std::mutex> r(readerMutex_);
      if (reader_ != Reader::Parked) continue;
      reader_ = Reader::Receiving;
      readerThread_.store(std::this_thread::get_id());
    }
    const bool up = TakeAvailable(nullptr);
    {
      std::lock_guard<std::mutex> r(readerMutex_);
      reader_ = Reader::Parked;
      readerThread_.store(std::thread::id());
      if (up) WatchSocketLocked(true);
    }
    if (!up) break;
  }
  {
    std::lock_guard<std::mutex> r(requestMutex_);
    linkDown_ = true;
    WakeWaitersLocked();
  }
  {
    std::lock_guard<DeviceLock> g(lock_);
    if (!stop_.load()) alive_ = false;  // link failure: the device is gone
    running_ = false;
  }
  {
    // A caller that reads now is woken by the failure or the stop (socket
    // or wake-up event) and hands the token back; no one takes it again.
    std::unique_lock<std::mutex> r(readerMutex_);
    readerCv_.wait(r, [this] { return reader_ != Reader::Caller; });
    reader_ = Reader::Closed;
  }
  {
    std::lock_guard<std::mutex> s(sendMutex_);
    socket_.Close();
  }
  {
    std::lock_guard<std::mutex> g(rxMutex_);
    ++rxSeq_;
  }
  rxCv_.notify_all();
  threadId_.store(std::thread::id());
}

void passthruAPI::WatchSocketLocked(bool bytes) {
  // A one-shot interest also delivers a hang-up only once, so a caller
  // that reads meanwhile never makes the receive thread spin.
  epoll_event ev{};
  ev.events = (bytes ? EPOLLIN : 0u) | EPOLLONESHOT;
  ev.data.fd = socket_.Fd();
  ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, socket_.Fd(), &ev);
}

bool passthruAPI::TakeReaderToken() {
  std::lock_guard<std::mutex> r(readerMutex_);
  if (reader_ != Reader::Parked || stop_.load() || !running_.load()) return false;
  reader_ = Reader::Caller;
  readerThread_.store(std::this_thread::get_id());
  WatchSocketLocked(false);
  return true;
}

void passthruAPI::ReturnReaderToken() {
  {
    std::lock_guard<std::mutex> r(readerMutex_);
    reader_ = Reader::Parked;
    readerThread_.store(std::thread::id());
    // Bytes that came meanwhile (or the end of the stream) wake the receive
    // thread at once.
    WatchSocketLocked(true);
  }
  readerCv_.notify_all();
  // A link this caller found broken ends the receive thread too.
  if (!running_.load()) Wake();
}

uint32_t passthruAPI::Close(uint32_t DeviceID) {
  const bool inCallback = lock_.HeldByMe() || OnReceiveThread();
  std::unique_lock<std::mutex> life(lifeMutex_, std::defer_lock);
  if (inCallback)
    (void)life.try_lock();  // never wait here with the lock held
  else
    life.lock();
  if (!alive_) return STATUS_NOERROR;
  if (DeviceID != kDeviceId) return ERR_INVALID_DEVICE_ID;
  // Waiting requests end with 8; the close request goes out unanswered.
  uint32_t msgId = 0, timeoutMs = 0;
  {
    std::lock_guard<std::mutex> r(requestMutex_);
    linkDown_ = true;
    msgId = nextMsgId_++;
    timeoutMs = replyTimeoutMs_;
    WakeWaitersLocked();
  }
  {
    std::lock_guard<std::mutex> s(sendMutex_);
    if (running_) {
      auto req = frame::BuildFrame(frame::CMD_CLOSE, msgId);
      codec_.Encode(req.data(), req.size());
      (void)socket_.SendAll(req.data(), req.size(), timeoutMs);
    }
    // A caller asleep in its read of the link wakes up.
    socket_.Shutdown();
  }
  stop_ = true;
  running_ = false;
  Wake();
  {
    std::lock_guard<DeviceLock> g(lock_);
    alive_ = false;
    channels_.clear();
    deviceMutex_.Release();
  }
  {
    std::lock_guard<std::mutex> g(rxMutex_);
    ++rxSeq_;
  }
  rxCv_.notify_all();
  // Close from inside the callback leaves the thread to end on its own (it
  // closes the socket); it is joined by the next open or at unload.
  if (!inCallback) JoinFinishedThread();
  return STATUS_NOERROR;
}

uint32_t passthruAPI::ScanForDevices(uint32_t* pDeviceCount) {
  if (!pDeviceCount) return ERR_NULL_PARAMETER;
  const uint32_t a = DescriptionAreaAddress();
  *pDeviceCount = (a != 0 && !IsBroadcast(a)) ? 1 : 0;
  return STATUS_NOERROR;
}

uint32_t passthruAPI::GetNextDevice(SDEVICE* psDevice) {
  if (!psDevice) return ERR_NULL_PARAMETER;
  std::memset(psDevice->DeviceName, 0, sizeof psDevice->DeviceName);
  std::strncpy(psDevice->DeviceName, kDeviceName, sizeof psDevice->DeviceName - 1);
  psDevice->DeviceAvailable = ScoketIsOpen() ? 2 : 1;
  psDevice->DeviceDLLFWStatus = 1;
  psDevice->DeviceConnectMedia = 2;
  psDevice->DeviceConnectSpeed = 426;
  psDevice->DeviceSignalQuality = 100;
  psDevice->DeviceSignalStrength = 100;
  return STATUS_NOERROR;
}

void passthruAPI::FailLink() {
  {
    std::lock_guard<std::mutex> r(requestMutex_);
    linkDown_ = true;
    WakeWaitersLocked();
  }
  running_ = false;
  {
    std::lock_guard<std::mutex> s(sendMutex_);
    socket_.Shutdown();
  }
  Wake();
}

bool passthruAPI::StateMachine(int waitMs, const std::atomic<bool>* until) {
  if (!running_ || stop_) return false;
  pollfd p[2] = {{socket_.Fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  const int rc = ::poll(p, 2, waitMs);
  if (rc < 0) return errno == EINTR;
  if (!running_ || stop_) return false;
  if (rc == 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) return true;
  return TakeAvailable(until);
}

bool passthruAPI::TakeAvailable(const std::atomic<bool>* until, bool waitFirst) {
  if (waitFirst && (!running_ || stop_)) return false;
  // Everything that is there is taken before the wait starts again; each
  // round of up to kMaxDrainPerRound bytes is received straight into the
  // frame buffer, split and delivered.
  for (;;) {
    // Inside the callback the outer delivery's pending messages point into
    // the buffer that is about to change.
    if (pendingAny_) {
      std::lock_guard<DeviceLock> g(lock_);
      QueuePending();
    }
    size_t taken = 0;
    bool more = false;
    for (;;) {
      const size_t room =
          std::max(kReceiveChunk, kMaxDrainPerRound - std::min(taken, kMaxDrainPerRound));
      uint8_t* at = stream_.Reserve(room);
      size_t n = 0;
      const auto io =
          waitFirst ? socket_.ReceiveWait(at, room, n) : socket_.ReceiveNow(at, room, n);
      waitFirst = false;
      if (io == DeviceSocket::Io::Closed || io == DeviceSocket::Io::Error) {
        running_ = false;
        return false;
      }
      if (n == 0) break;
      stream_.Commit(n);
      taken += n;
      if (n < room) break;  // nothing more there right now
      if (taken >= kMaxDrainPerRound) {
        more = true;
        break;
      }
    }
    if (!TakeFrames()) return false;
    if (!more || !running_ || stop_ || (until && until->load())) break;
  }
  return running_.load();
}

bool passthruAPI::TakeFrames() {
  if (stream_.Buffered() < frame::kHeadSize) return true;
  std::lock_guard<DeviceLock> g(lock_);
  bool records = false;
  for (;;) {
    const uint8_t* f = nullptr;
    size_t length = 0;
    const auto r = stream_.NextInPlace(codec_, f, length);
    if (r == FrameStream::Result::NeedMore) break;
    if (r == FrameStream::Result::BadCheck || r == FrameStream::Result::BadLength) {
      if (r == FrameStream::Result::BadCheck) trace::DecodeFailed();
      running_ = false;
      QueuePending();  // nothing may point into the buffer of a dead stream
      return false;
    }
    TakeFrame(f, length, records);
  }
  if (records) {
    {
      std::lock_guard<std::mutex> r(rxMutex_);
      ++rxSeq_;
    }
    rxCv_.notify_all();
    DeliverReceivedMsgs();
    QueuePending();  // what the callback did not take
  }
  return true;
}

void passthruAPI::TakeFrame(const uint8_t* f, size_t length, bool& records) {
  if (frame::ReadLE32(f + frame::kOffCommand) == frame::CMD_RX_MSGS) {
    IntakeRecords(f, length);
    records = true;
    return;
  }
  HandReply(f, length);
}

void passthruAPI::WakeWaitersLocked() {
  for (Request* r : requests_) {
    r->wake.fetch_add(1);
    WakeWord(r->wake);
  }
}

bool passthruAPI::ClaimLocked(Request& r) {
  if (wireBusy_ || requests_.empty() || requests_.front() != &r || !r.ready) return false;
  wireBusy_ = true;
  r.onWire = true;
  r.sentAt = Clock::now();
  return true;
}

bool passthruAPI::SendClaimed(Request& r, uint64_t generation, size_t from, uint32_t timeoutMs,
                              size_t* sentNow) {
  std::lock_guard<std::mutex> s(sendMutex_);
  if (!running_ || generation_.load() != generation) return false;
  const uint8_t* p = r.frame.data() + from;
  const size_t n = r.frame.size() - from;
  if (sentNow) return socket_.SendNow(p, n, *sentNow);
  return socket_.SendAll(p, n, timeoutMs);
}

void passthruAPI::HandReply(const uint8_t* f, size_t length) {
  // The reply belongs to the request on the wire when the command matches;
  // anything else (a reply nobody waits for) is ignored.
  std::unique_lock<std::mutex> lk(requestMutex_);
  if (!wireBusy_ || requests_.empty() || hookRunning_) return;
  Request& r = *requests_.front();
  if (!r.onWire || frame::ReadLE32(f + frame::kOffCommand) != r.command) return;
  std::vector<uint8_t> reply(f, f + length);
  if (r.hook) {
    hookRunning_ = true;
    r.busy = true;
    lk.unlock();
    (*r.hook)(reply);  // device lock held by the caller of StateMachine
    lk.lock();
    hookRunning_ = false;
    r.busy = false;
  }
  // The next request goes out before the caller of this one is woken, so
  // the link does not wait for that wake-up.
  r.reply.swap(reply);
  requests_.pop_front();
  wireBusy_ = false;
  r.busy = true;
  Request* next = nullptr;
  if (!requests_.empty() && ClaimLocked(*requests_.front())) {
    next = requests_.front();
    next->busy = true;
  }
  if (next) {
    const uint64_t gen = generation_.load();
    lk.unlock();
    // Never waits here: this thread must go on reading.  What the socket
    // does not take now is left to the request's caller.
    size_t sent = 0;
    const bool ok = SendClaimed(*next, gen, 0, 0, &sent);
    lk.lock();
    next->busy = false;
    if (!ok) {
      running_ = false;
    } else if (sent < next->frame.size()) {
      next->finishFrom = sent;
      next->finishSend = true;
    }
    // Its caller has work (the rest of the frame) or may be leaving.
    if (next->finishSend || linkDown_ || !running_) {
      next->wake.fetch_add(1);
      WakeWord(next->wake);
    }
  }
  r.busy = false;
  // The wake-up word changes before `done`: once `done` is set the caller
  // may return, and nothing of `r` is touched again.  A caller that reads
  // itself is this very thread: nothing to wake.
  const bool wake = !r.readsItself;
  r.wake.fetch_add(1);
  r.done.store(true);
  lk.unlock();
  if (wake) WakeWord(r.wake);  // after the lock, so the caller does not wake into it
}

uint32_t passthruAPI::Exchange(uint32_t command, const std::vector<uint8_t>& body,
                               std::vector<uint8_t>& reply, const ReplyHook* onReply) {
  reply.clear();
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (frame::kHeadSize + body.size() > frame::kMaxFrameLength) return ERR_EXCEEDED_LIMIT;
  // Inside the callback this thread is the reader: it reads the link itself
  // while it waits, otherwise nobody would.
  bool reader = IsReader();
  Request me;
  me.command = command;
  me.hook = onReply;
  me.readsItself = reader;
  me.frame = frame::BuildFrame(command, 0, body);
  std::unique_lock<std::mutex> lk(requestMutex_);
  if (linkDown_ || !running_) return ERR_DEVICE_NOT_CONNECTED;
  const uint32_t timeoutMs = replyTimeoutMs_;
  const auto timeout = std::chrono::milliseconds(timeoutMs);
  const uint64_t gen = generation_.load();
  // Numbered as it joins the queue, so the ids follow the wire order.
  frame::WriteLE32(me.frame.data() + frame::kOffMsgId, nextMsgId_++);
  requests_.push_back(&me);
  lk.unlock();
  codec_.Encode(me.frame.data(), me.frame.size());
  lk.lock();
  me.ready = true;
  auto gone = [&] { return linkDown_ || generation_.load() != gen; };
  // Leaves the queue once no other thread uses this request.
  auto leave = [&] {
    while (me.busy) {
      const uint32_t seen = me.wake.load();
      lk.unlock();
      WaitOnWord(me.wake, seen, timeout);
      lk.lock();
    }
    for (auto it = requests_.begin(); it != requests_.end(); ++it)
      if (*it == &me) {
        requests_.erase(it);
        break;
      }
    return ERR_DEVICE_NOT_CONNECTED;
  };
  // Ends the link from this thread (failed send, reply time-out): a late
  // reply can then never be taken for a later request.
  auto fail = [&] {
    lk.unlock();
    FailLink();
    lk.lock();
    return leave();
  };
  if (gone() || !running_) return leave();
  bool sendFrom = ClaimLocked(me);
  // The only request in flight, while the receive thread sleeps: this
  // caller takes the reader token and reads its reply itself.
  struct TokenReturn {
    passthruAPI* api = nullptr;
    ~TokenReturn() {
      if (api) api->ReturnReaderToken();
    }
  } tokenReturn;
  if (sendFrom && !reader) {
    lk.unlock();
    reader = TakeReaderToken();
    lk.lock();
    if (reader) tokenReturn.api = this;
    me.readsItself = reader;
  }
  size_t from = 0;
  for (;;) {
    if (sendFrom) {
      lk.unlock();
      const bool sent = SendClaimed(me, gen, from, timeoutMs, nullptr);
      lk.lock();
      sendFrom = false;
      if (!sent) return fail();
    }
    if (me.done.load()) break;
    if (gone()) return leave();
    if (me.finishSend) {
      // The receive thread sent only part of the frame.
      me.finishSend = false;
      from = me.finishFrom;
      sendFrom = true;
      continue;
    }
    const auto deadline = me.onWire ? me.sentAt + timeout : Clock::now() + timeout;
    if (me.onWire && Clock::now() >= deadline) return fail();
    if (reader) {
      // The token's taker sleeps in its read: close, unload and a link
      // failure shut the socket down, which ends it.  A reader inside the
      // callback waits for the socket or the wake-up event.  Either looks
      // at the deadline again at least once a second.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      const int waitMs = static_cast<int>(std::clamp<int64_t>(left.count(), 1, 1000));
      lk.unlock();
      const bool up =
          tokenReturn.api ? TakeAvailable(&me.done, true) : StateMachine(waitMs, &me.done);
      lk.lock();
      if (!up && !me.done.load()) return leave();  // the link ended
      continue;
    }
    // Sleeps without the lock; a reply needs no lock to be seen.
    const uint32_t seen = me.wake.load();
    lk.unlock();
    if (!me.done.load(std::memory_order_acquire))
      WaitOnWord(me.wake, seen, deadline - Clock::now());
    if (me.done.load(std::memory_order_acquire)) break;
    lk.lock();
  }
  if (lk.owns_lock()) lk.unlock();
  reply.swap(me.reply);
  if (reply.size() < frame::kOffResult + 4) return ERR_FAILED;
  return wire::ReadLE32(reply.data() + frame::kOffResult);
}

CHANNEL* passthruAPI::FindChannel(uint32_t ChannelID) {
  for (auto& c : channels_)
    if (c.ChannelID == ChannelID) return &c;
  return nullptr;
}

}  // namespace korvain::passthru
