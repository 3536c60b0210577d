/*
 * Implements the workshop side's relay object. Start reads testIP and VciIP from a shared
 * description area and finds testIP's network among this PC's interfaces. It then resolves and
 * connects a ServerLink and waits for the serving side's first answer. On the loop thread, OnFrame
 * carries out the technician side's requests. TCP open, close and data frames drive a list of
 * LocalConnection links, UDP frames leave through a socket bound to testIP, and returning
 * datagrams are relayed, their senders recorded as DoIP units. Each target is checked against the
 * VCI address and the recorded units first. GetConnectionStatus also queues SendPollFrames, which
 * carries the pings and the VCI description.
 */
#include "relay/linkrover/Linkrover_implement.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/Settings.h"
#include "platform/SharedArea.h"
#include "relay/common/PeerText.h"
#include "relay/common/ProcessExit.h"
#include "relay/common/QuorvexLogger.h"
#include "relay/linkrover/ServerLookup.h"
#include "wire/Bytes.h"
#include "wire/Endpoints.h"
#include "wire/SharedAreas.h"
#include "wire/VciDescription.h"

namespace korvain::relay {

using asio::ip::tcp;
using asio::ip::udp;
using namespace rover;

namespace {
// The whole login frame, header included; OnSeeded sizes its text buffer from it.
constexpr size_t kLoginBuffer = 128;
// Links towards the VCI side that the technician side may have open: in all
// and to one address and port.  A legitimate session needs one for the VCI
// and one per DoIP unit; further type-17 frames are refused with type 18.
constexpr size_t kMaxLinks = 64;
// Example: a fifth open to the same address and port is answered with TCP_CLOSE even while fewer
// than 64 links are open.
constexpr size_t kMaxLinksPerEndpoint = 4;
// Senders of datagrams on testIP's network taken as DoIP units.
constexpr size_t kMaxDoipUnits = 32;
constexpr size_t kPollBuffer = 1024;
// The description must fit one UDP frame inside the 1024-byte poll buffer; a longer description is
// not sent.
constexpr size_t kMaxDescription = kPollBuffer - 17 - 13 - kAddressHead;  // 979
constexpr uint32_t kMulticastGroup = 0xEF010010;                          // 239.1.0.16
constexpr uint16_t kMulticastPort = 60000;
// Up to 21 copies, about 20 ms in all, before an area still being written counts as empty.
constexpr int kDescriptionRetries = 20;  // copies 1 ms apart while the area is being written
// The constructor's wait for the serving side's answer.
constexpr const char* kLoginWaitSetting = "RelayLoginTimeoutMs";
// A setting of zero or less becomes a 1 ms wait.
constexpr int kLoginWaitDefault = 10000;

#define LOG(op, ...) QuorvexLogger::Write("Linkrover_implement::" op, __VA_ARGS__)

// Returns the address in host order, or 0 for text that does not parse; 0 then means "none" in the
// target checks below.
uint32_t ParseAddress(const std::string& text) {
  asio::error_code ec;
  const asio::ip::address_v4 address = asio::ip::make_address_v4(text, ec);
  return ec ? 0 : address.to_uint();
}

// The description area's text, copied whole; empty when the area is
// missing or still being written after a few tries.
std::string CopyDescription(bool create) {
  // Polling (create true) opens or creates the area with only its owner writing; Start only opens
  // an existing area for reading.
  std::unique_ptr<platform::SharedArea> area =
      create ? platform::SharedArea::OpenOrCreate(wire::kDescriptionAreaName, wire::kAreaSize,
                                                  platform::SharedArea::Writers::OwnerOnly)
             : platform::SharedArea::Open(wire::kDescriptionAreaName, wire::kAreaSize,
                                          platform::SharedArea::Access::Read);
  if (!area) return std::string();
  uint8_t copy[wire::kAreaSize];
  for (int attempt = 0; attempt <= kDescriptionRetries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::memcpy(copy, area->data(), sizeof(copy));
    // A zero last byte is taken to mean the text is complete; any other byte means the copy is
    // retried.
    if (copy[sizeof(copy) - 1] == 0) return wire::DescriptionText(copy, sizeof(copy));
  }
  return std::string();
}
}  // namespace

// The log is the library's: opened when it is loaded, closed when it goes,
// so the lookup before any object logs too.  At exit the log has gone with
// the library's static objects already (its file closed).
__attribute__((constructor)) static void LibraryLoaded() { QuorvexLogger::OpenNew("Linkrover"); }
__attribute__((destructor)) static void LibraryUnloaded() {
  if (!ProcessExiting()) QuorvexLogger::Install(nullptr);
}

Linkrover_implement::Linkrover_implement() = default;

// Returns the status Linkrover_Construct stores; objects that fail are deleted there.
int32_t Linkrover_implement::Start(const char* serverIp, uint16_t port, const char* sn,
                                   const char* user, uint32_t key, const char* deviceKey) {
  const std::string description = CopyDescription(false);
  // Missing keys give empty strings. testAddress_ is then 0, which blocks every datagram target
  // except the limited broadcast and the VCI address, and stops DoIP units from being recorded.
  testIp_ = wire::DescriptionValue(description, wire::kKeyTestIP).value_or(std::string());
  vciIp_ = wire::DescriptionValue(description, wire::kKeyVciIP).value_or(std::string());

  // Every IPv4 address of this PC (its own datagrams are not relayed), and
  // testIP's network: datagrams go only there, and only its hosts count as
  // DoIP units.
  testAddress_ = ParseAddress(testIp_);
  ifaddrs* list = nullptr;
  bool found = false;
  // If getifaddrs fails, localAddresses_ stays empty, testMask_ and testBroadcast_ keep their
  // initial values, and InTestSubnet then compares under that mask.
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
      if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
      const uint32_t address =
          ntohl(reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
      localAddresses_.push_back(address);
      if (testAddress_ == 0 || !entry->ifa_netmask) continue;
      // testIP's own entry, else the network that holds it (an address of
      // the loopback network, say, that is no interface's own).
      const uint32_t mask =
          ntohl(reinterpret_cast<sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
      if ((address & mask) != (testAddress_ & mask)) continue;
      if (found && address != testAddress_) continue;
      found = true;
      testMask_ = mask;
      // 0 stands for an interface without a broadcast address; DatagramTargetAllowed never matches
      // 0.
      testBroadcast_ =
          (entry->ifa_flags & IFF_BROADCAST) && entry->ifa_broadaddr
              ? ntohl(reinterpret_cast<sockaddr_in*>(entry->ifa_broadaddr)->sin_addr.s_addr)
              : 0;
    }
    ::freeifaddrs(list);
  }

  serverIp_ = serverIp;
  sn_ = sn;
  // An empty user name becomes "--".
  user_ = *user ? user : "--";
  deviceKey_ = deviceKey ? deviceKey : "";
  LOG("Linkrover_implement", "%s", "");
  // The verification code and the device key are never logged.
  LOG("Linkrover_implement", "strIp=%s,strSn=%s,strUser=%s", serverIp_.c_str(), sn_.c_str(),
      user_.c_str());
  key_ = key;

  asio::error_code ec;
  tcp::resolver resolver(loop_.context());
  // Resolution is synchronous on this thread, before the loop runs; only the first result is used.
  const auto results =
      resolver.resolve(serverIp_, std::to_string(port), tcp::resolver::address_configured, ec);
  if (ec || results.empty()) return SER_SOCKET_STATUS_NO_INIT;

  ServerLink::Handlers handlers;
  // There is no connected handler, so the status stays NO_INIT through the connect; the first
  // answer, a failure or a loss ends the wait.
  handlers.connectFailed = [this](const asio::error_code&) {
    link_->SetStatus(SER_SOCKET_STATUS_CONN_ERR);
  };
  handlers.seeded = [this] { OnSeeded(); };
  handlers.frame = [this](const FrameView& frame) { OnFrame(frame); };
  handlers.lost = [this](ServerLink::Loss) { OnLost(); };
  link_ = ServerLink::Create(loop_.context(), std::move(handlers));
  link_->SetStatus(SER_SOCKET_STATUS_NO_INIT);
  link_->Connect(*results.begin());
  if (!loop_.Start()) {
    LOG("Linkrover_implement", "%s", "network thread did not start");
    return SER_SOCKET_STATUS_NO_INIT;
  }

  const int waitMs = platform::Settings::GetInt(kLoginWaitSetting, kLoginWaitDefault);
  int32_t seen = link_->WaitWhile([](int32_t s) { return s == SER_SOCKET_STATUS_NO_INIT; },
                                  std::chrono::milliseconds(waitMs > 0 ? waitMs : 1));
  // A serving side that never answers ends the wait as a failed connection.
  if (seen == SER_SOCKET_STATUS_NO_INIT) seen = SER_SOCKET_STATUS_CONN_ERR;
  // Both NO_ERR and WAIT_CTRL_CONN count as success. On any other status, the links and the relay
  // link are closed on the loop before it is stopped.
  if (seen != SER_SOCKET_STATUS_NO_ERR && seen != SER_SOCKET_STATUS_WAIT_CTRL_CONN) {
    LOG("Linkrover_implement", "line=%u statusC=%u", 186u, static_cast<uint32_t>(seen));
    loop_.Run([this] {
      CloseAllLinks();
      link_->Close();
    });
    loop_.Stop();
  }
  LOG("Linkrover_implement", "*pRet(%u)=%s", static_cast<uint32_t>(seen), StatusName(seen));
  return seen;
}

Linkrover_implement::~Linkrover_implement() {
  LOG("~Linkrover_implement", "%s", "");
  // The links, the relay link and both UDP sockets are closed on the loop thread; link_ is
  // released only after the loop is stopped.
  loop_.Run([this] {
    CloseAllLinks();
    if (link_) link_->Close();
    asio::error_code ignored;
    if (udpSocket_) udpSocket_->close(ignored);
    if (multicastSocket_) multicastSocket_->close(ignored);
  });
  loop_.Stop();
  link_.reset();
}

// ---------------------------------------------------------------- the link

void Linkrover_implement::OnSeeded() {
  link_->RestartCounters(link_->bytesRead());
  // This holds at most kLoginBuffer - kFrameOverhead characters plus the NUL. snprintf returns the
  // full length, so a longer text is detected instead of sent cut.
  char text[kLoginBuffer - kFrameOverhead + 1];
  const int length =
      std::snprintf(text, sizeof(text), "client,SN=%s,UserName=%s,key=%u,DeviceKey=%s", sn_.c_str(),
                    user_.c_str(), key_, deviceKey_.c_str());
  if (length < 0 || static_cast<size_t>(length) >= sizeof(text)) {
    // Longer than the login frame may be: no login, the link goes.
    LOG("AsioSerReceive", "%s", "login text too long");
    link_->Close();
    // DISCONN ends Start's wait as a failure.
    link_->SetStatus(SER_SOCKET_STATUS_DISCONN);
    return;
  }
  link_->SendLogin(text, false);
}

void Linkrover_implement::OnLost() {
  // The VCI links are closed so that none outlives the relay link they feed.
  CloseAllLinks();
  link_->SetStatus(SER_SOCKET_STATUS_DISCONN);
}

void Linkrover_implement::OnFrame(const FrameView& frame) {
  if (!frame.hasMinimumLength()) return;
  switch (frame.type()) {
    case RELAY_MSG_LOGIN:
    case RELAY_MSG_PEER_GONE:
      // The serving side took the login or lost the technician side: logged in, but no technician
      // yet.
      link_->SetStatus(SER_SOCKET_STATUS_WAIT_CTRL_CONN);
      return;
    case RELAY_MSG_PING:
      if (frame.length >= 17) {
        // The echoed microsecond stamp is 8 bytes at offset 5, so the frame needs 17 bytes.
        // Example: sent at 1,000,000,000 µs and now 1,000,045,500 µs gives 45 ms.
        ownPing_ = static_cast<uint32_t>((UnixMicros() - frame.u64At(5)) / 1000);
      }
      return;
    case RELAY_MSG_LOGIN_ANSWER: {
      link_->RestartCounters(frame.length);
      const std::string text = BoundedText(frame.payload(), frame.payloadLength());
      char user[64] = {};
      char ip[32] = {};
      char shadow[128] = {};
      // The field widths 63, 31 and 127 match the buffers, and missing fields leave them empty.
      // The peer strings change only when both user and IP parsed; the flag changes only when
      // present.
      std::sscanf(text.c_str(), "UserName=%63[^,],IP=%31[^,],Shadowlane=%127[^,]", user, ip,
                  shadow);
      {
        std::lock_guard<std::mutex> guard(peerLock_);
        if (user[0] && ip[0]) {
          peerUser_ = user;
          peerIp_ = ip;
        }
        if (shadow[0]) shadowlaneFlag_ = shadow;
      }
      link_->SetStatus(SER_SOCKET_STATUS_NO_ERR);
      return;
    }
    case RELAY_MSG_SERVER_PING:
      // The frame goes back unchanged, header included.
      link_->SendBytes(frame.bytes, frame.length);  // back byte for byte
      return;
    case RELAY_MSG_UDP:
      Datagram(frame);
      return;
    case RELAY_MSG_TCP_OPEN:
      OpenLink(frame.address(), frame.port());
      return;
    case RELAY_MSG_TCP_CLOSE:
      CloseLink(frame.address(), frame.port());
      return;
    case RELAY_MSG_TCP_DATA:
      // Data from the technician side returns the status to NO_ERR, for example after a PEER_GONE
      // had set WAIT_CTRL_CONN.
      link_->SetStatus(SER_SOCKET_STATUS_NO_ERR);
      LinkData(frame);
      return;
    case RELAY_MSG_DOIP_MODE:
      // The mode is read at offset 5 of the frame.
      SetDoipMode(frame.u32At(5));
      return;
    default:
      return;  // 20, 21 and unknown types are skipped
  }
}

void Linkrover_implement::SendPollFrames() {
  if (!link_) return;
  // The ping goes out at every poll; the peer ping and the description go only while the status is
  // NO_ERR.
  link_->SendPing(UnixMicros());
  if (link_->status() != SER_SOCKET_STATUS_NO_ERR) return;
  uint8_t ping[4];
  wire::WriteLE32(ping, ownPing_.load());
  link_->SendFrame(RELAY_MSG_PEER_PING, ping, sizeof(ping));
  {
    std::lock_guard<std::mutex> guard(peerLock_);
    // A Shadowlane flag of "1" from the login answer stops the description from being sent.
    if (shadowlaneFlag_ == "1") return;
  }
  // The area is re-read at each poll, opened or created, so a change of VciIP reaches vciIp_ and
  // thus the target checks.
  const std::string description = CopyDescription(true);
  const std::string vciIp =
      wire::DescriptionValue(description, wire::kKeyVciIP).value_or(std::string());
  // An empty VciIP keeps the previous value.
  if (!vciIp.empty()) vciIp_ = vciIp;
  if (description.empty() || description.size() > kMaxDescription) return;
  link_->SendAddressFrame(RELAY_MSG_UDP, kVciAddress, kVciPort,
                          reinterpret_cast<const uint8_t*>(description.data()), description.size());
}

// ---------------------------------------------------------- safe targets

bool Linkrover_implement::InTestSubnet(uint32_t address) const {
  // This is always false without a parsed testIP.
  return testAddress_ != 0 && (address & testMask_) == (testAddress_ & testMask_);
}

bool Linkrover_implement::TcpTargetAllowed(uint32_t address, uint16_t port) const {
  // VCI addresses (kVciAddress or the parsed VciIP) may be reached only on kVciPort. Any other
  // address must be a recorded DoIP unit on a DoIP TCP port. The `address != 0` test keeps an
  // unparsable VciIP, which parses to 0, from matching address 0.
  if (address == kVciAddress || (address != 0 && address == ParseAddress(vciIp_))) {
    return port == kVciPort;
  }
  return doipUnits_.count(address) != 0 &&
         (port == wire::kDoipPort || port == wire::kDoipAltTcpPort);
}

// DoIP datagrams go to testIP's network only: its broadcast, the limited
// broadcast (which leaves through testIP's interface, the socket being bound
// to testIP), the VCI and the units that answered from there.
bool Linkrover_implement::DatagramTargetAllowed(uint32_t address, uint16_t port) const {
  if (port != wire::kDoipPort && port != wire::kDoipAltUdpPort) return false;
  // 0xFFFFFFFF is the limited broadcast.
  if (address == 0xFFFFFFFFu || (testBroadcast_ != 0 && address == testBroadcast_)) return true;
  return address == kVciAddress || (address != 0 && address == ParseAddress(vciIp_)) ||
         doipUnits_.count(address) != 0;
}

// Both refused TCP opens and refused datagrams are answered with TCP_CLOSE for that address and
// port.
void Linkrover_implement::Refuse(const char* what, uint32_t address, uint16_t port) {
  LOG("AsioSerReceive", "refused %s ip=%s,port=%u", what, DottedAddress(address).c_str(), port);
  link_->SendAddressFrame(RELAY_MSG_TCP_CLOSE, address, port, nullptr, 0);
}

// ------------------------------------------------------------------ links

bool Linkrover_implement::Listed(const LinkPtr& link) const {
  // The handlers check this so that a link already removed neither forwards data nor sends a
  // second close.
  for (const LinkPtr& entry : links_) {
    if (entry == link) return true;
  }
  return false;
}

Linkrover_implement::LinkPtr Linkrover_implement::Find(uint32_t address, uint16_t port) const {
  for (const LinkPtr& entry : links_) {
    if (entry->address == address && entry->port == port) return entry;
  }
  return nullptr;
}

size_t Linkrover_implement::LinksTo(uint32_t address, uint16_t port) const {
  size_t count = 0;
  for (const LinkPtr& entry : links_) {
    if (entry->address == address && entry->port == port) ++count;
  }
  return count;
}

void Linkrover_implement::OpenLink(uint32_t address, uint16_t port) {
  if (!TcpTargetAllowed(address, port)) {
    Refuse("tcp", address, port);
    return;
  }
  // The total of 64 and the per-endpoint cap of 4 are checked after the target check, so a
  // forbidden target is refused first.
  if (links_.size() >= kMaxLinks || LinksTo(address, port) >= kMaxLinksPerEndpoint) {
    LOG("AsioSerReceive", "vciConnect refused, %u links open (%u to ip=%s,port=%u)",
        static_cast<uint32_t>(links_.size()), static_cast<uint32_t>(LinksTo(address, port)),
        DottedAddress(address).c_str(), port);
    link_->SendAddressFrame(RELAY_MSG_TCP_CLOSE, address, port, nullptr, 0);
    return;
  }
  auto link = std::make_shared<VciLink>();
  link->address = address;
  link->port = port;
  link->connection =
      LocalConnection::Create(std::make_shared<tcp::socket>(loop_.context()), *link_);
  // The link is listed before it connects, so LinkData finds it while the connect is still under
  // way.
  links_.push_back(link);
  LOG("AsioSerReceive", "vciConnect vciTcpSocket.size=%u,ip=%s,port=%u",
      static_cast<uint32_t>(links_.size()), DottedAddress(address).c_str(), port);
  // Weak pointers keep the handlers from holding a removed link alive.
  std::weak_ptr<VciLink> weak = link;
  LocalConnection::Handlers handlers;
  handlers.data = [this, weak](const uint8_t* data, size_t length) {
    if (LinkPtr l = weak.lock()) {
      if (Listed(l)) link_->SendAddressFrame(RELAY_MSG_TCP_DATA, l->address, l->port, data, length);
    }
  };
  handlers.ended = [this, weak] {
    // Connect, read or write failure, end of stream, a VCI that stopped
    // reading: the technician side hears type 18.
    if (LinkPtr l = weak.lock()) {
      if (Listed(l)) RemoveLink(l);
    }
  };
  link->connection->Connect(tcp::endpoint(asio::ip::address_v4(address), port),
                            std::move(handlers));
}

// The link is unlisted first, so its own handlers skip it as the connection closes; the technician
// side is then told with TCP_CLOSE.
void Linkrover_implement::RemoveLink(const LinkPtr& link) {
  links_.remove(link);
  link->connection->Close(false);
  link_->SendAddressFrame(RELAY_MSG_TCP_CLOSE, link->address, link->port, nullptr, 0);
}

// The list is emptied before closing. No close frames are sent here: this runs only when the relay
// link itself goes or the object ends.
void Linkrover_implement::CloseAllLinks() {
  std::list<LinkPtr> links;
  links.swap(links_);
  for (const LinkPtr& link : links) link->connection->Close(false);
}

void Linkrover_implement::CloseLink(uint32_t address, uint16_t port) {
  LOG("AsioSerReceive", "vciDesconnect vciTcpSocket.size=%u,ip=%s,port=%u",
      static_cast<uint32_t>(links_.size()), DottedAddress(address).c_str(), port);
  // A close for an endpoint with no link does nothing and sends no answer.
  if (LinkPtr link = Find(address, port)) RemoveLink(link);
}

void Linkrover_implement::LinkData(const FrameView& frame) {
  LinkPtr link = Find(frame.address(), frame.port());
  if (!link) {
    // Data for an endpoint with no link is answered with TCP_CLOSE so the technician side drops
    // it.
    link_->SendAddressFrame(RELAY_MSG_TCP_CLOSE, frame.address(), frame.port(), nullptr, 0);
    return;
  }
  // Queued in order, also while the link is still connecting; a VCI that
  // reads slower than the relay delivers holds the relay link's reading.
  link->connection->Write(frame.data(), frame.dataLength());
}

// -------------------------------------------------------------- datagrams

void Linkrover_implement::Datagram(const FrameView& frame) {
  const uint32_t address = frame.address();
  const uint16_t port = frame.port();
  if (!DatagramTargetAllowed(address, port)) {
    Refuse("udp", address, port);
    return;
  }
  const udp::endpoint target(asio::ip::address_v4(address), port);
  // The socket is made on the first allowed datagram and kept for later ones. It is bound to
  // testIP and to that first datagram's port.
  if (!udpSocket_) {
    LOG("AsioSerReceive", "new udp sendIP=%s localIP=%s port=%u", DottedAddress(address).c_str(),
        testIp_.c_str(), port);
    const uint32_t local = ParseAddress(testIp_);
    auto socket = std::make_shared<udp::socket>(loop_.context());
    asio::error_code ec;
    socket->open(udp::v4(), ec);
    if (!ec) socket->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) socket->set_option(asio::socket_base::broadcast(true), ec);
    // Without a parsable testIP, binding is refused as an invalid argument and the datagram is
    // refused.
    if (!ec && local == 0) ec = asio::error::invalid_argument;
    if (!ec) socket->bind(udp::endpoint(asio::ip::address_v4(local), port), ec);
    if (ec) {
      LOG("AsioSerReceive", "udp socket error = %s", ec.message().c_str());
      Refuse("udp", address, port);
      return;
    }
    udpSocket_ = socket;
    StartReceive(udpSocket_);
  }
  // The bytes are copied into a vector that the completion handler holds until the send completes;
  // send errors are ignored.
  auto data =
      std::make_shared<std::vector<uint8_t>>(frame.data(), frame.data() + frame.dataLength());
  udpSocket_->async_send_to(asio::buffer(*data), target,
                            [data](const asio::error_code&, size_t) {});
}

