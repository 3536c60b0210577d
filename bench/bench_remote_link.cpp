// A relayed VCI link in the remote session's network, against a direct TCP
// link between the technician's and the workshop's namespaces, in one run:
//
//   relayed: program on the technician PC -> Linkhaven (the VCI address and port)
//            -> relay-server -> Linkrover on the workshop PC -> the VCI
//            network's peer at the VCI address and port
//   direct:  program on the technician PC -> peer on the workshop PC over
//            their LAN (10.13.3.2)
//
// Measured both ways: a one-way copy (the baseline of the throughput target)
// and an echo with single round trips of 64 bytes.  Prints bytes per second,
// the ratios and the added round trip per relay hop (Linkhaven, relay-server,
// Linkrover).  Needs root: it makes the network namespaces.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LinkMeasure.h"
#include "e2e/RemoteLab.h"
#include "platform/OwnEnvironment.h"
#include "platform/RootPath.h"
#include "platform/SharedArea.h"
#include "relay/LocalSockets.h"
#include "wire/SharedAreas.h"
#include "wire/VciDescription.h"
#include "wire/Endpoints.h"

using namespace korvain;

namespace {

using bench::MeasureEcho;
using bench::MeasureOneWay;
using bench::NoDelay;
using bench::Result;

constexpr const char* kSn = "W9CC2412BENCH001";

using test::Address;
using test::ReadAll;
using test::SendAll;

// The far end in a namespace of the lab: what arrives is counted, or echoed
// once SetEcho(true) was called.
class Peer {
 public:
  Peer(const test::RemoteLab& lab, const std::string& ns, const char* address, uint16_t port) {
    listener_ = lab.Socket(ns, SOCK_STREAM);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a = Address(address, port);
    ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
          ::listen(listener_, 4) == 0;
    thread_ = std::thread([this] { Serve(); });
  }
  ~Peer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  bool ok() const { return ok_; }
  void SetEcho(bool echo) { echo_ = echo; }
  size_t received() const { return received_.load(); }

 private:
  void Serve() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      NoDelay(fd);
      std::vector<uint8_t> buffer(65536);
      for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        if (echo_.load()) {
          if (!SendAll(fd, buffer.data(), static_cast<size_t>(n))) break;
        } else {
          received_ += static_cast<size_t>(n);
        }
      }
      ::close(fd);
    }
  }

  int listener_ = -1;
  bool ok_ = false;
  std::thread thread_;
  std::atomic<bool> echo_{false};
  std::atomic<size_t> received_{0};
};

// A connection from the technician PC (from `source` when given).
int Connect(const test::RemoteLab& lab, const char* source, const char* ip, uint16_t port) {
  const int fd = lab.Socket(lab.tech(), SOCK_STREAM);
  if (fd < 0) return -1;
  timeval none{0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof(none));
  if (!test::ConnectSocket(fd, source, ip, port)) {
    ::close(fd);
    return -1;
  }
  NoDelay(fd);
  return fd;
}

// One-way copy, then echo, on one connection: the copy ends only when the
// far end counted every byte, so nothing is in flight when it turns to echo.
// (A second connection to the same VCI address could be closed by the late
// close notice of the first: links are known by address and port.)
bool Measure(const test::RemoteLab& lab, Peer& peer, const char* source, const char* ip,
             uint16_t port, Result& result) {
  peer.SetEcho(false);
  const int fd = Connect(lab, source, ip, port);
  if (fd < 0) {
    std::printf("bench_remote_link: no connection to %s:%u\n", ip, port);
    return false;
  }
  bool ok = MeasureOneWay(
      fd, [&peer] { return peer.received(); }, result);
  if (!ok) std::printf("bench_remote_link: one-way copy to %s failed\n", ip);
  peer.SetEcho(true);
  ok = ok && MeasureEcho(fd, result);
  ::close(fd);
  return ok;
}

