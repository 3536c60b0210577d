#include "passthru/passthruAPI.h"

#include <arpa/inet.h>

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

namespace {

constexpr size_t kReceiveChunk = 65535;
constexpr const char* kDeviceName = "20250500 (USB)";

bool IsBroadcast(uint32_t nbo) { return nbo == 0xFFFFFFFFu; }

uint32_t SettingMs(const char* key, int fallback) {
  const int v = platform::Settings::GetInt(key, fallback);
  return v > 0 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(fallback);
}

}  // namespace

const char* passthruAPI::VersionText() { return KORVAIN_PASSTHRU_VERSION; }

passthruAPI::passthruAPI() : rxBuffer_(kReceiveChunk) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    slotBuffers_[i].resize(1024);
    slots_[i].DataBuffer = slotBuffers_[i].data();
    slots_[i].DataBufferSize = 0;
  }
}

passthruAPI::~passthruAPI() {
  // Unload: stop the receive thread without sending the close request.
  {
    std::lock_guard<DeviceLock> g(lock_);
    stop_ = true;
    running_ = false;
  }
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  socket_.Close();
  deviceMutex_.Release();
}

void passthruAPI::JoinFinishedThread() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

uint32_t passthruAPI::Open(const char* pName, uint32_t* pDeviceID) {
  if (!pDeviceID) return ERR_NULL_PARAMETER;
  // A thread inside a callback holds the device lock: it must not wait on a
  // close that is joining the receive thread.
  const bool inCallback = lock_.HeldByMe() || threadId_.load() == std::this_thread::get_id();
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
    std::lock_guard<DeviceLock> g(lock_);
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

  {
    std::lock_guard<DeviceLock> g(lock_);
    socket_ = std::move(sock);
    codec_.RandomArray(seed.Seed());
    nextMsgId_ = 0;
    pending_.clear();
    channels_.clear();
    stream_ = FrameStream();
    const auto rest = seed.TakeRest();
    stream_.Append(rest.data(), rest.size());
    replyTimeoutMs_ = replyTimeout;
    delivering_ = false;
    stop_ = false;
    running_ = true;
    alive_ = true;
  }
  try {
    thread_ = std::thread([this] { ReceiveLoop(); });
  } catch (...) {
    alive_ = false;
    running_ = false;
    return fail();
  }
  *pDeviceID = kDeviceId;
  return STATUS_NOERROR;
}

void passthruAPI::ReceiveLoop() {
  threadId_.store(std::this_thread::get_id());
  while (!stop_.load()) {
    platform::SleepMs(1);
    std::lock_guard<DeviceLock> g(lock_);
    if (stop_.load()) break;
    if (!StateMachine(nullptr, 0)) break;
  }
  {
    std::lock_guard<DeviceLock> g(lock_);
    if (!stop_.load()) alive_ = false;  // link failure: the device is gone
    running_ = false;
  }
  threadId_.store(std::thread::id());
}

