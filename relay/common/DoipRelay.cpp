/*
 * Relays DoIP traffic between the local tester on the adapter and the technician link. SetDoipMod
 * announces the chosen mode over the link, then binds a wildcard UDP socket for it, retrying on a
 * timer. Once bound, the socket becomes a monitor that forwards the tester's datagrams to the
 * link. A datagram from the link gets an alias address for its remote sender, taken from a fixed
 * range, with a TCP listener on that alias. The datagram is then broadcast locally from the alias,
 * and connections accepted there are bridged into TCP frames keyed by the remote address. CloseAll
 * sets closed_, which every callback checks first, and it ends pending bind attempts by calling
 * their done callbacks.
 */
#include "relay/common/DoipRelay.h"

#include <chrono>
#include <cstdarg>
#include <future>

#include "relay/common/PeerText.h"
#include "relay/common/RawUdp.h"
#include "relay/common/SocketHelpers.h"
#include "relay/common/TechnicianLog.h"
#include "wire/Bytes.h"

namespace korvain::relay {

using asio::ip::tcp;
using asio::ip::udp;

namespace {
constexpr auto kBindRetry = std::chrono::milliseconds(500);
constexpr auto kBindGiveUp = std::chrono::milliseconds(6000);
}  // namespace

// The socket is shared so that a monitor can take it over after a successful bind. done is moved
// out before it is called, so it runs at most once, whether through finish or CloseAll.
struct DoipRelay::BindAttempt {
  explicit BindAttempt(asio::io_context& loop)
      : socket(std::make_shared<udp::socket>(loop)), timer(loop) {}
  std::shared_ptr<udp::socket> socket;
  asio::steady_timer timer;
  uint16_t port = 0;
  std::chrono::steady_clock::time_point start;
  std::function<void()> done;
};

DoipRelay::DoipRelay(asio::io_context& loop, TechnicianLink& link, const TechnicianConfig& config)
    : loop_(loop), link_(link), config_(config) {}

// CloseAll returns at once when closed_ is already set, so an earlier explicit close does no harm
// here.
DoipRelay::~DoipRelay() { CloseAll(); }

void DoipRelay::Log(const char* operation, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TechnicianLog(config_.className, operation, format, args);
  va_end(args);
}

// ------------------------------------------------------------ the mode

void DoipRelay::SetDoipMod(int32_t mode, std::function<void()> done) {
  // After close, done still runs at once, so a waiter such as SetDoipModAndWait is not left
  // hanging.
  if (closed_) {
    done();
    return;
  }
  uint16_t port = 0;
  // Modes 1 and 3 use the DoIP port and mode 2 uses the alternate UDP port. Any other mode is
  // announced but binds nothing and leaves doipMode_ as it was.
  if (mode == 1 || mode == 3) {
    port = wire::kDoipPort;
  } else if (mode == 2) {
    port = wire::kDoipAltUdpPort;
  }
  // The mode is in place before its announcement leaves, so a caller that
  // sees the announcement also reads the mode.
  if (port != 0) doipMode_ = mode;
  // The mode is kept so that AnnounceMode can send it again later. A later call with another mode
  // replaces it.
  announced_ = true;
  announcedMode_ = mode;
  AnnounceMode();
  if (port == 0) {
    done();
    return;
  }
  // The attempt is listed in attempts_ so that CloseAll can cancel its timer and call its done
  // callback.
  auto attempt = std::make_shared<BindAttempt>(loop_);
  attempt->port = port;
  attempt->start = std::chrono::steady_clock::now();
  attempt->done = std::move(done);
  attempts_.push_back(attempt);
  TryBind(attempt);
}

void DoipRelay::AnnounceMode() {
  if (!announced_ || closed_) return;
  uint8_t payload[4];
  // The mode goes out as a 4-byte little-endian value.
  wire::WriteLE32(payload, static_cast<uint32_t>(announcedMode_));
  link_.SendFrame(RELAY_MSG_DOIP_MODE, payload, sizeof(payload));
}

void DoipRelay::TryBind(const std::shared_ptr<BindAttempt>& attempt) {
  // finish takes the attempt off the list and then runs its done callback, exactly where a bind
  // succeeds, is abandoned or meets a close.
  auto finish = [this, attempt] {
    for (auto it = attempts_.begin(); it != attempts_.end(); ++it) {
      if (*it == attempt) {
        attempts_.erase(it);
        break;
      }
    }
    auto done = std::move(attempt->done);
    if (done) done();
  };
  if (closed_) {
    finish();
    return;
  }
  // Datagrams to the tester's broadcast reach only a socket bound to the
  // wildcard address on Linux; the sender filter keeps it to the adapter.
  asio::error_code ec;
  udp::socket& socket = *attempt->socket;
  // Each try opens the same socket object afresh, and a failed try closes it below so the next one
  // can open it again.
  socket.open(udp::v4(), ec);
  if (!ec) socket.set_option(udp::socket::reuse_address(true), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), attempt->port), ec);
  if (!ec) {
    auto monitor = std::make_shared<UdpMonitor>();
    monitor->socket = attempt->socket;
    monitor->port = attempt->port;
    monitors_.push_back(monitor);
    Receive(monitor);
    finish();
    return;
  }
  asio::error_code ignored;
  socket.close(ignored);
  // The next retry must start within the give-up time. Ignoring run time, tries happen at 0, 0.5 s
  // and so on up to 6.0 s, since at 6.0 s the elapsed 6000 ms plus 500 exceeds 6000.
  if (std::chrono::steady_clock::now() - attempt->start + kBindRetry > kBindGiveUp) {
    finish();  // given up without a report; the mode stays set and announced
    return;
  }
  attempt->timer.expires_after(kBindRetry);
  // The wait's error is ignored. After CloseAll cancels it, TryBind sees closed_ and finishes, and
  // by then done is already empty.
  attempt->timer.async_wait([this, attempt](const asio::error_code&) { TryBind(attempt); });
}