// The workshop PC's description area, as its service publishes it for a
// VCI at 169.254.100.1 reached from 169.254.100.20.
bool PublishWorkshopVci(const std::string& root) {
  const char* before = std::getenv("KORVAIN_ROOT");
  const std::string lab = before ? before : "";
  ::setenv("KORVAIN_ROOT", root.c_str(), 1);
  wire::VciDescription d;
  d.SN = kSn;
  d.testIP = "169.254.100.20";
  d.vciIP = "169.254.100.1";
  d.connType = wire::kConnRj45;
  const std::string text = wire::FormatDescription(d);
  auto area = platform::SharedArea::OpenOrCreate(wire::kDescriptionAreaName, wire::kAreaSize,
                                                 platform::SharedArea::Writers::OwnerOnly);
  if (area) std::memcpy(area->data(), text.c_str(), text.size() + 1);
  ::setenv("KORVAIN_ROOT", lab.c_str(), 1);  // the lab's own again
  return area != nullptr;
}

}  // namespace

int main() {
  korvain::platform::UseOwnEnvironment();
  if (::geteuid() != 0) {
    std::printf("bench_remote_link: skipped (needs root for network namespaces)\n");
    return 0;
  }
  // The programs beside this one.
  if (!std::getenv("KORVAIN_BIN_DIR")) {
    ::setenv("KORVAIN_BIN_DIR", platform::ExecutableDir().c_str(), 1);
  }
  test::RemoteLab lab;
  if (!lab.ok() || !PublishWorkshopVci(lab.ShopRoot())) {
    std::printf("bench_remote_link: cannot make the network namespaces\n");
    return 1;
  }
  // The technician PC's loopback adapter, as Echoport makes it.
  test::RemoteLab::Sh("ip -n " + lab.tech() + " link add kvq0 type bridge && ip -n " + lab.tech() +
                      " addr add 169.254.100.1/16 brd 169.254.255.255 dev kvq0 && ip -n " +
                      lab.tech() + " link set kvq0 up");

  Result direct;
  {
    Peer peer(lab, lab.shop(), "10.13.3.2", 40000);
    if (!peer.ok() || !Measure(lab, peer, nullptr, "10.13.3.2", 40000, direct)) {
      std::printf("bench_remote_link: direct link failed\n");
      return 1;
    }
  }

  Peer vci(lab, lab.vci(), wire::kVciAddressText, wire::kVciPort);
  auto server =
      lab.Start(lab.relay(), "", "relay-server", {"--bind", "0.0.0.0", "--port", std::to_string(wire::kRelayServerPort)});
  if (!lab.Says(server, "listening")) {
    std::printf("bench_remote_link: relay-server did not start\n");
    return 1;
  }
  auto rover = lab.Start(lab.shop(), lab.ShopRoot(), "linkrover-cli",
                         {"connect", "10.13.2.2", std::to_string(wire::kRelayServerPort), kSn, "workshop", "1234"});
  if (!lab.Says(rover, "construct: status 5")) {
    std::printf("bench_remote_link: linkrover-cli did not log in\n");
    return 1;
  }
  auto haven = lab.Start(lab.tech(), lab.TechRoot(), "linkhaven-cli",
                         {"connect", "10.13.1.2", kSn, "technician", "1234"});
  if (!lab.Says(haven, "construct: status 0")) {
    std::printf("bench_remote_link: linkhaven-cli did not log in\n");
    return 1;
  }
  Result relayed;
  if (!vci.ok() || !Measure(lab, vci, wire::kVciAddressText, wire::kVciAddressText, wire::kVciPort, relayed)) {
    std::printf("bench_remote_link: relayed link failed\n");
    return 1;
  }

  constexpr int kHops = 3;  // Linkhaven, relay-server, Linkrover
  bench::PrintComparison("direct (tech -> shop)", direct, "relayed (tech -> VCI)", relayed, kHops,
                         200);
  return 0;
}