uint32_t passthruAPI::Close(uint32_t DeviceID) {
  const bool inCallback = lock_.HeldByMe() || threadId_.load() == std::this_thread::get_id();
  std::unique_lock<std::mutex> life(lifeMutex_, std::defer_lock);
  if (inCallback)
    (void)life.try_lock();  // never wait here with the lock held
  else
    life.lock();
  if (!alive_) return STATUS_NOERROR;
  if (DeviceID != kDeviceId) return ERR_INVALID_DEVICE_ID;
  {
    std::lock_guard<DeviceLock> g(lock_);
    if (!alive_) return STATUS_NOERROR;
    if (running_) {
      auto req = frame::BuildFrame(frame::CMD_CLOSE, nextMsgId_++);
      (void)StateMachine(&req, 0);
    }
    stop_ = true;
    running_ = false;
    alive_ = false;
    socket_.Close();
    channels_.clear();
    deviceMutex_.Release();
  }
  // Close from inside the callback leaves the thread to end on its own; it
  // is joined by the next open or at unload.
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

void passthruAPI::LinkFailed(bool closeSocket) {
  if (closeSocket) socket_.Close();
  running_ = false;
}

bool passthruAPI::StateMachine(std::vector<uint8_t>* request, int waitMs) {
  if (!running_) return false;
  if (request) {
    codec_.Encode(request->data(), request->size());
    if (!socket_.SendAll(request->data(), request->size(), replyTimeoutMs_)) {
      LinkFailed(true);
      return false;
    }
  }
  size_t n = 0;
  const auto io = socket_.Receive(rxBuffer_.data(), rxBuffer_.size(), waitMs, n);
  if (io == DeviceSocket::Io::Closed || io == DeviceSocket::Io::Error) {
    LinkFailed(true);
    return false;
  }
  if (n > 0) stream_.Append(rxBuffer_.data(), n);
  if (n == 0 && stream_.Buffered() < frame::kHeadSize) return true;

  std::vector<uint8_t> f;
  for (;;) {
    const auto r = stream_.Next(codec_, f);
    if (r == FrameStream::Result::NeedMore) break;
    if (r == FrameStream::Result::BadCheck) {
      trace::DecodeFailed();
      LinkFailed(false);
      return false;
    }
    if (r == FrameStream::Result::BadLength) {
      LinkFailed(true);
      return false;
    }
    TakeFrame(f);
  }
  // Abandoned requests whose late reply never came are forgotten.
  const uint64_t now = platform::MonotonicMs();
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->abandoned && now - it->abandonedAt > replyTimeoutMs_)
      it = pending_.erase(it);
    else
      ++it;
  }
  if (n > 0) DeliverReceivedMsgs();
  return running_.load();
}

void passthruAPI::TakeFrame(std::vector<uint8_t>& f) {
  const auto head = frame::MsgHead::Read(f.data());
  if (head.Command == frame::CMD_RX_MSGS) {
    IntakeRecords(f);
    return;
  }
  // A reply belongs to the oldest waiting request with its command (the VCI
  // answers in order); a late reply to an abandoned request is dropped, and
  // a reply nobody waits for is ignored.
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->done || it->command != head.Command) continue;
    if (it->abandoned) {
      pending_.erase(it);
    } else {
      it->reply.swap(f);
      it->done = true;
    }
    return;
  }
}

uint32_t passthruAPI::Exchange(uint32_t command, const std::vector<uint8_t>& body,
                               std::vector<uint8_t>& reply) {
  reply.clear();
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (frame::kHeadSize + body.size() > frame::kMaxFrameLength) return ERR_EXCEEDED_LIMIT;
  std::lock_guard<DeviceLock> g(lock_);
  if (!alive_ || !running_) return ERR_DEVICE_NOT_CONNECTED;
  // Numbered under the lock, so ids follow the order on the wire.
  auto request = frame::BuildFrame(command, nextMsgId_++, body);
  pending_.emplace_back();
  auto me = std::prev(pending_.end());
  me->msgId = wire::ReadLE32(request.data() + frame::kOffMsgId);
  me->command = command;
  auto forget = [&] {
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
      if (it == me) {
        pending_.erase(it);
        return;
      }
  };
  if (!StateMachine(&request, 0)) {
    forget();
    return ERR_DEVICE_NOT_CONNECTED;
  }
  const uint64_t start = platform::MonotonicMs();
  // `me` stays valid: entries are erased only by their own exchange, by the
  // expiry of abandoned entries, and when a new connection is opened (which
  // cannot happen while this exchange holds the lock).
  while (!me->done) {
    if (platform::MonotonicMs() - start >= replyTimeoutMs_) {
      me->abandoned = true;
      me->abandonedAt = platform::MonotonicMs();
      return ERR_DEVICE_NOT_CONNECTED;
    }
    if (!running_ || !StateMachine(nullptr, 1)) {
      forget();
      return ERR_DEVICE_NOT_CONNECTED;
    }
  }
  reply.swap(me->reply);
  pending_.erase(me);
  if (reply.size() < frame::kOffResult + 4) return ERR_FAILED;
  return wire::ReadLE32(reply.data() + frame::kOffResult);
}

CHANNEL* passthruAPI::FindChannel(uint32_t ChannelID) {
  for (auto& c : channels_)
    if (c.ChannelID == ChannelID) return &c;
  return nullptr;
}

}  // namespace korvain::passthru
