#include "passthru/passthruAPI.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
// Bytes taken before they are split and delivered; the wake-up then goes on
// with the next bytes.  Small enough that the records in it (24 bytes at
// least) stay within a channel's queue bound.
constexpr size_t kMaxDrainPerRound = 128 * 1024;
constexpr const char* kDeviceName = "20250500 (USB)";

bool IsBroadcast(uint32_t nbo) { return nbo == 0xFFFFFFFFu; }

uint32_t SettingMs(const char* key, int fallback) {
  const int v = platform::Settings::GetInt(key, fallback);
  return v > 0 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(fallback);
}

}  // namespace

const char* passthruAPI::VersionText() { return KORVAIN_PASSTHRU_VERSION; }

passthruAPI::passthruAPI() : rxBuffer_(kReceiveChunk) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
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
    {
      std::lock_guard<std::mutex> r(requestMutex_);
      replyTimeoutMs_ = replyTimeout;
      ++generation_;
      waiting_.clear();
      turn_ = nullptr;
      nextMsgId_ = 0;
      outstanding_ = replyReady_ = hookRunning_ = false;
      onReply_ = nullptr;
      reply_.clear();
      linkDown_ = false;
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
  while (!stop_.load())
    if (!StateMachine(-1)) break;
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

bool passthruAPI::StateMachine(int waitMs) {
  if (!running_ || stop_) return false;
  pollfd p[2] = {{socket_.Fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  const int rc = ::poll(p, 2, waitMs);
  if (rc < 0) return errno == EINTR;
  if (!running_ || stop_) return false;
  if (rc == 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) return true;

  // Everything that is there is taken before the wait starts again; each
  // round of up to kMaxDrainPerRound bytes is split and delivered.
  for (;;) {
    size_t taken = 0;
    bool more = false;
    for (;;) {
      size_t n = 0;
      const auto io = socket_.ReceiveNow(rxBuffer_.data(), rxBuffer_.size(), n);
      if (io == DeviceSocket::Io::Closed || io == DeviceSocket::Io::Error) {
        running_ = false;
        return false;
      }
      if (n == 0) break;
      stream_.Append(rxBuffer_.data(), n);
      taken += n;
      if (n < rxBuffer_.size()) break;  // nothing more there right now
      if (taken >= kMaxDrainPerRound) {
        more = true;
        break;
      }
    }
    if (!TakeFrames()) return false;
    if (!more || !running_ || stop_) break;
  }
  return running_.load();
}

bool passthruAPI::TakeFrames() {
  if (stream_.Buffered() < frame::kHeadSize) return true;
  std::lock_guard<DeviceLock> g(lock_);
  bool records = false;
  std::vector<uint8_t> f;
  for (;;) {
    const auto r = stream_.Next(codec_, f);
    if (r == FrameStream::Result::NeedMore) break;
    if (r == FrameStream::Result::BadCheck) {
      trace::DecodeFailed();
      running_ = false;
      return false;
    }
    if (r == FrameStream::Result::BadLength) {
      running_ = false;
      return false;
    }
    TakeFrame(f, records);
  }
  if (records) {
    {
      std::lock_guard<std::mutex> r(rxMutex_);
      ++rxSeq_;
    }
    rxCv_.notify_all();
    DeliverReceivedMsgs();
  }
  return true;
}

void passthruAPI::TakeFrame(std::vector<uint8_t>& f, bool& records) {
  const auto head = frame::MsgHead::Read(f.data());
  if (head.Command == frame::CMD_RX_MSGS) {
    IntakeRecords(f);
    records = true;
    return;
  }
  HandReply(f);
}

void passthruAPI::WakeWaitersLocked() {
  for (Waiter* w : waiting_) w->cv.notify_one();
  if (turn_) turn_->cv.notify_one();
}

void passthruAPI::HandReply(std::vector<uint8_t>& f) {
  // The reply belongs to the one request on the wire when the command
  // matches; anything else (a reply nobody waits for) is ignored.
  const ReplyHook* hook = nullptr;
  {
    std::lock_guard<std::mutex> r(requestMutex_);
    if (!outstanding_ || !turn_ || replyReady_ || hookRunning_) return;
    if (frame::MsgHead::Read(f.data()).Command != outstandingCommand_) return;
    if (!onReply_) {
      reply_.swap(f);
      replyReady_ = true;
      turn_->cv.notify_one();  // under the lock: the waiter cannot be gone
      return;
    }
    hook = onReply_;
    hookRunning_ = true;
  }
  (*hook)(f);  // device lock held by the caller of StateMachine
  std::lock_guard<std::mutex> r(requestMutex_);
  reply_.swap(f);
  replyReady_ = true;
  hookRunning_ = false;
  if (turn_) turn_->cv.notify_one();
}

uint32_t passthruAPI::Exchange(uint32_t command, const std::vector<uint8_t>& body,
                               std::vector<uint8_t>& reply, const ReplyHook* onReply) {
  reply.clear();
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (frame::kHeadSize + body.size() > frame::kMaxFrameLength) return ERR_EXCEEDED_LIMIT;
  // Inside the callback this thread is the reader: it reads the link itself
  // while it waits, otherwise nobody would.
  const bool reader = OnReceiveThread();
  std::unique_lock<std::mutex> lk(requestMutex_);
  if (linkDown_ || !running_) return ERR_DEVICE_NOT_CONNECTED;
  const uint32_t timeoutMs = replyTimeoutMs_;
  const uint64_t gen = generation_;
  auto gone = [&] { return linkDown_ || generation_ != gen; };
  // Waits until `done` holds or the link is gone; each waiter is woken on
  // its own, so a hand-over wakes one thread, not all.
  Waiter me;
  auto waitUntil = [&](auto done, Clock::time_point deadline) {
    if (!reader) {
      if (deadline == Clock::time_point::max()) {
        me.cv.wait(lk, [&] { return done() || gone(); });
        return true;
      }
      return me.cv.wait_until(lk, deadline, [&] { return done() || gone(); });
    }
    while (!done() && !gone()) {
      const auto now = Clock::now();
      if (now >= deadline) return false;
      lk.unlock();
      const bool up = StateMachine(1);
      lk.lock();
      if (!up) return true;  // the link ended
    }
    return true;
  };
  auto leave = [&] {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
      if (*it == &me) {
        waiting_.erase(it);
        break;
      }
  };
  // Served in arrival order, one request on the wire at a time.
  if (turn_ == nullptr && waiting_.empty()) {
    turn_ = &me;
  } else {
    waiting_.push_back(&me);
    waitUntil([&] { return turn_ == &me; }, Clock::time_point::max());
    if (turn_ != &me) {
      leave();
      return ERR_DEVICE_NOT_CONNECTED;
    }
  }
  // Passes the wire to the next waiter.
  auto release = [&] {
    outstanding_ = false;
    onReply_ = nullptr;
    replyReady_ = false;
    if (turn_ == &me) {
      turn_ = nullptr;
      if (!waiting_.empty() && !gone()) {
        turn_ = waiting_.front();
        waiting_.pop_front();
        turn_->cv.notify_one();
      }
    }
  };
  if (gone() || !running_) {
    release();
    return ERR_DEVICE_NOT_CONNECTED;
  }

  // This request has the wire: numbered here, so ids follow the wire order.
  auto request = frame::BuildFrame(command, nextMsgId_++, body);
  outstanding_ = true;
  outstandingCommand_ = command;
  replyReady_ = false;
  onReply_ = onReply;
  lk.unlock();
  codec_.Encode(request.data(), request.size());
  bool sent = false;
  {
    std::lock_guard<std::mutex> s(sendMutex_);
    sent = running_ && socket_.SendAll(request.data(), request.size(), timeoutMs);
  }
  lk.lock();
  if (!sent) {
    release();
    lk.unlock();
    FailLink();
    return ERR_DEVICE_NOT_CONNECTED;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  waitUntil([&] { return replyReady_; }, deadline);
  // A reply being taken right now (its hook runs) is waited for.
  me.cv.wait(lk, [&] { return !hookRunning_; });
  if (!replyReady_) {
    const bool timedOut = !gone();
    release();
    lk.unlock();
    // No reply in time: the link is broken, so a late reply can never be
    // taken for a later request.
    if (timedOut) FailLink();
    return ERR_DEVICE_NOT_CONNECTED;
  }
  reply.swap(reply_);
  release();
  lk.unlock();
  if (reply.size() < frame::kOffResult + 4) return ERR_FAILED;
  return wire::ReadLE32(reply.data() + frame::kOffResult);
}

CHANNEL* passthruAPI::FindChannel(uint32_t ChannelID) {
  for (auto& c : channels_)
    if (c.ChannelID == ChannelID) return &c;
  return nullptr;
}

}  // namespace korvain::passthru