void DoipRelay::Receive(const std::shared_ptr<UdpMonitor>& monitor) {
  monitor->socket->async_receive_from(
      asio::buffer(monitor->buffer), monitor->sender,
      [this, monitor](const asio::error_code& ec, size_t count) {
        // Returning without a new receive ends this monitor's loop for good.
        if (closed_ || ec == asio::error::operation_aborted || !monitor->socket->is_open()) return;
        // DOIP_UdpMonitorRead: datagrams of the local tester only.  While the
        // link is congested they are dropped, as a busy network would.
        if (!ec && count > 0 && HostOrder(monitor->sender.address()) == kVciAddress &&
            !link_.Congested()) {
          // The tester's source port is remembered so that datagrams from the link can be sent
          // back to it in OnRelayUdp.
          testerPort_ = monitor->sender.port();
          if (config_.logData) {
            Log("DOIP_UdpMonitorRead", "data=%s", HexDump(monitor->buffer.data(), count).c_str());
          }
          // The datagram goes out with address 0xFFFFFFFF and the port of the monitor it arrived
          // on.
          link_.SendAddressFrame(RELAY_MSG_UDP, 0xFFFFFFFFu, monitor->port, monitor->buffer.data(),
                                 count);
        }
        // Any other error, or a datagram that was filtered out, still rearms the receive.
        Receive(monitor);
      });
}

// ------------------------------------------------------- frames from the link

void DoipRelay::OnRelayUdp(const FrameView& frame) {
  const uint32_t address = frame.address();
  const uint16_t port = frame.port();
  // A longer datagram than any side reads is cut to that size.
  const size_t length = std::min(frame.dataLength(), kMaxDatagram);
  const uint8_t* data = frame.data();
  if (port == kMulticastPort) {
    SendMulticast(data, length);
    return;
  }
  // A remote address keeps the alias it was first given for as long as the table holds it. Only
  // CloseAll empties the table.
  uint32_t aliasAddress = 0;
  for (auto& entry : aliasTable_) {
    if (entry.second.remoteAddress == address) {
      aliasAddress = entry.first;
      break;
    }
  }
  if (aliasAddress == 0) {
    // The lowest free alias in the range is taken. When all are used, the datagram is dropped.
    for (uint32_t candidate = kFirstAlias; candidate <= kLastAlias; ++candidate) {
      if (!aliasTable_.count(candidate)) {
        aliasAddress = candidate;
        break;
      }
    }
    if (aliasAddress == 0) {
      Log("DOIP_UdpMonitorRead", "alias table full, datagram from %s dropped",
          DottedAddress(address).c_str());
      return;
    }
    Alias fresh;
    fresh.remoteAddress = address;
    // A datagram on the alternate UDP port gets its listener on the alternate TCP port; any other
    // port listens on the port itself.
    fresh.port = port == wire::kDoipAltUdpPort ? wire::kDoipAltTcpPort : port;
    asio::error_code ec;
    auto listener =
        OpenListener(loop_, tcp::endpoint(asio::ip::address_v4(aliasAddress), fresh.port), ec);
    // A listener that fails is only logged. The alias is still stored, so datagrams are relayed
    // under it, but no listen is tried again for that address.
    if (ec) {
      Log("DOIP_accept", "listen IP=%s,port=%u error=%s", DottedAddress(aliasAddress).c_str(),
          fresh.port, ec.message().c_str());
    } else {
      fresh.listener = listener;
    }
    aliasTable_.emplace(aliasAddress, fresh);
    if (fresh.listener) Accept(aliasAddress, fresh.listener);
  }
  const std::string source = DottedAddress(aliasAddress);
  if (config_.logData) {
    Log("Ser_read", "UDP13400 MSG,rscPort=%u,sendIP=%s,sendPort=%u,data=%s", port, source.c_str(),
        testerPort_, HexDump(data, length).c_str());
  }
  // Each datagram goes out twice from the alias address: once as a broadcast on its own port, and
  // once to the tester's remembered port on the link-local broadcast once a tester datagram has
  // been seen.
  SendRawUdp(data, length, source, port, "255.255.255.255", port);
  if (testerPort_ != 0)
    SendRawUdp(data, length, source, port, wire::kLinkLocalBroadcastText, testerPort_);
}

