/*
 * Stands in for the remote VCI and the vehicle's DoIP units on the technician's machine and
 * carries their traffic over the owner's relay link as address frames. A payload is a
 * little-endian address and port, then data. Local TCP connections (the VCI listener and one
 * listener per alias address) are read into type 17/19/18 frames. Frames from the link come back
 * through the On* calls into write queues, raw UDP broadcasts or multicast. Every loop handler
 * takes the owner's lock and returns once `closed_` is set. A worker thread offers the latest VCI
 * discovery answer on a loopback port without holding the lock.
 */
#include "relay/common/TechnicianCore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>

#include "platform/SysInfo.h"
#include "relay/common/PeerText.h"
#include "relay/common/QuorvexLogger.h"
#include "relay/common/RawUdp.h"
#include "wire/Bytes.h"

namespace korvain::relay {

using asio::ip::tcp;
using asio::ip::udp;

namespace {
// Size of each fresh read buffer in StartRead, so one read becomes at most one data frame of 65535
// bytes.
constexpr size_t kReadSize = 65535;
const asio::ip::address_v4 kVciAddressV4(kVciAddress);

// Non-IPv4 addresses give 0, which then never equals the VCI address or its /24.
uint32_t HostOrder(const asio::ip::address& address) {
  return address.is_v4() ? address.to_v4().to_uint() : 0;
}

// Peer address of a just-accepted socket; 0 when it cannot be read.
uint32_t PeerAddress(tcp::socket& socket) {
  asio::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  return ec ? 0 : HostOrder(peer.address());
}

// Errors are dropped, so calling it on a socket that is already closed or never connected is
// harmless.
void CloseQuietly(tcp::socket& socket) {
  asio::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// A listener with address reuse on, bound and listening; `ec` tells a failure.
std::shared_ptr<tcp::acceptor> OpenListener(asio::io_context& loop, const tcp::endpoint& endpoint,
                                            asio::error_code& ec) {
  // The acceptor is returned even after a failure; only `ec` tells whether it is usable.
  auto acceptor = std::make_shared<tcp::acceptor>(loop);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  return acceptor;
}
}  // namespace

// One bound DoIP datagram socket; `port` becomes the frame port of what it receives, and `buffer`
// and `sender` are filled by the pending receive, whose handler holds the shared_ptr.
struct TechnicianCore::UdpMonitor {
  std::shared_ptr<udp::socket> socket;
  uint16_t port = 0;
  std::array<uint8_t, kMaxDatagram> buffer{};
  udp::endpoint sender;
};

// Keeps references to the owner's loop and lock, so both must outlive this object.
TechnicianCore::TechnicianCore(asio::io_context& loop, std::mutex& lock, Config config, Link link)
    : loop_(loop), lock_(lock), config_(std::move(config)), link_(std::move(link)) {}

// Joining the worker here keeps it from reading `pendingVciAnswer_` or `lock_` after destruction.
TechnicianCore::~TechnicianCore() { StopWorker(); }

// Messages longer than 8191 characters are cut by vsnprintf; the log name is
// "<className>::<operation>".
void TechnicianCore::Log(const char* operation, const char* format, ...) {
  char message[8192];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  const std::string name = config_.className + "::" + operation;
  QuorvexLogger::Write(name.c_str(), "%s", message);
}

void TechnicianCore::SendAddressFrame(uint8_t type, uint32_t address, uint16_t port,
                                      const uint8_t* data, size_t length) {
  // Payload layout: address at offset 0 (LE32), port at 4 (LE16), data from 6; a 10-byte datagram
  // gives a 16-byte payload.
  std::vector<uint8_t> payload(6 + length);
  wire::WriteLE32(payload.data(), address);
  wire::WriteLE16(payload.data() + 4, port);
  if (length) std::copy(data, data + length, payload.begin() + 6);
  link_.sendFrame(type, payload.data(), payload.size());
}

// ---------------------------------------------------------------- the VCI

bool TechnicianCore::OpenVciListener(std::string* errorText) {
  // Called from outside the loop handlers, so it takes the lock itself; on failure `vciAcceptor_`
  // is left as it was.
  std::lock_guard<std::mutex> guard(lock_);
  asio::error_code ec;
  auto acceptor = OpenListener(loop_, tcp::endpoint(kVciAddressV4, kVciPort), ec);
  if (ec) {
    if (errorText) *errorText = ec.message();
    return false;
  }
  vciAcceptor_ = acceptor;
  StartVciAccept();
  return true;
}

void TechnicianCore::StartVciAccept() {
  if (!vciAcceptor_ || closed_) return;
  // Each accept gets a new socket, and the lambda keeps both it and the acceptor alive until
  // completion.
  auto socket = std::make_shared<tcp::socket>(loop_);
  auto acceptor = vciAcceptor_;
  acceptor->async_accept(*socket, [this, socket, acceptor](const asio::error_code& ec) {
    std::lock_guard<std::mutex> guard(lock_);
    // A completion from an acceptor that is no longer `vciAcceptor_` is dropped, which also ends
    // that acceptor's accept loop.
    if (closed_ || acceptor != vciAcceptor_) return;
    VciAccept(ec, socket);
  });
}

void TechnicianCore::VciAccept(const asio::error_code& ec, std::shared_ptr<tcp::socket> socket) {
  if (ec) {
    CloseQuietly(*socket);
    if (config_.logVciAcceptFailure) {
      Log("Vci_accept", "accept IP=169.254.100.1,port=38881, error code=%d, error message=%s",
          ec.value(), ec.message().c_str());
    }
    return;  // accepting stops for the life of the object
  }
  // A connection is taken only from the VCI address itself and only while the owner reports a
  // login; anything else is closed, and accepting goes on.
  if (PeerAddress(*socket) == kVciAddress && link_.loggedIn()) {
    if (vciConnection_) {
      // The replaced connection ends here and the other side is told so with
      // type 18, before the new connection's type 17: the workshop side
      // looks links up by address and port, first match, so the old link
      // must be gone there before the new one is opened, or the new
      // program's bytes would reach the old link to the VCI.  (The old
      // socket's read then ends as an abort and sends nothing more.)
      CloseQuietly(*vciConnection_);
      vciConnection_.reset();
      vciWriter_.reset();
      SendAddressFrame(RELAY_MSG_TCP_CLOSE, kVciAddress, kVciPort, nullptr, 0);
    }
    vciConnection_ = socket;
    // The write callback compares a raw pointer, so a late completion from a replaced connection's
    // queue cannot end the current one.
    const tcp::socket* raw = socket.get();
    vciWriter_ =
        WriteQueue::Create(socket, lock_, [this, raw](const asio::error_code& wec, size_t) {
          if (closed_) return;
          // Vci_write
          if (!wec && vciConnection_.get() == raw && link_.loggedIn()) return;
          if (vciConnection_.get() == raw) VciEnded(vciConnection_);
        });
    Log("Vci_accept", "accept IP=169.254.100.1,port=38881");
    asio::error_code ignored;
    socket->set_option(tcp::no_delay(true), ignored);
    // The open frame goes out before the first read, so the other side sees type 17 before any
    // type 19 for this connection.
    SendAddressFrame(RELAY_MSG_TCP_OPEN, kVciAddress, kVciPort, nullptr, 0);
    StartRead(socket, &TechnicianCore::VciRead);
  } else {
    CloseQuietly(*socket);
  }
  StartVciAccept();
}

// Every read has its own buffer, kept alive with the socket by the lambda; the member handler runs
// under the lock and not at all after CloseAll.
void TechnicianCore::StartRead(std::shared_ptr<tcp::socket> socket, ReadHandler handler) {
  auto buffer = std::make_shared<std::vector<uint8_t>>(kReadSize);
  socket->async_read_some(asio::buffer(*buffer), [this, socket, buffer, handler](
                                                     const asio::error_code& ec, size_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return;
    (this->*handler)(socket, buffer, ec, count);
  });
}

void TechnicianCore::VciRead(const std::shared_ptr<tcp::socket>& socket,
                             const std::shared_ptr<std::vector<uint8_t>>& buffer,
                             const asio::error_code& ec, size_t count) {
  // Bytes are forwarded only while this socket is still the current connection and the login
  // holds; otherwise the read chain stops here.
  if (!ec && count > 0 && socket == vciConnection_ && link_.loggedIn()) {
    if (config_.logData) {
      Log("Vci_read", "read IP=169.254.100.1,port=38881,data=%s",
          HexDump(buffer->data(), count).c_str());
    }
    SendAddressFrame(RELAY_MSG_TCP_DATA, kVciAddress, kVciPort, buffer->data(), count);
    StartRead(socket, &TechnicianCore::VciRead);
    return;
  }
  CloseQuietly(*socket);
  if (socket == vciConnection_) VciEnded(socket);
}

// The connection and its queue are dropped before type 18 is sent, so OnRelayTcpData finds no
// connection for further data.
void TechnicianCore::VciEnded(const std::shared_ptr<tcp::socket>& socket) {
  CloseQuietly(*socket);
  vciConnection_.reset();
  vciWriter_.reset();
  SendAddressFrame(RELAY_MSG_TCP_CLOSE, kVciAddress, kVciPort, nullptr, 0);
}

// ------------------------------------------------------- frames from the link

void TechnicianCore::OnRelayUdp(const FrameView& frame) {
  // Frames go three ways: the VCI's own address and port give the discovery answer, the multicast
  // port goes to the multicast group, and anything else is broadcast from an alias address.
  const uint32_t address = frame.address();
  const uint16_t port = frame.port();
  // A longer datagram than any side reads is cut to that size.
  const size_t length = std::min(frame.dataLength(), kMaxDatagram);
  const uint8_t* data = frame.data();

  if (address == kVciAddress && port == kVciPort) {
    // Replacing the shared_ptr leaves a copy the worker already took intact, and the newest answer
    // is offered on every later cycle.
    pendingVciAnswer_ = std::make_shared<const std::vector<uint8_t>>(data, data + length);
    return;
  }
  if (port == kMulticastPort) {
    SendMulticast(data, length);
    return;
  }
  DoipAlias* alias = FindAliasByRemote(address);
  uint32_t aliasAddress = 0;
  if (alias) {
    // The alias's key is found by comparing entry addresses, since the table is keyed by alias
    // address, not remote address.
    for (auto& entry : aliasTable_) {
      if (&entry.second == alias) aliasAddress = entry.first;
    }
  } else {
    // The lowest free alias address is taken; with the first two in use, the third is chosen.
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
    DoipAlias fresh;
    fresh.remoteAddress = address;
    // The alternate UDP port maps to the alternate TCP port for the listener; every other port is
    // used as is.
    fresh.port = port == wire::kDoipAltUdpPort ? wire::kDoipAltTcpPort : port;
    asio::error_code ec;
    auto listener =
        OpenListener(loop_, tcp::endpoint(asio::ip::address_v4(aliasAddress), fresh.port), ec);
    // A failed listen still records the alias, so later datagrams from this remote reuse the
    // address without a TCP listener.
    if (ec) {
      Log("DOIP_accept", "listen IP=%s,port=%u error=%s", DottedAddress(aliasAddress).c_str(),
          fresh.port, ec.message().c_str());
    } else {
      fresh.listener = listener;
    }
    aliasTable_.emplace(aliasAddress, fresh);
    if (fresh.listener) StartDoipAccept(aliasAddress, fresh.listener);
  }
  const std::string source = DottedAddress(aliasAddress);
  if (config_.logData) {
    Log("Ser_read", "UDP13400 MSG,rscPort=%u,sendIP=%s,sendPort=%u,data=%s", port, source.c_str(),
        testerPort_, HexDump(data, length).c_str());
  }
  // Sent with the alias as source, first to the limited broadcast and then to the link-local
  // broadcast at the tester's port once a datagram from the VCI address has set it.
  SendRawUdp(data, length, source, port, "255.255.255.255", port);
  if (testerPort_ != 0) SendRawUdp(data, length, source, port, "169.254.255.255", testerPort_);
}

void TechnicianCore::OnRelayTcpData(const FrameView& frame) {
  // `vciWriter_` is set and reset together with `vciConnection_`, so it is non-null whenever this
  // test passes.
  if (frame.address() == kVciAddress && frame.port() == kVciPort && vciConnection_ &&
      vciConnection_->is_open()) {
    if (config_.logData) {
      Log("Vci_write", "write IP=169.254.100.1,port=38881,data=%s",
          HexDump(frame.data(), frame.dataLength()).c_str());
    }
    vciWriter_->Push(std::vector<uint8_t>(frame.data(), frame.data() + frame.dataLength()));
    return;
  }
  DoipAlias* alias = FindAliasByRemote(frame.address());
  // Data for a remote with no alias or no accepted connection is dropped.
  if (!alias || !alias->connection || !alias->writer) return;
  if (config_.logData) {
    Log("DOIP_write", "vciRead ip=%s,port=%u,data=%s", DottedAddress(alias->remoteAddress).c_str(),
        alias->port, HexDump(frame.data(), frame.dataLength()).c_str());
  }
  alias->writer->Push(std::vector<uint8_t>(frame.data(), frame.data() + frame.dataLength()));
}

void TechnicianCore::OnRelayPeerClosed(const FrameView& frame) {
  if (frame.address() == kVciAddress && frame.port() == kVciPort && vciConnection_ &&
      vciConnection_->is_open()) {
    // The pending read then ends and tells the other side with type 18.
    CloseQuietly(*vciConnection_);
    return;
  }
  DoipAlias* alias = FindAliasByRemote(frame.address());
  // The alias's pending read then ends with an error and sends type 18, as on the VCI connection.
  if (alias && alias->connection) CloseQuietly(*alias->connection);
}

// ------------------------------------------------------------------ DoIP

void TechnicianCore::SetDoipMod(int32_t mode) {
  // The mode frame is sent for every mode; only modes 1, 2 and 3 set `doipMode_` and open a
  // socket.
  const std::string name = config_.className + "::SetDoipMod";
  QuorvexLogger::Write(name.c_str(), "%s", "");
  QuorvexLogger::Write(name.c_str(), "mod=%u", static_cast<uint32_t>(mode));
  uint16_t port = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return;
    uint8_t payload[4];
    wire::WriteLE32(payload, static_cast<uint32_t>(mode));
    link_.sendFrame(RELAY_MSG_DOIP_MODE, payload, sizeof(payload));
    if (mode == 1 || mode == 3) {
      port = wire::kDoipPort;
    } else if (mode == 2) {
      port = wire::kDoipAltUdpPort;
    } else {
      return;
    }
    doipMode_ = mode;
  }
  // Datagrams to the tester's broadcast reach only a socket bound to the
  // wildcard address on Linux; the sender filter keeps it to the adapter.
  auto socket = std::make_shared<udp::socket>(loop_);
  // Retries every 500 ms and gives up once another sleep would pass 6 s: after 5600 ms, 5600 + 500
  // > 6000 ends it.
  const uint64_t start = platform::MonotonicMs();
  for (;;) {
    asio::error_code ec;
    socket->open(udp::v4(), ec);
    if (!ec) socket->set_option(udp::socket::reuse_address(true), ec);
    if (!ec) socket->bind(udp::endpoint(asio::ip::address_v4::any(), port), ec);
    if (!ec) break;
    asio::error_code ignored;
    socket->close(ignored);
    if (platform::MonotonicMs() - start + 500 > 6000 || stopWorker_) return;
    platform::SleepMs(500);
  }
  // The lock was released during the retries, so CloseAll may have run and the new socket must
  // then be closed here.
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_) {
    asio::error_code ignored;
    socket->close(ignored);
    return;
  }
  auto monitor = std::make_shared<UdpMonitor>();
  monitor->socket = socket;
  monitor->port = port;
  // Each successful call adds a monitor; earlier ones stay open and receiving.
  doipSockets_.push_back(monitor);
  StartUdpReceive(monitor);
}

