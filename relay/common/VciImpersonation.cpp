#include "relay/common/VciImpersonation.h"

#include <cstdarg>

#include "relay/common/PeerText.h"
#include "relay/common/SocketHelpers.h"
#include "relay/common/TechnicianLog.h"
#include "wire/Endpoints.h"

namespace korvain::relay {

using asio::ip::tcp;

VciImpersonation::VciImpersonation(asio::io_context& loop, TechnicianLink& link,
                                   const TechnicianConfig& config)
    : loop_(loop), link_(link), config_(config) {}

VciImpersonation::~VciImpersonation() { CloseAll(); }

void VciImpersonation::Log(const char* operation, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TechnicianLog(config_.className, operation, format, args);
  va_end(args);
}

bool VciImpersonation::Open(std::string* errorText) {
  asio::error_code ec;
  auto acceptor =
      OpenListener(loop_, tcp::endpoint(asio::ip::address_v4(kVciAddress), kVciPort), ec);
  if (ec) {
    if (errorText) *errorText = ec.message();
    return false;
  }
  acceptor_ = acceptor;
  Accept();
  return true;
}

void VciImpersonation::Accept() {
  if (!acceptor_ || closed_) return;
  auto socket = std::make_shared<tcp::socket>(loop_);
  auto acceptor = acceptor_;
  acceptor->async_accept(*socket, [this, socket, acceptor](const asio::error_code& ec) {
    if (closed_ || acceptor != acceptor_) return;
    OnAccept(ec, socket);
  });
}

void VciImpersonation::OnAccept(const asio::error_code& ec, std::shared_ptr<tcp::socket> socket) {
  if (ec) {
    CloseQuietly(*socket);
    if (config_.logVciAcceptFailure) {
      Log("Vci_accept", "accept IP=%s,port=%u, error code=%d, error message=%s",
          wire::kVciAddressText, unsigned{kVciPort}, ec.value(), ec.message().c_str());
    }
    return;  // accepting stops for the life of the object
  }
  if (PeerAddress(*socket) != kVciAddress || !link_.LoggedIn()) {
    CloseQuietly(*socket);
    Accept();
    return;
  }
  if (connection_) {
    // The replaced connection ends here and the other side is told so with
    // type 18, before the new connection's type 17: the workshop side looks
    // links up by address and port, first match, so the old link must be
    // gone there before the new one is opened, or the new program's bytes
    // would reach the old link to the VCI.
    connection_->Close(false);
    connection_.reset();
    link_.SendAddressFrame(RELAY_MSG_TCP_CLOSE, kVciAddress, kVciPort, nullptr, 0);
  }
  auto connection = LocalConnection::Create(socket, link_);
  connection_ = connection;
  Log("Vci_accept", "accept IP=%s,port=%u", wire::kVciAddressText, unsigned{kVciPort});
  link_.SendAddressFrame(RELAY_MSG_TCP_OPEN, kVciAddress, kVciPort, nullptr, 0);
  const LocalConnection* raw = connection.get();
  LocalConnection::Handlers handlers;
  handlers.data = [this, raw](const uint8_t* data, size_t length) {
    // Vci_read: forwarded while this is the connection and the link is up.
    if (closed_) return;
    if (connection_.get() != raw || !link_.LoggedIn()) {
      if (connection_.get() == raw) {
        connection_->Close(true);
      }
      return;
    }
    if (config_.logData) {
      Log("Vci_read", "read IP=%s,port=%u,data=%s", wire::kVciAddressText, unsigned{kVciPort},
          HexDump(data, length).c_str());
    }
    link_.SendAddressFrame(RELAY_MSG_TCP_DATA, kVciAddress, kVciPort, data, length);
  };
  handlers.ended = [this, raw] {
    if (!closed_) Ended(raw);
  };
  connection->Start(std::move(handlers));
  Accept();
}

void VciImpersonation::Ended(const LocalConnection* connection) {
  if (connection_.get() != connection) return;
  connection_.reset();
  link_.SendAddressFrame(RELAY_MSG_TCP_CLOSE, kVciAddress, kVciPort, nullptr, 0);
}

bool VciImpersonation::OnRelayTcpData(const FrameView& frame) {
  if (frame.address() != kVciAddress || frame.port() != kVciPort || !connection_ ||
      !connection_->open()) {
    return false;
  }
  if (config_.logData) {
    Log("Vci_write", "write IP=%s,port=%u,data=%s", wire::kVciAddressText, unsigned{kVciPort},
        HexDump(frame.data(), frame.dataLength()).c_str());
  }
  connection_->Write(frame.data(), frame.dataLength());
  return true;
}

bool VciImpersonation::OnRelayPeerClosed(const FrameView& frame) {
  if (frame.address() != kVciAddress || frame.port() != kVciPort || !connection_ ||
      !connection_->open()) {
    return false;
  }
  // Closed as if its read had ended, which tells the other side with type 18.
  connection_->Close(true);
  return true;
}

void VciImpersonation::CloseAll() {
  if (closed_) return;
  closed_ = true;
  if (connection_) connection_->Close(false);
  connection_.reset();
  asio::error_code ignored;
  if (acceptor_) acceptor_->close(ignored);
}

}  // namespace korvain::relay