void Linkrover_implement::StartReceive(const std::shared_ptr<udp::socket>& socket) {
  // Each receive gets its own buffer and sender, which are kept alive by the handler.
  auto buffer = std::make_shared<std::vector<uint8_t>>(kMaxDatagram);
  auto sender = std::make_shared<udp::endpoint>();
  socket->async_receive_from(
      asio::buffer(*buffer), *sender,
      [this, socket, buffer, sender](const asio::error_code& ec, size_t count) {
        // A closed socket or an aborted operation stops the cycle; any other error simply re-arms
        // it.
        if (!socket->is_open() || ec == asio::error::operation_aborted) return;
        if (!ec && count > 0 && sender->address().is_v4()) {
          TakeDatagram(sender->address().to_v4().to_uint(), sender->port(), buffer->data(), count);
        }
        StartReceive(socket);
      });
}

// A datagram that came back: relayed when a host of testIP's network sent
// it, not this PC itself; its sender becomes a DoIP unit while there is room.
void Linkrover_implement::TakeDatagram(uint32_t from, uint16_t port, const uint8_t* data,
                                       size_t length) {
  // This PC's own datagrams, such as its broadcasts echoed back, are not relayed.
  for (uint32_t local : localAddresses_) {
    if (local == from) return;
  }
  if (!InTestSubnet(from)) return;
  if (doipUnits_.size() < kMaxDoipUnits) doipUnits_.insert(from);
  link_->SendAddressFrame(RELAY_MSG_UDP, from, port, data, length);
}

