// Flow control across a relayed VCI link: 32 MiB flow each way at once
// between a program on the technician's PC and the VCI, and each of them
// reads at a small fraction of what the relay carries.  Whatever is faster
// waits; every byte arrives, in order, and the session stays up.  Once
// through the relay server (Linkhaven, relay-server, Linkrover) and once
// over the LAN (Linkharbor, Linkrover), in the remote session's network
// namespaces.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RemoteLab.h"
#include "TestProcess.h"
#include "platform/SharedArea.h"
#include "relay/LocalSockets.h"
#include "wire/Endpoints.h"
#include "wire/SharedAreas.h"
#include "wire/VciDescription.h"

namespace {

using korvain::test::Address;
using korvain::test::ReadFile;
using korvain::test::RemoteLab;

constexpr const char* kSn = "W9CC2412SLOW0001";
constexpr size_t kVolume = 32u << 20;

uint8_t PatternByte(size_t i, uint8_t salt) {
  return static_cast<uint8_t>(i * 31 + (i >> 13) + salt);
}

// Sends kVolume bytes of the pattern.
bool SendPattern(int fd, uint8_t salt) {
  std::vector<uint8_t> block(64 * 1024);
  for (size_t at = 0; at < kVolume; at += block.size()) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = PatternByte(at + i, salt);
    if (!korvain::test::SendAll(fd, block.data(), block.size())) return false;
  }
  return true;
}

// Reads kVolume bytes slowly (16 KiB at most, then a pause: about 8 MB/s)
// and checks each against the pattern; the count of bytes that matched.
size_t ReadPatternSlowly(int fd, uint8_t salt) {
  std::vector<uint8_t> chunk(16 * 1024);
  size_t at = 0;
  while (at < kVolume) {
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[static_cast<size_t>(i)] != PatternByte(at + static_cast<size_t>(i), salt))
        return at;
    }
    at += static_cast<size_t>(n);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return at;
}

class SlowPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (netns)";
    ASSERT_TRUE(lab_.ok()) << "cannot make the network namespaces";
    // The workshop PC's description, as its service publishes it.
    ::setenv("KORVAIN_ROOT", lab_.ShopRoot().c_str(), 1);
    korvain::wire::VciDescription d;
    d.SN = kSn;
    d.testIP = "169.254.100.20";
    d.vciIP = korvain::wire::kVciAddressText;
    d.connType = korvain::wire::kConnRj45;
    const std::string text = korvain::wire::FormatDescription(d);
    auto area = korvain::platform::SharedArea::OpenOrCreate(
        korvain::wire::kDescriptionAreaName, korvain::wire::kAreaSize,
        korvain::platform::SharedArea::Writers::OwnerOnly);
    ::setenv("KORVAIN_ROOT", lab_.NetRoot().c_str(), 1);
    ASSERT_TRUE(area);
    std::memcpy(area->data(), text.c_str(), text.size() + 1);
    // The technician PC's loopback adapter.
    ASSERT_TRUE(RemoteLab::Sh("ip -n " + lab_.tech() + " link add kvq0 type bridge && ip -n " +
                              lab_.tech() +
                              " addr add 169.254.100.1/16 brd 169.254.255.255 dev kvq0 && ip -n " +
                              lab_.tech() + " link set kvq0 up"));
    // The VCI: accepts one connection.
    vciListener_ = lab_.Socket(lab_.vci(), SOCK_STREAM);
    const int on = 1;
    ::setsockopt(vciListener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in vci = Address(korvain::wire::kVciAddressText, korvain::wire::kVciPort);
    ASSERT_EQ(::bind(vciListener_, reinterpret_cast<sockaddr*>(&vci), sizeof(vci)), 0);
    ASSERT_EQ(::listen(vciListener_, 4), 0);
  }
  void TearDown() override {
    if (vciListener_ >= 0) ::close(vciListener_);
  }

  // Both ways at once through the session that is up; both ends slow.
  void BothWaysWithSlowReaders() {
    const int program = lab_.Socket(lab_.tech(), SOCK_STREAM);
    ASSERT_GE(program, 0);
    timeval none{0, 0};
    ::setsockopt(program, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof(none));
    ASSERT_TRUE(korvain::test::ConnectSocket(program, korvain::wire::kVciAddressText,
                                             korvain::wire::kVciAddressText,
                                             korvain::wire::kVciPort));
    const int vci = ::accept(vciListener_, nullptr, nullptr);
    ASSERT_GE(vci, 0);
    ::setsockopt(vci, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof(none));

    std::atomic<bool> programSent{false}, vciSent{false};
    std::atomic<size_t> atVci{0}, atProgram{0};
    std::thread programWriter([&] { programSent = SendPattern(program, 1); });
    std::thread vciWriter([&] { vciSent = SendPattern(vci, 2); });
    std::thread vciReader([&] { atVci = ReadPatternSlowly(vci, 1); });
    atProgram = ReadPatternSlowly(program, 2);
    vciReader.join();
    programWriter.join();
    vciWriter.join();
    EXPECT_TRUE(programSent);
    EXPECT_TRUE(vciSent);
    EXPECT_EQ(atVci.load(), kVolume);      // technician -> VCI, whole and in order
    EXPECT_EQ(atProgram.load(), kVolume);  // VCI -> technician
    ::close(program);
    ::close(vci);
  }

  RemoteLab lab_;
  int vciListener_ = -1;
};

TEST_F(SlowPeers, ThroughTheRelayServer) {
  auto server =
      lab_.Start(lab_.relay(), "", "relay-server",
                 {"--bind", "0.0.0.0", "--port", std::to_string(korvain::wire::kRelayServerPort)});
  ASSERT_TRUE(lab_.Says(server, "listening")) << ReadFile(server.out);
  auto rover = lab_.Start(lab_.shop(), lab_.ShopRoot(), "linkrover-cli",
                          {"connect", "10.13.2.2", std::to_string(korvain::wire::kRelayServerPort),
                           kSn, "workshop", "1234"});
  ASSERT_TRUE(lab_.Says(rover, "construct: status 5")) << ReadFile(rover.out);
  auto haven = lab_.Start(lab_.tech(), lab_.TechRoot(), "linkhaven-cli",
                          {"connect", "10.13.1.2", kSn, "technician", "1234"});
  ASSERT_TRUE(lab_.Says(haven, "construct: status 0")) << ReadFile(haven.out);
  BothWaysWithSlowReaders();
  EXPECT_EQ(ReadFile(haven.out).find("status -2"), std::string::npos) << ReadFile(haven.out);
  EXPECT_EQ(ReadFile(rover.out).find("status -2"), std::string::npos) << ReadFile(rover.out);
}

TEST_F(SlowPeers, OverTheLan) {
  auto harbor =
      lab_.Start(lab_.tech(), lab_.TechRoot(), "linkharbor-cli", {"serve", "47620", "technician"});
  ASSERT_TRUE(lab_.Says(harbor, "construct: status 1")) << ReadFile(harbor.out);
  auto rover = lab_.Start(lab_.shop(), lab_.ShopRoot(), "linkrover-cli",
                          {"connect", "10.13.3.1", "47620", kSn, "workshop", "1234"});
  ASSERT_TRUE(lab_.Says(rover, "construct: status 1")) << ReadFile(rover.out);
  BothWaysWithSlowReaders();
  EXPECT_EQ(ReadFile(harbor.out).find("status -2"), std::string::npos) << ReadFile(harbor.out);
  EXPECT_EQ(ReadFile(rover.out).find("status -2"), std::string::npos) << ReadFile(rover.out);
}

}  // namespace