void DoipRelay::OnRelayTcpData(const FrameView& frame) {
  Alias* alias = FindByRemote(frame.address());
  // Data for an address without an open local connection is dropped.
  if (!alias || !alias->connection || !alias->connection->open()) return;
  if (config_.logData) {
    Log("DOIP_write", "vciRead ip=%s,port=%u,data=%s", DottedAddress(alias->remoteAddress).c_str(),
        alias->port, HexDump(frame.data(), frame.dataLength()).c_str());
  }
  alias->connection->Write(frame.data(), frame.dataLength());
}

void DoipRelay::OnRelayPeerClosed(const FrameView& frame) {
  Alias* alias = FindByRemote(frame.address());
  // Closed as if its read had ended, which tells the other side with type 18.
  if (alias && alias->connection) alias->connection->Close(true);
}

void DoipRelay::SendMulticast(const uint8_t* data, size_t length) {
  // The multicast socket is made on first use, bound to the VCI address and joined to the group.
  // On any failure nothing is kept, so the next datagram tries again.
  if (!multicastSocket_) {
    const asio::ip::address_v4 vci(kVciAddress);
    auto socket = std::make_shared<udp::socket>(loop_);
    asio::error_code ec;
    socket->open(udp::v4(), ec);
    if (!ec) socket->set_option(udp::socket::reuse_address(true), ec);
    if (!ec) socket->set_option(asio::socket_base::broadcast(true), ec);
    if (!ec) socket->bind(udp::endpoint(vci, kMulticastPort), ec);
    if (!ec) {
      socket->set_option(
          asio::ip::multicast::join_group(asio::ip::address_v4(kMulticastGroup), vci), ec);
    }
    if (!ec) socket->set_option(asio::ip::multicast::outbound_interface(vci), ec);
    if (ec) {
      Log("DOIP_UdpWrite", "err=%u", static_cast<uint32_t>(ec.value()));
      return;
    }
    multicastSocket_ = socket;
  }
  // The bytes are copied into a buffer that the completion handler holds, so the caller's data
  // need not outlive the asynchronous send.
  auto buffer = std::make_shared<std::vector<uint8_t>>(data, data + length);
  auto socket = multicastSocket_;
  socket->async_send_to(asio::buffer(*buffer),
                        udp::endpoint(asio::ip::address_v4(kMulticastGroup), kMulticastPort),
                        [this, buffer, socket](const asio::error_code& ec, size_t) {
                          // Only failures are logged; nothing is resent.
                          if (ec && ec != asio::error::operation_aborted && !closed_) {
                            Log("DOIP_UdpWrite", "err=%u", static_cast<uint32_t>(ec.value()));
                          }
                        });
}

// ------------------------------------------------------------ alias links

DoipRelay::Alias* DoipRelay::FindByRemote(uint32_t remoteAddress) {
  for (auto& entry : aliasTable_) {
    if (entry.second.remoteAddress == remoteAddress) return &entry.second;
  }
  return nullptr;
}

DoipRelay::Alias* DoipRelay::FindByConnection(const LocalConnection* connection) {
  for (auto& entry : aliasTable_) {
    if (entry.second.connection.get() == connection) return &entry.second;
  }
  return nullptr;
}

void DoipRelay::Accept(uint32_t aliasAddress, std::shared_ptr<tcp::acceptor> listener) {
  auto socket = std::make_shared<tcp::socket>(loop_);
  // The handler captures the listener and socket so both live until the accept completes.
  listener->async_accept(*socket,
                         [this, aliasAddress, listener, socket](const asio::error_code& ec) {
                           if (closed_) return;
                           OnAccept(aliasAddress, listener, ec, socket);
                         });
}