void Linkrover_implement::SetDoipMode(uint32_t mode) {
  doipMode_ = mode;
  asio::error_code ec;
  // Only mode 3 listens on the multicast group; any other mode closes and drops that socket.
  if (mode != 3) {
    if (multicastSocket_) multicastSocket_->close(ec);
    multicastSocket_.reset();
    return;
  }
  if (multicastSocket_) return;  // already listening: keep it
  const uint32_t local = ParseAddress(testIp_);
  auto socket = std::make_shared<udp::socket>(loop_.context());
  socket->open(udp::v4(), ec);
  if (!ec) socket->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) socket->set_option(asio::socket_base::broadcast(true), ec);
  // Linux hands a group's datagrams only to sockets bound to the wildcard
  // or to the group address: bound to the group, joined on testIP's
  // interface, the socket hears the group there and nothing else.
  if (!ec) socket->bind(udp::endpoint(asio::ip::address_v4(kMulticastGroup), kMulticastPort), ec);
  if (!ec) {
    socket->set_option(asio::ip::multicast::join_group(asio::ip::address_v4(kMulticastGroup),
                                                       asio::ip::address_v4(local)),
                       ec);
  }
  if (ec) {
    LOG("AsioSerReceive", "multicast socket error = %s", ec.message().c_str());
    // On failure no socket is kept, so the next mode-3 frame tries again.
    return;
  }
  multicastSocket_ = socket;
  // Group datagrams go through the same TakeDatagram filter as unicast ones.
  StartReceive(multicastSocket_);
}

