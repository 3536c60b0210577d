#include "service/VciDiscovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Adapters.h"
#include "platform/LocalUsers.h"
#include "platform/NamedMutex.h"
#include "platform/RootPath.h"
#include "platform/SysInfo.h"
#include "service/ServiceLog.h"
#include "wire/Endpoints.h"
#include "wire/ProgramNames.h"
#include "wire/SharedAreas.h"

namespace korvain::service {

using asio::ip::udp;

// One pending receive of an interface socket: it owns a reference to the
// socket, its buffer, the sender and the adapter address the socket was
// made for.
struct VciDiscovery::Receiver {
  std::shared_ptr<udp::socket> socket;
  std::array<uint8_t, kMaxReply + 1> buffer{};
  udp::endpoint sender;
  AdapterAddress adapter;
};

namespace {

bool ParseIpv4(const std::string& text, uint32_t& out) {
  in_addr a;
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  out = ntohl(a.s_addr);
  return true;
}

std::string DottedIpv4(uint32_t v) {
  in_addr a;
  a.s_addr = htonl(v);
  char buf[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// Sends on the socket's descriptor directly: the event-loop thread may have a
// receive pending on the same socket meanwhile.
bool SendZeros(int fd, const std::string& address, uint16_t port, std::string& error) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
    error = "invalid address " + address;
    return false;
  }
  const uint8_t probe[4] = {0, 0, 0, 0};
  if (::sendto(fd, probe, sizeof probe, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to) != static_cast<ssize_t>(sizeof probe)) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

// Whether the relay answer came from a socket that a user who may drive the
// service owns: every socket bound to the relay port (any address, IPv4 or
// IPv6, since any of them could send from 127.0.0.1:39889) must be one of
// root's, the service's user's or a member's of the service's group.  The
// refused owner, or -1 when the answer is accepted.
long RefusedRelayOwner() {
  std::vector<uid_t> owners;
  if (!platform::LocalUsers::UdpPortOwners(wire::kRelayQueryPort, owners) || owners.empty())
    return -2;
  for (const uid_t uid : owners)
    if (!platform::LocalUsers::MayDriveService(uid)) return static_cast<long>(uid);
  return -1;
}

}  // namespace

std::map<std::string, AdapterAddress> VciDiscovery::ScanAdapters(
    platform::NetworkManagerBus* networkManager) {
  std::map<std::string, AdapterAddress> out;
  std::vector<platform::AdapterAddressInfo> list;
  if (!platform::ListAdapterAddresses(list, networkManager)) {
    if (errno == ENOMEM) {
      std::printf("Error allocating memory needed to call GetAdaptersinfo\n");
      std::fflush(stdout);
    }
    return out;
  }
  for (const platform::AdapterAddressInfo& info : list) {
    if (info.address.find("0.0.0.0") != std::string::npos) continue;
    uint32_t address = 0, mask = 0;
    if (!ParseIpv4(info.address, address) || !ParseIpv4(info.mask, mask)) continue;
    AdapterAddress a;
    a.type = info.type;
    a.description = info.description;
    a.address = info.address;
    a.broadcast = DottedIpv4(address | ~mask);
    a.dhcpServer = info.dhcpServer;
    out[info.address] = a;
  }
  return out;
}

VciDiscovery::VciDiscovery(DiscoveryHooks hooks, StopSignal* stop)
    : hooks_(std::move(hooks)),
      work_(asio::make_work_guard(eventLoop)),
      networkManager_([](const std::string& line) { SERVICE_LOG("%s", line.c_str()); }),
      stop_(stop ? *stop : ownStop_) {
  const std::string dir = platform::ExecutableDir();
  appPath_ = dir + "/KorvainApp.exe";
  updatePath_ = dir + "/KorvainApp.bin";
  // One service per root: a running one is left alone (its companion
  // programs and areas too).  The mark is taken before anything of the
  // root is touched, so of two services started at the same moment only the
  // one that holds it goes on; the other one leaves the areas as they are.
  const std::string markPath = platform::RunDir() + "/" + wire::kServiceMarkFile;
  if (!platform::SharedArea::MakeFolders()) {
    SERVICE_LOG("run-time folder %s: %s", platform::RunDir().c_str(), std::strerror(errno));
    return;
  }
  if (!mark_.Take(markPath)) {
    const int error = errno;
    if (error == EEXIST) {
      SERVICE_LOG("another service runs in this root (%s)", markPath.c_str());
      anotherServiceRuns_ = true;
    } else {
      SERVICE_LOG("service mark %s: %s", markPath.c_str(), std::strerror(error));
    }
    return;
  }
  if (hooks_.atStart) hooks_.atStart(*this);

  // The areas exist before any thread that can touch them starts.
  if (!CreateAreas()) return;
  // The J2534 library's device marker, which every user's library holds
  // while a device is open, but only root could add to the run-time folder.
  if (!platform::NamedMutex::Publish(wire::kDeviceMarkerName))
    SERVICE_LOG("device marker %s: %s",
                platform::NamedMutex::PathFor(wire::kDeviceMarkerName).c_str(),
                std::strerror(errno));

  asio::error_code ec;
  querySocket = std::make_shared<udp::socket>(eventLoop);
  querySocket->open(udp::v4(), ec);
  // Relay answers come only from the local relay library: the query socket
  // lives on loopback, so no host on the network can reach it.
  if (!ec)
    querySocket->bind(udp::endpoint(asio::ip::make_address_v4(wire::kRelayQueryAddress), 0), ec);
  if (!ec) querySocket->set_option(asio::socket_base::broadcast(true), ec);
  if (ec) {
    SERVICE_LOG("query socket error=%s", ec.message().c_str());
    querySocket->close(ec);
  } else {
    StartQueryReceive();
  }

  eventLoopThread = std::thread([this] {
    try {
      eventLoop.run();
    } catch (...) {
    }
  });
  ready_ = true;
  if (hooks_.driverAppLoop)
    driverAppThread = std::thread([this] { hooks_.driverAppLoop(*this, stop_); });
  if (hooks_.companionInbox)
    companionInboxThread = std::thread([this] { hooks_.companionInbox(*this, stop_); });
}

VciDiscovery::~VciDiscovery() {
  stop_.Request();
  work_.reset();
  eventLoop.stop();
  if (eventLoopThread.joinable()) eventLoopThread.join();
  if (driverAppThread.joinable()) driverAppThread.join();
  if (companionInboxThread.joinable()) companionInboxThread.join();
  asio::error_code ec;
  for (auto& entry : interfaceSockets) entry.second->close(ec);
  interfaceSockets.clear();
  if (querySocket) querySocket->close(ec);
  adapters.clear();
  if (state_) {
    std::lock_guard<std::mutex> g(discoveryLock);
    state_->routeList.clear();
    // A stopped service has no current VCI.
    state_->ClearDescription();
  }
}

bool VciDiscovery::CreateAreas() {
  using platform::SharedArea;
  // Both areas are made afresh: a description left by a service that died
  // (or by anyone else) never names a stale VCI, and no leftover file of
  // another user is used.  Only the service's user writes the description;
  // the mailbox also the members of the service's group.
  const gid_t group = platform::LocalUsers::ServiceGroupId();
  if (group == platform::LocalUsers::kNoGroup)
    SERVICE_LOG("group %s missing: only root may write the mailbox",
                platform::LocalUsers::ServiceGroupName().c_str());
  descriptionArea_ = SharedArea::Create(wire::kDescriptionAreaName, wire::kAreaSize,
                                        SharedArea::Writers::OwnerOnly);
  if (descriptionArea_)
    mailboxArea_ = SharedArea::Create(wire::kMailboxAreaName, wire::kAreaSize,
                                      SharedArea::Writers::Group, group);
  if (!descriptionArea_ || !mailboxArea_) {
    SERVICE_LOG("shared memory error: %s: %s",
                SharedArea::PathFor(wire::kDescriptionAreaName).c_str(), std::strerror(errno));
    descriptionArea_.reset();
    mailboxArea_.reset();
    return false;
  }
  state_ = std::make_unique<DiscoveryState>(descriptionArea_->data(), mailboxArea_->data());
  return true;
}

bool VciDiscovery::Cycle() {
  const int64_t now = platform::MonotonicTicks100ns();
  bool relay;
  {
    std::lock_guard<std::mutex> g(discoveryLock);
    state_->ServeMailbox(now);
    state_->ExpireCurrentVci(now);
    state_->PublishDescription();
    relay = state_->relayMode;
  }
  if (relay)
    SendRelayQuery();
  else
    ProbeNetworks();
  if (hooks_.keepCompanion) hooks_.keepCompanion(*this, stop_);
  return true;
}

std::string VciDiscovery::CurrentSerialNumber() {
  std::lock_guard<std::mutex> g(discoveryLock);
  return state_ ? std::string(state_->currentVci.SN) : std::string();
}

DiscoveredVci VciDiscovery::CurrentVci() {
  std::lock_guard<std::mutex> g(discoveryLock);
  return state_ ? state_->currentVci : EmptyVci();
}

std::vector<std::string> VciDiscovery::StateReport() {
  DiscoveredVci vci = EmptyVci();
  bool relay = false;
  size_t routes = 0;
  {
    std::lock_guard<std::mutex> g(discoveryLock);
    if (state_) {
      vci = state_->currentVci;
      relay = state_->relayMode;
      routes = state_->routeList.size();
    }
  }
  std::vector<std::string> lines;
  lines.push_back(vci.SN[0] ? "state: current VCI " + std::string(vci.SN) + " at " + vci.vciIP +
                                  " (" + vci.connType + ", model " + vci.portNumber + ")"
                            : std::string("state: no current VCI"));
  lines.push_back(std::string("state: relay mode ") + (relay ? "on" : "off") + ", " +
                  std::to_string(routes) + " VCI(s) reached through a router");
  if (adapters.empty()) lines.push_back("state: no adapter address");
  for (const auto& entry : adapters) {
    const AdapterAddress& a = entry.second;
    lines.push_back("state: adapter " + a.address + " type " + std::to_string(a.type) +
                    " description \"" + a.description + "\" broadcast " + a.broadcast +
                    " DHCP server " + (a.dhcpServer.empty() ? "-" : a.dhcpServer) +
                    (interfaceSockets.count(a.address) ? "" : " (no socket)"));
  }
  return lines;
}

void VciDiscovery::SendRelayQuery() {
  std::string error = "no socket";
  if (querySocket && querySocket->is_open() &&
      SendZeros(querySocket->native_handle(), wire::kRelayQueryAddress, wire::kRelayQueryPort,
                error))
    return;
  SERVICE_LOG("remote send error, ip=%s, port=%d, error=%s", wire::kRelayQueryAddress,
              wire::kRelayQueryPort, error.c_str());
}

void VciDiscovery::StartQueryReceive() {
  querySocket->async_receive_from(
      asio::buffer(queryBuffer_), querySender_,
      [this](const asio::error_code& ec, size_t n) { RemoteReceive(ec, n); });
}

void VciDiscovery::RemoteReceive(const asio::error_code& ec, size_t n) {
  if (ec == asio::error::operation_aborted || !querySocket->is_open()) return;
  // Only the local relay library's port may answer; a datagram longer than
  // the buffer is rejected rather than read cut.
  const bool fromRelay =
      querySender_.address() == asio::ip::make_address_v4(wire::kRelayQueryAddress) &&
      querySender_.port() == wire::kRelayQueryPort;
  if (!ec && fromRelay && n > kMinReplyExclusive && n <= kMaxReply) {
    // The relay port is not a privileged one: a local user outside the
    // service's group could have bound it.
    const long refused = RefusedRelayOwner();
    if (refused != -1) {
      if (refused != lastRefusedRelayOwner_) {
        const std::string why = refused == -2 ? std::string("its socket cannot be found")
                                              : "socket of user " + std::to_string(refused) +
                                                    ", not in group " +
                                                    platform::LocalUsers::ServiceGroupName();
        SERVICE_LOG("relay answer refused: %s", why.c_str());
      }
      lastRefusedRelayOwner_ = refused;
      StartQueryReceive();
      return;
    }
    lastRefusedRelayOwner_ = -1;
    const bool selectionEmpty = mailboxArea_->data()[wire::kSelectionOffset] == 0;
    const int64_t now = platform::MonotonicTicks100ns();
    DiscoveredVci vci = ParseReply(queryBuffer_.data(), n, querySender_.address().to_string(),
                                   AdapterAddress(), now);
    if (IsAcceptedModel(vci.portNumber) && selectionEmpty)
      TakeAnswer([&] { state_->RelayAnswer(vci, platform::MonotonicTicks100ns()); });
  }
  StartQueryReceive();
}

void VciDiscovery::ProbeNetworks() {
  adapters = ScanAdapters(&networkManager_);
  for (auto it = interfaceSockets.begin(); it != interfaceSockets.end();) {
    if (!it->second->is_open()) {
      it = interfaceSockets.erase(it);
    } else if (adapters.count(it->first)) {
      ++it;
    } else {
      // Closed on the event loop, where its receive is pending.
      std::shared_ptr<udp::socket> s = it->second;
      asio::post(eventLoop, [s] {
        asio::error_code ignored;
        s->close(ignored);
      });
      it = interfaceSockets.erase(it);
    }
  }
  for (const auto& entry : adapters) {
    const AdapterAddress& a = entry.second;
    std::string error;
    auto found = interfaceSockets.find(a.address);
    std::shared_ptr<udp::socket> socket;
    if (found == interfaceSockets.end()) {
      asio::error_code ec;
      auto s = std::make_shared<udp::socket>(eventLoop);
      s->open(udp::v4(), ec);
      if (!ec) s->set_option(asio::socket_base::broadcast(true), ec);
      if (!ec) {
        asio::ip::address_v4 local = asio::ip::make_address_v4(a.address, ec);
        if (!ec) s->bind(udp::endpoint(local, 0), ec);
      }
      if (ec) {
        error = ec.message();
        asio::error_code ignored;
        s->close(ignored);
      } else {
        auto r = std::make_shared<Receiver>();
        r->socket = s;
        r->adapter = a;
        asio::post(eventLoop, [this, r] { StartAreaReceive(r); });
        interfaceSockets[a.address] = s;
        socket = s;
      }
    } else {
      socket = found->second;
    }
    if (socket && SendZeros(socket->native_handle(), a.broadcast, wire::kVciPort, error)) continue;
    SERVICE_LOG("boradcast error=%s", error.c_str());
    std::printf("broadcast from %s to %s failed: %s\n", a.address.c_str(), a.broadcast.c_str(),
                error.c_str());
    std::fflush(stdout);
  }
}

void VciDiscovery::StartAreaReceive(std::shared_ptr<Receiver> r) {
  if (!r->socket->is_open()) return;
  r->socket->async_receive_from(
      asio::buffer(r->buffer), r->sender,
      [this, r](const asio::error_code& ec, size_t n) { AreaReceive(r, ec, n); });
}

void VciDiscovery::AreaReceive(std::shared_ptr<Receiver> r, const asio::error_code& ec, size_t n) {
  if (ec || n <= kMinReplyExclusive || n > kMaxReply) {
    if (!r->socket->is_open() || ec == asio::error::operation_aborted) return;
    // A datagram longer than the buffer filled it and was cut by the system.
    const int errnum = ec ? ec.value() : (n > kMaxReply ? EMSGSIZE : 0);
    StartAreaReceive(r);
    SERVICE_LOG("%s, read error code=%d, error message=%s", "VciDiscovery::area_receive", errnum,
                std::strerror(errnum));
    return;
  }
  const int64_t now = platform::MonotonicTicks100ns();
  const DiscoveredVci vci =
      ParseReply(r->buffer.data(), n, r->sender.address().to_string(), r->adapter, now);
  if (IsAcceptedModel(vci.portNumber))
    TakeAnswer([&] { state_->AreaAnswer(vci, platform::MonotonicTicks100ns()); });
  StartAreaReceive(r);
}

void VciDiscovery::TakeAnswer(const std::function<void()>& step) {
  bool appeared = false;
  {
    std::lock_guard<std::mutex> g(discoveryLock);
    const bool none = state_->currentVci.SN[0] == '\0';
    step();
    appeared = none && state_->currentVci.SN[0] != '\0';
  }
  if (appeared) stop_.Nudge();
}

}  // namespace korvain::service