void DoipRelay::OnAccept(uint32_t aliasAddress, const std::shared_ptr<tcp::acceptor>& listener,
                         const asio::error_code& ec, std::shared_ptr<tcp::socket> socket) {
  auto it = aliasTable_.find(aliasAddress);
  // The listener is no longer the alias's own, either because the table was cleared or because the
  // entry changed, so it is closed and accepting on it ends.
  if (it == aliasTable_.end() || it->second.listener != listener) {
    asio::error_code ignored;
    listener->close(ignored);
    return;
  }
  Alias& alias = it->second;
  if (ec) {
    // A failed accept is no connection; accepting on this alias ends, as on
    // the VCI listener.
    CloseQuietly(*socket);
    return;
  }
  // Only programs on the adapter may reach the DoIP units.
  const uint32_t peer = PeerAddress(*socket);
  // Only the top three bytes are compared, so any peer in the VCI address's /24 passes. A refused
  // peer does not stop accepting.
  if ((peer & 0xFFFFFF00u) != (kVciAddress & 0xFFFFFF00u)) {
    CloseQuietly(*socket);
    Accept(aliasAddress, listener);
    return;
  }
  // An alias holds one connection: a new accept closes the previous one, passing false.
  if (alias.connection) alias.connection->Close(false);
  auto connection = LocalConnection::Create(socket, link_);
  alias.connection = connection;
  const uint32_t remote = alias.remoteAddress;
  Log("DOIP_accept", "accept IP=%u.%u.%u.%u,port=%u", (remote >> 24) & 0xFF, (remote >> 16) & 0xFF,
      (remote >> 8) & 0xFF, remote & 0xFF, alias.port);
  link_.SendAddressFrame(RELAY_MSG_TCP_OPEN, remote, alias.port, nullptr, 0);
  // The handlers keep a raw pointer only as a lookup key. Once a newer connection replaces this
  // one, FindByConnection no longer finds it and its handlers do nothing.
  const LocalConnection* raw = connection.get();
  LocalConnection::Handlers handlers;
  handlers.data = [this, raw](const uint8_t* data, size_t length) {
    // Bytes of the local DoIP connection go to the other side's unit.
    if (closed_) return;
    Alias* owner = FindByConnection(raw);
    if (!owner) return;
    if (config_.logData) {
      Log("DOIP_read", "vciSend ip=%s,port=%u,data=%s", DottedAddress(owner->remoteAddress).c_str(),
          owner->port, HexDump(data, length).c_str());
    }
    link_.SendAddressFrame(RELAY_MSG_TCP_DATA, owner->remoteAddress, owner->port, data, length);
  };
  handlers.ended = [this, raw] {
    if (closed_) return;
    // The alias keeps the closed connection until a new one replaces it.
    if (Alias* owner = FindByConnection(raw)) {
      link_.SendAddressFrame(RELAY_MSG_TCP_CLOSE, owner->remoteAddress, owner->port, nullptr, 0);
    }
  };
  connection->Start(std::move(handlers));
  Accept(aliasAddress, listener);
}

void DoipRelay::CloseAll() {
  if (closed_) return;
  closed_ = true;
  asio::error_code ignored;
  // Closing the sockets and listeners aborts their pending operations, and their handlers return
  // on closed_.
  if (multicastSocket_) multicastSocket_->close(ignored);
  for (auto& entry : aliasTable_) {
    if (entry.second.connection) entry.second.connection->Close(false);
    if (entry.second.listener) entry.second.listener->close(ignored);
  }
  aliasTable_.clear();
  for (auto& monitor : monitors_) monitor->socket->close(ignored);
  monitors_.clear();
  // Bind retries end now; their callers hear that the call is over.
  auto attempts = attempts_;
  attempts_.clear();
  for (auto& attempt : attempts) {
    attempt->timer.cancel();
    auto done = std::move(attempt->done);
    if (done) done();
  }
}

void DoipRelay::SetDoipModAndWait(EventLoop& loop, int32_t mode) {
  // The promise is shared with the posted task and with done. If the task is destroyed without
  // setting it, get throws future_error.
  auto finished = std::make_shared<std::promise<void>>();
  auto done = finished->get_future();
  loop.Run([this, mode, finished] { SetDoipMod(mode, [finished] { finished->set_value(); }); });
  try {
    done.get();
  } catch (const std::future_error&) {
    // The object is going away.
  }
}

}  // namespace korvain::relay