// ------------------------------------------------------------ operations

int32_t Linkrover_implement::GetConnectionStatus(int8_t* status, char* user, char* address) {
  // lock_ serializes the callers. Only the status's low byte is returned, as a signed byte.
  std::lock_guard<std::mutex> guard(lock_);
  const int32_t current = link_ ? link_->status() : SER_SOCKET_STATUS_NO_INIT;
  if (status) *status = static_cast<int8_t>(current & 0xFF);
  {
    std::lock_guard<std::mutex> peer(peerLock_);
    CopyOut(user, 32, peerUser_);
    CopyOut(address, 32, peerIp_);
  }
  // Each status poll also queues the keep-alive and description frames on the loop.
  loop_.Run([this] { SendPollFrames(); });
  return 0;
}

uint64_t Linkrover_implement::GetClientSendLength() { return link_ ? link_->bytesSent() : 0; }

uint64_t Linkrover_implement::GetClientReadLength() { return link_ ? link_->bytesRead() : 0; }

int32_t Linkrover_implement::GetPing() { return static_cast<int32_t>(ownPing_.load()); }

}  // namespace korvain::relay

// ---------------------------------------------------------------- exports

using korvain::relay::Linkrover_implement;

LINKROVER_API bool Linkrover_GetServerIp(char* address) {
  if (!address) return false;
  try {
    korvain::relay::IcmpProber prober;
    return korvain::relay::LookupRelayServer(address, prober);
  } catch (...) {
    return false;
  }
}