void TechnicianCore::StartUdpReceive(const std::shared_ptr<UdpMonitor>& monitor) {
  monitor->socket->async_receive_from(
      asio::buffer(monitor->buffer), monitor->sender,
      [this, monitor](const asio::error_code& ec, size_t count) {
        std::lock_guard<std::mutex> guard(lock_);
        // Errors other than an abort still re-arm the receive below.
        if (closed_ || ec == asio::error::operation_aborted || !monitor->socket->is_open()) return;
        // DOIP_UdpMonitorRead
        if (!ec && count > 0 && HostOrder(monitor->sender.address()) == kVciAddress) {
          testerPort_ = monitor->sender.port();
          if (config_.logData) {
            Log("DOIP_UdpMonitorRead", "data=%s", HexDump(monitor->buffer.data(), count).c_str());
          }
          SendAddressFrame(RELAY_MSG_UDP, 0xFFFFFFFFu, monitor->port, monitor->buffer.data(),
                           count);
        }
        StartUdpReceive(monitor);
      });
}

void TechnicianCore::SendMulticast(const uint8_t* data, size_t length) {
  // The socket is made on first use, bound to the VCI address and joined to the group on that
  // interface. After a failure it stays unset, this datagram is dropped and the next call tries
  // again.
  if (!multicastSocket_) {
    auto socket = std::make_shared<udp::socket>(loop_);
    asio::error_code ec;
    socket->open(udp::v4(), ec);
    if (!ec) socket->set_option(udp::socket::reuse_address(true), ec);
    if (!ec) socket->set_option(asio::socket_base::broadcast(true), ec);
    if (!ec) socket->bind(udp::endpoint(kVciAddressV4, kMulticastPort), ec);
    if (!ec) {
      socket->set_option(
          asio::ip::multicast::join_group(asio::ip::address_v4(kMulticastGroup), kVciAddressV4),
          ec);
    }
    if (!ec) socket->set_option(asio::ip::multicast::outbound_interface(kVciAddressV4), ec);
    if (ec) {
      Log("DOIP_UdpWrite", "err=%u", static_cast<uint32_t>(ec.value()));
      return;
    }
    multicastSocket_ = socket;
  }
  // The copy is held by the completion handler until the send ends, because the caller's data need
  // not outlive this call.
  auto buffer = std::make_shared<std::vector<uint8_t>>(data, data + length);
  auto socket = multicastSocket_;
  socket->async_send_to(asio::buffer(*buffer),
                        udp::endpoint(asio::ip::address_v4(kMulticastGroup), kMulticastPort),
                        [this, buffer, socket](const asio::error_code& ec, size_t) {
                          // DOIP_UdpWrite
                          if (ec && ec != asio::error::operation_aborted) {
                            // The completion handler does not check `closed_` and takes the lock
                            // only to log.
                            std::lock_guard<std::mutex> guard(lock_);
                            Log("DOIP_UdpWrite", "err=%u", static_cast<uint32_t>(ec.value()));
                          }
                        });
}

