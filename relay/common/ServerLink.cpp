#include "relay/common/ServerLink.h"

#include <algorithm>
#include <cstdio>

#include "platform/Settings.h"
#include "platform/SysInfo.h"
#include "relay/common/PeerText.h"
#include "wire/Bytes.h"
#include "wire/Endpoints.h"

namespace korvain::relay {

using asio::ip::tcp;

uint16_t RelayServerPort() {
  const int port = platform::Settings::GetInt("RelayServerPort", wire::kRelayServerPort);
  return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : wire::kRelayServerPort;
}

bool ReadControllerLoginAnswer(const FrameView& frame, ControllerLoginAnswer& answer) {
  if (frame.length < 13) return false;
  answer.code = frame.u32At(5);
  answer.user.clear();
  answer.address.clear();
  if (answer.code != 0) return true;
  const std::string text = BoundedText(frame.bytes + 9, frame.length - 13);
  char user[64] = {};
  char address[32] = {};
  std::sscanf(text.c_str(), "UserName=%63[^,],IP=%31s", user, address);
  answer.user = user;
  answer.address = address;
  return true;
}

uint64_t UnixMicros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

std::shared_ptr<ServerLink> ServerLink::Create(asio::io_context& loop, Handlers handlers,
                                               WriteQueue::Limits limits) {
  return std::shared_ptr<ServerLink>(new ServerLink(loop, std::move(handlers), limits));
}

ServerLink::ServerLink(asio::io_context& loop, Handlers handlers, WriteQueue::Limits limits)
    : socket_(std::make_shared<tcp::socket>(loop)),
      handlers_(std::move(handlers)),
      limits_(limits) {}

ServerLink::~ServerLink() {
  if (writer_) writer_->Close();
}

void ServerLink::Connect(const tcp::endpoint& server) {
  auto self = shared_from_this();
  socket_->async_connect(server, [self](const asio::error_code& ec) {
    if (self->ended_) return;
    if (ec) {
      self->ended_ = true;
      asio::error_code ignored;
      self->socket_->close(ignored);
      if (self->handlers_.connectFailed) self->handlers_.connectFailed(ec);
      return;
    }
    self->Established();
    if (self->handlers_.connected) self->handlers_.connected();
  });
}

void ServerLink::Serve(std::shared_ptr<tcp::socket> socket, uint32_t seed) {
  socket_ = std::move(socket);
  seed_ = seed;
  seedReceived_ = true;
  reader_.SetSeed(seed);
  Established();
  uint8_t bytes[4];
  wire::WriteLE32(bytes, seed);
  writer_->Push(bytes, sizeof(bytes));
}

// The TCP link is there: the write queue, the first read.
void ServerLink::Established() {
  asio::error_code ignored;
  socket_->set_option(tcp::no_delay(true), ignored);
  std::weak_ptr<ServerLink> weak = shared_from_this();
  WriteQueue::Handlers queueHandlers;
  queueHandlers.written = [weak](size_t written) {
    if (auto link = weak.lock()) {
      std::lock_guard<std::mutex> guard(link->countLock_);
      link->bytesSent_ += written;
    }
  };
  queueHandlers.failed = [weak](const asio::error_code& wec) {
    if (auto link = weak.lock()) {
      link->End(wec == asio::error::no_buffer_space ? Loss::Overflow : Loss::WriteFailed);
    }
  };
  writer_ = WriteQueue::Create(socket_, limits_, std::move(queueHandlers));
  lastReceive_ = platform::MonotonicTicks100ns();
  StartRead();
}

void ServerLink::Close() {
  if (ended_) return;
  ended_ = true;
  if (writer_) writer_->Close();
  asio::error_code ignored;
  socket_->shutdown(tcp::socket::shutdown_both, ignored);
  socket_->close(ignored);
}

bool ServerLink::open() const { return !ended_ && socket_->is_open(); }

void ServerLink::End(Loss why) {
  if (ended_) return;
  Close();
  if (handlers_.lost) handlers_.lost(why);
}

void ServerLink::StartRead() {
  auto self = shared_from_this();
  // Received bytes go straight into the frame reader's room, which is kept
  // from read to read.
  socket_->async_read_some(asio::buffer(reader_.Space(kReadSize), kReadSize),
                           [self](const asio::error_code& ec, size_t count) {
                             if (self->ended_) return;
                             self->OnRead(ec, count);
                           });
}

void ServerLink::OnRead(const asio::error_code& ec, size_t count) {
  if (ec || count == 0) {
    End(Loss::ReadFailed);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(countLock_);
    bytesRead_ += count;
  }
  lastReceive_ = platform::MonotonicTicks100ns();

  if (!seedReceived_) {
    // The seed is the first four bytes, however the reads split them; what
    // came with them in the same read is dropped.
    reader_.Commit(count);
    const size_t take = std::min<size_t>(4 - seedCount_, reader_.Buffered());
    std::copy(reader_.Unread(), reader_.Unread() + take, seedBytes_ + seedCount_);
    seedCount_ += take;
    reader_.Clear();
    if (seedCount_ == 4) {
      seed_ = wire::ReadLE32(seedBytes_);
      seedReceived_ = true;
      reader_.SetSeed(seed_);
      if (handlers_.seeded) handlers_.seeded();
      if (ended_) return;
    }
    StartRead();
    return;
  }

  reader_.Commit(count);
  FrameView frame;
  for (;;) {
    const FrameReader::Result result = reader_.Next(frame);
    if (result == FrameReader::Result::NeedMore) break;
    if (result == FrameReader::Result::Broken) {
      reader_.Clear();
      End(Loss::BadFrame);
      return;
    }
    if (handlers_.frame) handlers_.frame(frame);
    if (ended_) return;
  }
  reader_.Compact();
  if (holds_ > 0) {
    readPaused_ = true;  // a local program is behind; ReleaseReading goes on
    return;
  }
  StartRead();
}

void ServerLink::ReleaseReading() {
  if (holds_ > 0) --holds_;
  if (holds_ == 0 && readPaused_ && !ended_) {
    readPaused_ = false;
    StartRead();
  }
}

void ServerLink::SendLogin(const std::string& text, bool withNul) {
  SendFrame(RELAY_MSG_LOGIN, reinterpret_cast<const uint8_t*>(text.c_str()),
            text.size() + (withNul ? 1 : 0));
}

void ServerLink::SendFrame(uint8_t type, const uint8_t* payload, size_t length) {
  if (ended_ || !seedReceived_ || !writer_) return;
  uint8_t* out = writer_->Reserve(length + kFrameOverhead);
  if (!out) return;
  EncodeFrame(out, seed_, type, payload, length);
  writer_->Flush();
}

void ServerLink::SendAddressFrame(uint8_t type, uint32_t address, uint16_t port,
                                  const uint8_t* data, size_t length) {
  if (ended_ || !seedReceived_ || !writer_) return;
  uint8_t* out = writer_->Reserve(length + kAddressHead);
  if (!out) return;
  EncodeAddressFrame(out, seed_, type, address, port, data, length);
  writer_->Flush();
}

bool ServerLink::SendPing(uint64_t stamp) {
  if (ended_ || !seedReceived_ || !writer_) return false;
  if (pingBatch_ != 0 && writer_->doneBatch() < pingBatch_) return false;
  uint8_t payload[8];
  wire::WriteLE32(payload, static_cast<uint32_t>(stamp));
  wire::WriteLE32(payload + 4, static_cast<uint32_t>(stamp >> 32));
  pingBatch_ = writer_->currentBatch();
  SendFrame(RELAY_MSG_PING, payload, sizeof(payload));
  return true;
}

void ServerLink::SendBytes(const uint8_t* bytes, size_t length) {
  if (ended_ || !seedReceived_ || !writer_) return;
  writer_->Push(bytes, length);
}

void ServerLink::RestartCounters(uint64_t read) {
  std::lock_guard<std::mutex> guard(countLock_);
  bytesSent_ = 0;
  bytesRead_ = read;
}

uint64_t ServerLink::bytesSent() const {
  std::lock_guard<std::mutex> guard(countLock_);
  return bytesSent_;
}

uint64_t ServerLink::bytesRead() const {
  std::lock_guard<std::mutex> guard(countLock_);
  return bytesRead_;
}

void ServerLink::WhenDrained(std::function<void()> resume) {
  if (!writer_ || ended_) return;
  writer_->WhenDrained(std::move(resume));
}

int32_t ServerLink::status() const {
  std::lock_guard<std::mutex> guard(statusLock_);
  return status_;
}

void ServerLink::SetStatus(int32_t status) {
  {
    std::lock_guard<std::mutex> guard(statusLock_);
    status_ = status;
  }
  statusChanged_.notify_all();
}

int32_t ServerLink::WaitWhile(const std::function<bool(int32_t)>& unsettled,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(statusLock_);
  statusChanged_.wait_for(lock, timeout, [&] { return !unsettled(status_); });
  return status_;
}

}  // namespace korvain::relay
