// Small socket helpers of the relay libraries' event-loop code.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <memory>

namespace korvain::relay {

// Host-order IPv4 address; 0 for anything else.
inline uint32_t HostOrder(const asio::ip::address& address) {
  return address.is_v4() ? address.to_v4().to_uint() : 0;
}

// Peer address of a just-accepted socket; 0 when it cannot be read (the
// peer may already be gone).
inline uint32_t PeerAddress(asio::ip::tcp::socket& socket) {
  asio::error_code ec;
  const asio::ip::tcp::endpoint peer = socket.remote_endpoint(ec);
  return ec ? 0 : HostOrder(peer.address());
}

inline void CloseQuietly(asio::ip::tcp::socket& socket) {
  asio::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// A listener with address reuse on, bound and listening; `ec` tells a failure.
inline std::shared_ptr<asio::ip::tcp::acceptor> OpenListener(
    asio::io_context& loop, const asio::ip::tcp::endpoint& endpoint, asio::error_code& ec) {
  auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(loop);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  return acceptor;
}

}  // namespace korvain::relay