TechnicianCore::DoipAlias* TechnicianCore::FindAliasByRemote(uint32_t remoteAddress) {
  // Linear scan in ascending alias order; the first alias with this remote wins.
  for (auto& entry : aliasTable_) {
    if (entry.second.remoteAddress == remoteAddress) return &entry.second;
  }
  return nullptr;
}

TechnicianCore::DoipAlias* TechnicianCore::FindAliasBySocket(const tcp::socket* socket) {
  // Matches by raw pointer, so a socket that was closed but not yet replaced still finds its
  // alias.
  for (auto& entry : aliasTable_) {
    if (entry.second.connection.get() == socket) return &entry.second;
  }
  return nullptr;
}

void TechnicianCore::StartDoipAccept(uint32_t aliasAddress,
                                     std::shared_ptr<tcp::acceptor> listener) {
  auto socket = std::make_shared<tcp::socket>(loop_);
  listener->async_accept(*socket,
                         [this, aliasAddress, listener, socket](const asio::error_code& ec) {
                           std::lock_guard<std::mutex> guard(lock_);
                           if (closed_) return;
                           DoipAccept(aliasAddress, listener, ec, socket);
                         });
}

void TechnicianCore::DoipAccept(uint32_t aliasAddress,
                                const std::shared_ptr<tcp::acceptor>& listener,
                                const asio::error_code& ec, std::shared_ptr<tcp::socket> socket) {
  // An alias removed or given a new listener since this accept was started has its old listener
  // closed here.
  auto it = aliasTable_.find(aliasAddress);
  if (it == aliasTable_.end() || it->second.listener != listener) {
    asio::error_code ignored;
    listener->close(ignored);
    return;
  }
  DoipAlias& alias = it->second;
  if (ec) {
    // A failed accept is no connection; accepting on this alias ends, as on
    // the VCI listener.
    CloseQuietly(*socket);
    return;
  }
  // Only programs on the adapter may reach the DoIP units.
  const uint32_t peer = PeerAddress(*socket);
  // Compares the top three octets, so any peer in the VCI address's /24 passes and a non-IPv4 peer
  // (0) does not.
  if ((peer & 0xFFFFFF00u) != (kVciAddress & 0xFFFFFF00u)) {
    CloseQuietly(*socket);
    StartDoipAccept(aliasAddress, listener);
    return;
  }
  // The old connection's pending read then finds no alias for its socket and sends no type 18.
  if (alias.connection) CloseQuietly(*alias.connection);
  alias.connection = socket;
  const tcp::socket* raw = socket.get();
  alias.writer =
      WriteQueue::Create(socket, lock_, [this, raw](const asio::error_code& wec, size_t) {
        if (closed_) return;
        DoipWrite(raw, wec);
      });
  const uint32_t remote = alias.remoteAddress;
  // Formats the host-order remote address as dotted decimal, most significant octet first.
  Log("DOIP_accept", "accept IP=%u.%u.%u.%u,port=%u", (remote >> 24) & 0xFF, (remote >> 16) & 0xFF,
      (remote >> 8) & 0xFF, remote & 0xFF, alias.port);
  SendAddressFrame(RELAY_MSG_TCP_OPEN, remote, alias.port, nullptr, 0);
  asio::error_code ignored;
  socket->set_option(tcp::no_delay(true), ignored);
  StartRead(socket, &TechnicianCore::DoipRead);
  // Accepting is re-armed after each connection, so a later one can replace the current one.
  StartDoipAccept(aliasAddress, listener);
}

