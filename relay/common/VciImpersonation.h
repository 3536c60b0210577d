// The remote VCI made local: a listener on 169.254.100.1:38881 whose one
// accepted connection (from 169.254.100.1, while logged in) is mirrored to
// the VCI on the other side with frames of types 17, 18 and 19.  A newer
// connection replaces the older.  Loop-thread only.
#pragma once

#include <asio.hpp>
#include <memory>
#include <string>

#include "relay/common/LocalConnection.h"
#include "relay/common/TechnicianLink.h"
#include "wire/RelayFrame.h"

namespace korvain::relay {

class VciImpersonation {
 public:
  VciImpersonation(asio::io_context& loop, TechnicianLink& link, const TechnicianConfig& config);
  ~VciImpersonation();
  VciImpersonation(const VciImpersonation&) = delete;
  VciImpersonation& operator=(const VciImpersonation&) = delete;

  // Opens the listener and starts accepting; false with the error text.
  bool Open(std::string* errorText);

  // Frames of the other side for 169.254.100.1:38881; false when no local
  // connection is open to take them (they then go to the DoIP relaying).
  bool OnRelayTcpData(const FrameView& frame);     // type 19
  bool OnRelayPeerClosed(const FrameView& frame);  // type 20

  // Closes the listener and the connection; nothing more is sent.
  void CloseAll();

 private:
  void Accept();
  void OnAccept(const asio::error_code& ec, std::shared_ptr<asio::ip::tcp::socket> socket);
  void Ended(const LocalConnection* connection);
  void Log(const char* operation, const char* format, ...) __attribute__((format(printf, 3, 4)));

  asio::io_context& loop_;
  TechnicianLink& link_;
  const TechnicianConfig config_;
  std::shared_ptr<asio::ip::tcp::acceptor> acceptor_;
  std::shared_ptr<LocalConnection> connection_;
  bool closed_ = false;
};

}  // namespace korvain::relay
