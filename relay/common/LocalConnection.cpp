#include "relay/common/LocalConnection.h"

#include <vector>

namespace korvain::relay {

using asio::ip::tcp;

namespace {
// The loop thread's read buffer: every connection of the loop reads into it
// and hands the bytes on before the next read starts.
uint8_t* ReadBuffer() {
  thread_local std::vector<uint8_t> buffer(LocalConnection::kReadSize);
  return buffer.data();
}
}  // namespace

std::shared_ptr<LocalConnection> LocalConnection::Create(std::shared_ptr<tcp::socket> socket,
                                                         FlowLink& link) {
  return std::shared_ptr<LocalConnection>(new LocalConnection(std::move(socket), link));
}

LocalConnection::LocalConnection(std::shared_ptr<tcp::socket> socket, FlowLink& link)
    : socket_(std::move(socket)), link_(link), stallTimer_(socket_->get_executor()) {}

void LocalConnection::MakeWriter() {
  std::weak_ptr<LocalConnection> weak = shared_from_this();
  WriteQueue::Handlers queueHandlers;
  queueHandlers.failed = [weak](const asio::error_code&) {
    if (auto self = weak.lock()) self->Close(true);
  };
  queueHandlers.written = [weak](size_t) {
    // Progress: a held link waits for the next stall time afresh.
    if (auto self = weak.lock()) {
      if (self->holding_) self->Hold();
    }
  };
  writer_ = WriteQueue::Create(socket_, WriteQueue::Limits(), std::move(queueHandlers));
}

void LocalConnection::Start(Handlers handlers) {
  handlers_ = std::move(handlers);
  MakeWriter();
  Established();
}

void LocalConnection::Connect(const tcp::endpoint& peer, Handlers handlers) {
  handlers_ = std::move(handlers);
  MakeWriter();
  auto self = shared_from_this();
  socket_->async_connect(peer, [self](const asio::error_code& ec) {
    if (self->closed_) return;
    if (ec) {
      self->Close(true);
      return;
    }
    self->Established();
  });
}

void LocalConnection::Established() {
  connected_ = true;
  asio::error_code ignored;
  socket_->set_option(tcp::no_delay(true), ignored);
  socket_->non_blocking(true, ignored);
  writer_->Flush();  // what waited for the connection
  Read();
}

void LocalConnection::Read() {
  if (closed_) return;
  auto self = shared_from_this();
  socket_->async_wait(tcp::socket::wait_read,
                      [self](const asio::error_code& ec) { self->OnReadable(ec); });
}

void LocalConnection::OnReadable(const asio::error_code& waitError) {
  if (closed_) return;
  if (!waitError && link_.Congested()) {
    // Another connection filled the link meanwhile: the bytes wait.
    WaitForLink();
    return;
  }
  asio::error_code ec = waitError;
  size_t count = 0;
  uint8_t* buffer = ReadBuffer();
  if (!ec) count = socket_->read_some(asio::buffer(buffer, kReadSize), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    Read();  // woken without data after all
    return;
  }
  if (ec || count == 0) {
    Close(true);
    return;
  }
  if (handlers_.data) handlers_.data(buffer, count);
  if (closed_) return;
  if (link_.Congested()) {
    WaitForLink();
    return;
  }
  Read();
}

// The link is behind: read on once it has drained.
void LocalConnection::WaitForLink() {
  std::weak_ptr<LocalConnection> weak = shared_from_this();
  link_.WhenDrained([weak] {
    if (auto self = weak.lock()) self->Read();
  });
}

void LocalConnection::Write(const uint8_t* data, size_t length) {
  if (closed_ || !writer_) return;
  if (connected_) {
    writer_->Push(data, length);
  } else {
    writer_->Append(data, length);  // goes out once connected
  }
  if (!closed_ && writer_->congested() && !holding_) {
    holding_ = true;
    link_.HoldReading();
    std::weak_ptr<LocalConnection> weak = shared_from_this();
    writer_->WhenDrained([weak] {
      if (auto self = weak.lock()) self->Release();
    });
    Hold();
  }
}

// (Re)arms the stall timer while the link is held for this peer.
void LocalConnection::Hold() {
  std::weak_ptr<LocalConnection> weak = shared_from_this();
  stallTimer_.expires_after(kStallTime);
  stallTimer_.async_wait([weak](const asio::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) {
      if (self->holding_) self->Close(true);  // it has stopped reading
    }
  });
}

void LocalConnection::Release() {
  if (!holding_) return;
  holding_ = false;
  stallTimer_.cancel();
  link_.ReleaseReading();
}

void LocalConnection::Close(bool notify) {
  if (closed_) return;
  closed_ = true;
  Release();
  if (writer_) writer_->Close();
  asio::error_code ignored;
  socket_->shutdown(tcp::socket::shutdown_both, ignored);
  socket_->close(ignored);
  if (notify && handlers_.ended) handlers_.ended();
}

}  // namespace korvain::relay