void TechnicianCore::DoipRead(const std::shared_ptr<tcp::socket>& socket,
                              const std::shared_ptr<std::vector<uint8_t>>& buffer,
                              const asio::error_code& ec, size_t count) {
  // A socket replaced by a newer connection has no alias, so its failure sends nothing.
  DoipAlias* alias = FindAliasBySocket(socket.get());
  if (!ec && count > 0 && alias) {
    if (config_.logData) {
      Log("DOIP_read", "vciSend ip=%s,port=%u,data=%s", DottedAddress(alias->remoteAddress).c_str(),
          alias->port, HexDump(buffer->data(), count).c_str());
    }
    SendAddressFrame(RELAY_MSG_TCP_DATA, alias->remoteAddress, alias->port, buffer->data(), count);
    StartRead(socket, &TechnicianCore::DoipRead);
    return;
  }
  CloseQuietly(*socket);
  // The alias keeps the closed socket until a new connection replaces it.
  if (alias) SendAddressFrame(RELAY_MSG_TCP_CLOSE, alias->remoteAddress, alias->port, nullptr, 0);
}

void TechnicianCore::DoipWrite(const tcp::socket* socket, const asio::error_code& ec) {
  DoipAlias* alias = FindAliasBySocket(socket);
  // A successful write needs nothing; a failure on the alias's current socket closes it and sends
  // type 18.
  if (!ec && alias) return;
  if (alias) {
    CloseQuietly(*alias->connection);
    SendAddressFrame(RELAY_MSG_TCP_CLOSE, alias->remoteAddress, alias->port, nullptr, 0);
  }
}

