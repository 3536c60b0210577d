#include "relay/common/LocalConnection.h"

#include "relay/common/TechnicianLink.h"

namespace korvain::relay {

using asio::ip::tcp;

std::shared_ptr<LocalConnection> LocalConnection::Create(std::shared_ptr<tcp::socket> socket,
                                                         TechnicianLink& link) {
  return std::shared_ptr<LocalConnection>(new LocalConnection(std::move(socket), link));
}

LocalConnection::LocalConnection(std::shared_ptr<tcp::socket> socket, TechnicianLink& link)
    : socket_(std::move(socket)), link_(link), stallTimer_(socket_->get_executor()) {}

void LocalConnection::Start(Handlers handlers) {
  handlers_ = std::move(handlers);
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
  asio::error_code ignored;
  socket_->set_option(tcp::no_delay(true), ignored);
  Read();
}

void LocalConnection::Read() {
  if (closed_) return;
  auto self = shared_from_this();
  socket_->async_read_some(asio::buffer(buffer_),
                           [self](const asio::error_code& ec, size_t n) { self->OnRead(ec, n); });
}

void LocalConnection::OnRead(const asio::error_code& ec, size_t count) {
  if (closed_) return;
  if (ec || count == 0) {
    Close(true);
    return;
  }
  if (handlers_.data) handlers_.data(buffer_.data(), count);
  if (closed_) return;
  if (link_.Congested()) {
    // The link is behind: read on once it has drained.
    std::weak_ptr<LocalConnection> weak = shared_from_this();
    link_.WhenDrained([weak] {
      if (auto self = weak.lock()) self->Read();
    });
    return;
  }
  Read();
}

void LocalConnection::Write(const uint8_t* data, size_t length) {
  if (closed_ || !writer_) return;
  writer_->Push(data, length);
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

// (Re)arms the stall timer while the link is held for this program.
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