LINKROVER_API Linkrover* Linkrover_Construct(const char* serverIp, int32_t port, const char* sn,
                                             const char* user, uint32_t key, const char* deviceKey,
                                             int32_t* status) {
  using namespace korvain::relay::rover;
  Linkrover_implement* object = nullptr;
  int32_t result = SER_SOCKET_STATUS_NO_INIT;
  try {
    object = new Linkrover_implement();
    // The port is cut to 16 bits: 70000 becomes 4464.
    result = object->Start(serverIp ? serverIp : "", static_cast<uint16_t>(port), sn ? sn : "",
                           user ? user : "", key, deviceKey);
  } catch (...) {
    // Nothing crosses the library boundary; the status tells the caller.
  }
  if (status) *status = result;
  // Objects are kept for the two success states, a full session or one waiting for the technician
  // side, and deleted otherwise.
  if (result != SER_SOCKET_STATUS_NO_ERR && result != SER_SOCKET_STATUS_WAIT_CTRL_CONN) {
    try {
      delete object;
    } catch (...) {
    }
    return nullptr;
  }
  return object;
}

LINKROVER_API void Linkrover_Destruct(Linkrover* object) {
  if (!object) return;
  try {
    // The delete goes through the implementing type because Linkrover's destructor is protected
    // and not virtual.
    delete static_cast<Linkrover_implement*>(object);
  } catch (...) {
  }
}
