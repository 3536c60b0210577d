// Relayed TCP link against a direct loopback TCP link, in one run:
//   local client -> Linkhaven (the VCI address and port) -> relay-server stand-in
//   -> workshop side (and back the same way for the echo),
// against the same two ends talking directly over loopback.
// Measured both ways: a one-way copy (client to workshop side, the
// baseline of the throughput target) and an echo (with single round trips).
// Prints bytes per second of each, their ratios, and the added round trip
// per relay hop (Linkhaven and the relay server).
// Needs root: it makes a private network namespace with the adapter's addresses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LinkMeasure.h"
#include "TempRoot.h"
#include "platform/OwnEnvironment.h"
#include "relay/LocalSockets.h"
#include "relay/linkhaven/Linkhaven.h"
#include "support/Netns.h"
#include "tools/relay-server/RelayServer.h"
#include "wire/Bytes.h"
#include "wire/RelayFrame.h"
#include "wire/Endpoints.h"

using namespace korvain;

namespace {

using bench::MeasureEcho;
using bench::MeasureOneWay;
using bench::NoDelay;
using bench::Result;

constexpr const char* kSn = "V2A0BENCH0000001";
constexpr uint32_t kKey = 1234;

using test::Address;
using test::ReadAll;
using test::SendAll;

int Connect(const char* source, const char* ip, uint16_t port) {
  const int fd = test::ConnectFrom(source, ip, port);
  if (fd >= 0) NoDelay(fd);
  return fd;
}

// The workshop side's end for the direct baseline: it echoes what it reads,
// or only counts it.
class DirectPeer {
 public:
  DirectPeer(uint16_t port, bool echo) : echo_(echo) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a = Address("127.0.0.1", port);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(listener_, 4);
    thread_ = std::thread([this] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      NoDelay(fd);
      std::vector<uint8_t> buffer(65536);
      for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        if (echo_) {
          if (!SendAll(fd, buffer.data(), static_cast<size_t>(n))) break;
        } else {
          received_ += static_cast<size_t>(n);
        }
      }
      ::close(fd);
    });
  }
  ~DirectPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  size_t received() const { return received_.load(); }

 private:
  bool echo_;
  int listener_;
  std::thread thread_;
  std::atomic<size_t> received_{0};
};

// The workshop side: logs in as the VCI's client; counts the bytes of every
// TCP data frame, and in echo mode sends each back as it came, as a VCI
// answering in kind would.
class WorkshopPeer {
 public:
  bool Start() {
    fd_ = Connect(nullptr, "127.0.0.1", 11923);
    if (fd_ < 0) return false;
    uint8_t seed[4];
    if (!ReadAll(fd_, seed, 4)) return false;
    seed_ = wire::ReadLE32(seed);
    const std::string login = "client,SN=" + std::string(kSn) +
                              ",UserName=shop,key=" + std::to_string(kKey) + ",DeviceKey=dk";
    const relay::Bytes frame =
        relay::BuildFrame(seed_, relay::RELAY_MSG_LOGIN,
                          reinterpret_cast<const uint8_t*>(login.data()), login.size());
    SendAll(fd_, frame.data(), frame.size());
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  ~WorkshopPeer() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  void SetEcho(bool echo) { echo_ = echo; }
  size_t received() const { return received_.load(); }

 private:
  void Run() {
    relay::FrameReader reader(seed_);
    relay::Bytes out;
    for (;;) {
      const ssize_t n = ::recv(fd_, reader.Space(65536), 65536, 0);
      if (n <= 0) return;
      reader.Commit(static_cast<size_t>(n));
      relay::FrameView view;
      out.clear();
      const bool echo = echo_.load();
      while (reader.Next(view) == relay::FrameReader::Result::Frame) {
        if (view.type() != relay::RELAY_MSG_TCP_DATA) continue;
        received_ += view.dataLength();
        if (echo) {
          relay::AppendFrame(out, seed_, relay::RELAY_MSG_TCP_DATA, view.payload(),
                             view.payloadLength());
        }
      }
      reader.Compact();
      if (!out.empty() && !SendAll(fd_, out.data(), out.size())) return;
    }
  }

  int fd_ = -1;
  uint32_t seed_ = 0;
  std::thread thread_;
  std::atomic<bool> echo_{false};
  std::atomic<size_t> received_{0};
};

}  // namespace

int main() {
  korvain::platform::UseOwnEnvironment();
  std::string why;
  if (!test::EnterPrivateNetwork(true, &why)) {
    std::printf("bench_relay_throughput: skipped (%s)\n", why.c_str());
    return 0;
  }
  test::TempRoot root;

  Result direct;
  {
    DirectPeer sink(40000, false);
    const int fd = Connect(nullptr, "127.0.0.1", 40000);
    if (fd < 0 || !MeasureOneWay(
                      fd, [&] { return sink.received(); }, direct)) {
      std::printf("bench_relay_throughput: direct copy failed\n");
      return 1;
    }
    ::close(fd);
  }
  {
    DirectPeer echo(40001, true);
    const int fd = Connect(nullptr, "127.0.0.1", 40001);
    if (fd < 0 || !MeasureEcho(fd, direct)) {
      std::printf("bench_relay_throughput: direct echo failed\n");
      return 1;
    }
    ::close(fd);
  }

  tools::RelayServer::Options options;
  options.bindAddress = "127.0.0.1";
  options.port = 11923;
  tools::RelayServer server(options);
  if (!server.Start()) return 1;
  WorkshopPeer workshop;
  if (!workshop.Start()) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its login settles
  int32_t status = 0;
  Linkhaven* relay = Linkhaven_Construct("127.0.0.1", kSn, "tech", kKey, &status);
  if (!relay) {
    std::printf("bench_relay_throughput: login failed with status %d\n", status);
    return 1;
  }
  Result relayed;
  const int fd = Connect(wire::kVciAddressText, wire::kVciAddressText, wire::kVciPort);
  bool measured = fd >= 0 && MeasureOneWay(
                                 fd, [&] { return workshop.received(); }, relayed);
  workshop.SetEcho(true);
  measured = measured && MeasureEcho(fd, relayed);
  if (fd >= 0) ::close(fd);
  Linkhaven_Destruct(relay);
  if (!measured) {
    std::printf("bench_relay_throughput: relayed copy failed\n");
    return 1;
  }

  constexpr int kHops = 2;  // Linkhaven and the relay server
  bench::PrintComparison("direct loopback", direct, "relayed", relayed, kHops, 100);
  return 0;
}