void TechnicianCore::CloseAll() {
  // Set first so every handler that completes later, including the aborts caused below, returns at
  // once.
  closed_ = true;
  asio::error_code ignored;
  if (multicastSocket_) multicastSocket_->close(ignored);
  if (vciConnection_) CloseQuietly(*vciConnection_);
  if (vciAcceptor_) vciAcceptor_->close(ignored);
  for (auto& entry : aliasTable_) {
    if (entry.second.connection) CloseQuietly(*entry.second.connection);
    if (entry.second.listener) entry.second.listener->close(ignored);
  }
  // Clearing the table makes a pending alias accept see no entry, though `closed_` already stops
  // it first.
  aliasTable_.clear();
  // Monitors are closed but kept; the worker is not stopped here.
  for (auto& monitor : doipSockets_) monitor->socket->close(ignored);
}

// ------------------------------------------------------- the answer worker

void TechnicianCore::StartWorker() {
  stopWorker_ = false;
  // Every 50 ms the thread copies the pending answer under the lock and offers it without the
  // lock, so one cycle lasts up to about a second.
  worker_ = std::thread([this] {
    while (!stopWorker_) {
      platform::SleepMs(50);
      if (stopWorker_) break;
      std::shared_ptr<const std::vector<uint8_t>> answer;
      {
        std::lock_guard<std::mutex> guard(lock_);
        answer = pendingVciAnswer_;
      }
      if (answer && !answer->empty()) HostReadWrite(answer->data(), answer->size(), &stopWorker_);
    }
  });
}

void TechnicianCore::StopWorker() {
  // HostReadWrite checks the flag every 10 ms, so the join waits at most about one sleep or poll
  // step.
  stopWorker_ = true;
  if (worker_.joinable()) worker_.join();
}

void TechnicianCore::HostReadWrite(const uint8_t* answer, size_t length,
                                   const std::atomic<bool>* stop) {
  // A fresh socket per offer; binding fails while another process holds the loopback query port,
  // and the offer is then skipped.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(kRelayQueryPort);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    ::close(fd);
    return;
  }
  const uint64_t start = platform::MonotonicMs();
  bool received = false;
  // A loop step is a 10 ms poll before any datagram and a 10 ms sleep after one, both ended early
  // by `stop`.
  while (platform::MonotonicMs() - start < 1000 && !(stop && *stop)) {
    pollfd pfd{fd, POLLIN, 0};
    if (received || ::poll(&pfd, 1, 10) <= 0) {
      if (received) platform::SleepMs(10);
      continue;
    }
    uint8_t query[1024];
    sockaddr_in sender{};
    socklen_t senderLength = sizeof(sender);
    // MSG_TRUNC makes the length the real datagram size, so a 6-byte query returns 6 and is not
    // taken for a 4-byte one.
    const ssize_t n = ::recvfrom(fd, query, sizeof(query), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&sender), &senderLength);
    received = true;  // one receive per offer
    // Any other size uses up the offer: the loop just sleeps out the rest of the second.
    if (n == 4) {
      ::sendto(fd, answer, length, 0, reinterpret_cast<sockaddr*>(&sender), senderLength);
      break;
    }
  }
  ::close(fd);
}

}  // namespace korvain::relay
