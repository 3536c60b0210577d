// Linkrover against a scripted serving side, the relay-server stand-in and
// a VCI stand-in on this suite's loopback range (127.0.6.x).
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ExportedNames.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/SharedArea.h"
#include "relay/DescriptionArea.h"
#include "relay/common/MappingClient.h"
#include "relay/linkrover/Linkrover.h"
#include "relay/linkrover/ServerLookup.h"
#include "support/GonePeer.h"
#include "support/Netns.h"
#include "support/ScopedEnv.h"
#include "tools/relay-server/RelayServer.h"
#include "wire/Bytes.h"
#include "wire/RelayFrame.h"
#include "wire/SharedAreas.h"
#include "wire/VciDescription.h"

using asio::ip::tcp;
using asio::ip::udp;
using namespace korvain::relay;
using namespace korvain::relay::rover;

namespace {

constexpr const char* kServer = "127.0.6.1";  // serving side; also the PC's testIP
constexpr const char* kVci = "127.0.6.2";     // the description's vciIP
constexpr uint32_t kVciValue = 0x7F000602;
constexpr uint32_t kSeed = 0;  // a zero seed is a seed like any other

// Writes the description area as the discovery service does.
void WriteDescription(const char* testIp = kServer) {
  ASSERT_TRUE(korvain::test::WriteDescriptionArea("SN77", testIp, kVci));
}

// The serving side, played by the test over one blocking socket.
class ScriptedServer {
 public:
  explicit ScriptedServer(uint16_t port = 0)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address(kServer), port)) {}
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Accepts, sends the seed unless `silent`, and reads the login text.
  std::future<std::string> AcceptAndReadLogin(bool silent = false) {
    return std::async(std::launch::async, [this, silent] {
      acceptor_.accept(socket_);
      timeval tv{5, 0};
      ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      if (silent) return std::string();
      uint8_t seed[4];
      korvain::wire::WriteLE32(seed, kSeed);
      asio::write(socket_, asio::buffer(seed));
      Frame login;
      if (!Read(login) || login.type != RELAY_MSG_LOGIN) return std::string("no login");
      return std::string(login.bytes.begin() + 5, login.bytes.end() - 4);
    });
  }
  struct Frame {
    uint8_t type = 0xFF;
    Bytes bytes;
    uint32_t address() const { return korvain::wire::ReadLE32(bytes.data() + 5); }
    uint16_t port() const { return static_cast<uint16_t>(bytes[9] | bytes[10] << 8); }
    std::string data() const { return std::string(bytes.begin() + 11, bytes.end() - 4); }
  };
  bool Read(Frame& out) {
    FrameView view;
    for (;;) {
      const auto result = reader_.Next(view);
      if (result == FrameReader::Result::Broken) return false;
      if (result == FrameReader::Result::Frame) {
        out.type = view.type();
        out.bytes.assign(view.bytes, view.bytes + view.length);
        return true;
      }
      reader_.Compact();
      uint8_t chunk[65536];
      asio::error_code ec;
      const size_t got = socket_.read_some(asio::buffer(chunk), ec);
      if (ec || got == 0) return false;
      reader_.Append(chunk, got);
    }
  }
  void Send(uint8_t type, const std::string& payload) {
    Write(
        BuildFrame(kSeed, type, reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
  }
  void SendAddress(uint8_t type, uint32_t address, uint16_t port, const std::string& data = "") {
    Write(BuildAddressFrame(kSeed, type, address, port,
                            reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  }
  void Write(const Bytes& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  void Close() { socket_.close(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket socket_{io_};
  FrameReader reader_{kSeed};
};

class LinkroverTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.Setting("RelayLoginTimeoutMs", "3000"); }
  void TearDown() override {
    if (object_) Linkrover_Destruct(object_);
  }
  // Constructs against the scripted server, which answers the login with
  // `answerType` and `answer`.
  void Connect(uint8_t answerType, const std::string& answer, const char* user = "",
               const char* deviceKey = nullptr) {
    auto login = server_.AcceptAndReadLogin();
    std::thread answerer([&] {
      login_ = login.get();
      server_.Send(answerType, answer);
    });
    int32_t status = 99;
    object_ = Linkrover_Construct(kServer, server_.port(), "SN77", user, 7, deviceKey, &status);
    answerer.join();
    status_ = status;
  }
  ScriptedServer::Frame Poll(int8_t* status = nullptr, std::string* user = nullptr,
                             std::string* ip = nullptr) {
    int8_t s = 0;
    char u[32] = {}, a[32] = {};
    EXPECT_EQ(object_->GetConnectionStatus(&s, u, a), 0);
    if (status) *status = s;
    if (user) *user = u;
    if (ip) *ip = a;
    ScriptedServer::Frame frame;
    EXPECT_TRUE(server_.Read(frame));
    return frame;
  }

  korvain::test::ScopedEnv env_;
  korvain::test::TempRoot root_;
  ScriptedServer server_;
  Linkrover* object_ = nullptr;
  int32_t status_ = 0;
  std::string login_;
};

// Login text, status sequence and the frames of each poll.
TEST_F(LinkroverTest, LoginStatusAndPollFrames) {
  WriteDescription();
  Connect(RELAY_MSG_LOGIN, "");
  ASSERT_NE(object_, nullptr);
  EXPECT_EQ(status_, SER_SOCKET_STATUS_WAIT_CTRL_CONN);
  EXPECT_EQ(login_, "client,SN=SN77,UserName=--,key=7,DeviceKey=");

  // Waiting for the technician side: one 17-byte ping per poll, no texts.
  int8_t status = 0;
  std::string user, ip;
  ScriptedServer::Frame frame = Poll(&status, &user, &ip);
  EXPECT_EQ(status, SER_SOCKET_STATUS_WAIT_CTRL_CONN);
  EXPECT_EQ(user, "");
  EXPECT_EQ(frame.type, RELAY_MSG_PING);
  EXPECT_EQ(frame.bytes.size(), 17u);
  // The serving side echoes the ping: the round trip is taken from it.  The
  // echo's stamp is moved 300 ms back, so the round trip is at least that.
  const uint64_t stamp = korvain::wire::ReadLE32(frame.bytes.data() + 5) |
                         uint64_t{korvain::wire::ReadLE32(frame.bytes.data() + 9)} << 32;
  korvain::wire::WriteLE32(frame.bytes.data() + 5, static_cast<uint32_t>(stamp - 300000));
  korvain::wire::WriteLE32(frame.bytes.data() + 9, static_cast<uint32_t>((stamp - 300000) >> 32));
  Reseal(kSeed, frame.bytes.data(), frame.bytes.size());
  server_.Write(frame.bytes);

  server_.Send(RELAY_MSG_LOGIN_ANSWER, "UserName=tech,IP=10.0.0.9,Shadowlane=0");
  // The type-4 ping comes back byte for byte: also the sign that the
  // login answer before it was handled.
  const Bytes serverPing =
      BuildFrame(kSeed, RELAY_MSG_SERVER_PING, reinterpret_cast<const uint8_t*>("12345678"), 8);
  server_.Write(serverPing);
  ASSERT_TRUE(server_.Read(frame));
  EXPECT_EQ(frame.bytes, serverPing);

  frame = Poll(&status, &user, &ip);
  EXPECT_EQ(status, SER_SOCKET_STATUS_NO_ERR);
  EXPECT_EQ(user, "tech");
  EXPECT_EQ(ip, "10.0.0.9");
  EXPECT_EQ(frame.type, RELAY_MSG_PING);
  ASSERT_TRUE(server_.Read(frame));
  EXPECT_EQ(frame.type, RELAY_MSG_PEER_PING);
  EXPECT_EQ(frame.bytes.size(), 13u);
  ASSERT_TRUE(server_.Read(frame));
  EXPECT_EQ(frame.type, RELAY_MSG_UDP);
  EXPECT_EQ(frame.address(), kVciAddress);
  EXPECT_EQ(frame.port(), kVciPort);
  EXPECT_NE(frame.data().find("vciIP = 127.0.6.2\r\n"), std::string::npos);
  EXPECT_GE(object_->GetPing(), 300);
  EXPECT_LT(object_->GetPing(), 1300);
  EXPECT_GT(object_->GetClientSendLength(), 0u);
  EXPECT_GT(object_->GetClientReadLength(), 0u);

  // The technician side leaves; then the serving side goes.
  server_.Send(RELAY_MSG_PEER_GONE, "");
  server_.Write(serverPing);
  ASSERT_TRUE(server_.Read(frame));
  frame = Poll(&status);
  EXPECT_EQ(status, SER_SOCKET_STATUS_WAIT_CTRL_CONN);
  server_.Close();
  korvain::test::PollUntil([&] {
    char u[32], a[32];
    object_->GetConnectionStatus(&status, u, a);
    return status == static_cast<int8_t>(SER_SOCKET_STATUS_DISCONN);
  });
  EXPECT_EQ(status, static_cast<int8_t>(0xFE));
}

// A LAN relay answers with type 2 at once and gets the description with
// every poll; Shadowlane as the technician side (its login answer carries
// "Shadowlane=1") gets none.
TEST_F(LinkroverTest, LanRelayLoginAndShadowlaneSide) {
  WriteDescription();
  Connect(RELAY_MSG_LOGIN_ANSWER, "UserName=harbor,IP=127.0.6.1,", "ws", "DK1");
  ASSERT_NE(object_, nullptr);
  EXPECT_EQ(status_, SER_SOCKET_STATUS_NO_ERR);
  EXPECT_EQ(login_, "client,SN=SN77,UserName=ws,key=7,DeviceKey=DK1");
  std::string user, ip;
  ScriptedServer::Frame frame = Poll(nullptr, &user, &ip);
  EXPECT_EQ(user, "harbor");
  EXPECT_EQ(ip, "127.0.6.1");
  ASSERT_TRUE(server_.Read(frame));
  EXPECT_EQ(frame.type, RELAY_MSG_PEER_PING);
  ASSERT_TRUE(server_.Read(frame));
  EXPECT_EQ(frame.type, RELAY_MSG_UDP);

  // A type-4 ping comes back byte for byte: the sign that what came before
  // it was handled, and, after a poll, that the poll sent nothing more.
  const Bytes marker =
      BuildFrame(kSeed, RELAY_MSG_SERVER_PING, reinterpret_cast<const uint8_t*>("abcdefgh"), 8);
  server_.Send(RELAY_MSG_LOGIN_ANSWER, "UserName=tech,IP=10.0.0.9,Shadowlane=1");
  server_.Write(marker);
  ASSERT_TRUE(server_.Read(frame));
  EXPECT_EQ(frame.bytes, marker);
  frame = Poll();
  EXPECT_EQ(frame.type, RELAY_MSG_PING);
  ASSERT_TRUE(server_.Read(frame));
  EXPECT_EQ(frame.type, RELAY_MSG_PEER_PING);
  server_.Write(marker);
  ASSERT_TRUE(server_.Read(frame));
  EXPECT_EQ(frame.bytes, marker);
}

TEST_F(LinkroverTest, ConstructionFailuresReturnNullWithTheirStatus) {
  int32_t status = 99;
  // Nobody listens: the connection fails.
  EXPECT_EQ(Linkrover_Construct(kServer, 1, "SN", "u", 1, nullptr, &status), nullptr);
  EXPECT_EQ(status, SER_SOCKET_STATUS_CONN_ERR);
  // A name that does not resolve.
  EXPECT_EQ(Linkrover_Construct("no-such-host.invalid", 1, "SN", "u", 1, nullptr, &status),
            nullptr);
  EXPECT_EQ(status, SER_SOCKET_STATUS_NO_INIT);
  // A serving side that accepts and never sends its seed: the wait ends.
  env_.Setting("RelayLoginTimeoutMs", "300");
  auto accepted = server_.AcceptAndReadLogin(true);
  EXPECT_EQ(Linkrover_Construct(kServer, server_.port(), "SN", "u", 1, nullptr, &status), nullptr);
  EXPECT_EQ(status, SER_SOCKET_STATUS_CONN_ERR);
  accepted.get();
  Linkrover_Destruct(nullptr);
}

// The VCI stand-in: echoes what it reads on one connection; closes it on
// "bye".
class EchoVci {
 public:
  EchoVci() : acceptor_(io_, tcp::endpoint(asio::ip::make_address(kVci), kVciPort)) {
    thread_ = std::thread([this] {
      tcp::socket socket(io_);
      asio::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) return;
      char buffer[4096];
      for (;;) {
        const size_t got = socket.read_some(asio::buffer(buffer), ec);
        if (ec || got == 0) return;
        if (std::string(buffer, got).find("bye") != std::string::npos) return;
        asio::write(socket, asio::buffer(buffer, got), ec);
      }
    });
  }
  ~EchoVci() {
    asio::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST_F(LinkroverTest, VciLinkQueuesDataWhileConnectingAndClosesOnce) {
  WriteDescription();
  EchoVci vci;
  Connect(RELAY_MSG_LOGIN_ANSWER, "UserName=tech,IP=10.0.0.9,");
  ASSERT_NE(object_, nullptr);
  // Open and two data frames in one write: the data waits for the
  // connection and goes out in order.
  Bytes burst = BuildAddressFrame(kSeed, RELAY_MSG_TCP_OPEN, kVciValue, kVciPort);
  for (const char* part : {"abc", "def"}) {
    const Bytes data = BuildAddressFrame(kSeed, RELAY_MSG_TCP_DATA, kVciValue, kVciPort,
                                         reinterpret_cast<const uint8_t*>(part), 3);
    burst.insert(burst.end(), data.begin(), data.end());
  }
  server_.Write(burst);
  std::string echoed;
  ScriptedServer::Frame frame;
  while (echoed.size() < 6 && server_.Read(frame)) {
    ASSERT_EQ(frame.type, RELAY_MSG_TCP_DATA);
    EXPECT_EQ(frame.address(), kVciValue);
    echoed += frame.data();
  }
  EXPECT_EQ(echoed, "abcdef");

  // The VCI drops the link: exactly one close notice, then nothing until
  // the next poll's ping.
  server_.SendAddress(RELAY_MSG_TCP_DATA, kVciValue, kVciPort, "bye");
  ASSERT_TRUE(server_.Read(frame));
  EXPECT_EQ(frame.type, RELAY_MSG_TCP_CLOSE);
  EXPECT_EQ(frame.bytes.size(), 15u);
  EXPECT_EQ(frame.address(), kVciValue);
  EXPECT_EQ(frame.port(), kVciPort);
  // Data for the gone link is answered with a close notice.
  server_.SendAddress(RELAY_MSG_TCP_DATA, kVciValue, kVciPort, "late");
  ASSERT_TRUE(server_.Read(frame));
  EXPECT_EQ(frame.type, RELAY_MSG_TCP_CLOSE);
  EXPECT_EQ(Poll().type, RELAY_MSG_PING);
}

// Open files of this process.
size_t OpenFiles() {
  size_t count = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++count;
    ::closedir(d);
  }
  return count;
}

// 3000 link requests toward a VCI whose backlog is full: the links stay
// within their cap and every request past it is answered with a close
// notice at once.
TEST_F(LinkroverTest, LinkRequestsBeyondTheCapAreRefused) {
  WriteDescription();
  asio::io_context io;
  tcp::acceptor vci(io, tcp::endpoint(asio::ip::make_address(kVci), kVciPort));
  vci.listen(1);  // never accepts
  const size_t before = OpenFiles();
  Connect(RELAY_MSG_LOGIN_ANSWER, "UserName=tech,IP=10.0.0.9,");
  ASSERT_NE(object_, nullptr);
  constexpr int kRequests = 3000;
  Bytes burst;
  for (int i = 0; i < kRequests; ++i) {
    const Bytes open = BuildAddressFrame(kSeed, RELAY_MSG_TCP_OPEN, kVciValue, kVciPort);
    burst.insert(burst.end(), open.begin(), open.end());
  }
  server_.Write(burst);
  int refused = 0;
  ScriptedServer::Frame frame;
  while (refused < kRequests - 4 && server_.Read(frame)) {
    ASSERT_EQ(frame.type, RELAY_MSG_TCP_CLOSE);
    ++refused;
  }
  EXPECT_EQ(refused, kRequests - 4);  // four links to one address and port
  // The object's own files (loop, relay link, log) and the four links.
  EXPECT_LE(OpenFiles(), before + 16);
}

// Targets other than the VCI and the DoIP units that answered are refused
// with a close notice; nothing is connected or sent.
TEST_F(LinkroverTest, RefusesOtherTargets) {
  WriteDescription();
  Connect(RELAY_MSG_LOGIN_ANSWER, "UserName=tech,IP=10.0.0.9,");
  ASSERT_NE(object_, nullptr);
  struct Case {
    uint8_t type;
    uint32_t address;
    uint16_t port;
  };
  const Case cases[] = {
      {RELAY_MSG_TCP_OPEN, 0x7F000609, 22},     // another host of the network
      {RELAY_MSG_TCP_OPEN, kVciValue, 22},      // the VCI, another port
      {RELAY_MSG_TCP_OPEN, 0x7F000609, 13400},  // no DoIP unit answered from there
      {RELAY_MSG_UDP, 0x7F000609, 13400},       // datagram to another host
      {RELAY_MSG_UDP, 0xFFFFFFFF, 53},          // broadcast, not a DoIP port
  };
  for (const Case& c : cases) {
    server_.SendAddress(c.type, c.address, c.port, c.type == RELAY_MSG_UDP ? "x" : "");
    ScriptedServer::Frame frame;
    ASSERT_TRUE(server_.Read(frame));
    EXPECT_EQ(frame.type, RELAY_MSG_TCP_CLOSE) << c.address << ":" << c.port;
    EXPECT_EQ(frame.address(), c.address);
    EXPECT_EQ(frame.port(), c.port);
  }
}

// A network namespace of the test's own, entered before the fixture's
// serving side binds: the DoIP port that a test binds there is one no other
// test can hold (a relay's DoIP mode binds it on the wildcard address).
struct PrivateLoopback {
  PrivateLoopback() { entered = korvain::test::EnterPrivateNetwork(false, &why); }
  bool entered = false;
  std::string why;
};

class LinkroverOwnNetwork : private PrivateLoopback, public LinkroverTest {
 protected:
  void SetUp() override {
    if (!entered) GTEST_SKIP() << why;
    LinkroverTest::SetUp();
  }
};

TEST_F(LinkroverOwnNetwork, DatagramsBothWays) {
  WriteDescription();
  asio::io_context io;
  udp::socket unit(io, udp::endpoint(asio::ip::make_address(kVci), 13400));
  Connect(RELAY_MSG_LOGIN_ANSWER, "UserName=tech,IP=10.0.0.9,");
  ASSERT_NE(object_, nullptr);
  server_.SendAddress(RELAY_MSG_UDP, kVciValue, 13400, "identify");
  char buffer[64];
  udp::endpoint from;
  const size_t got = unit.receive_from(asio::buffer(buffer), from);
  EXPECT_EQ(std::string(buffer, got), "identify");
  EXPECT_EQ(from.address().to_string(), kServer);  // sent from testIP
  unit.send_to(asio::buffer(std::string("answer")), from);
  ScriptedServer::Frame frame;
  ASSERT_TRUE(server_.Read(frame));
  EXPECT_EQ(frame.type, RELAY_MSG_UDP);
  EXPECT_EQ(frame.address(), kVciValue);
  EXPECT_EQ(frame.port(), 13400);
  EXPECT_EQ(frame.data(), "answer");
}

// A private network namespace, entered before the fixture's serving side
// binds, whose link towards the VCI network (10.61.0.1, testIP) leads to a
// namespace of its own where a DoIP unit (10.61.0.2) sends to the group.
struct PrivateNetwork {
  PrivateNetwork() {
    using namespace korvain::test;
    entered = EnterPrivateNetwork(false, &why) && unit.ok() &&
              VethPair("krmca", "", "krmcb", unit.name()) &&
              LinkUp("", "krmca", "10.61.0.1/24 brd +") &&
              LinkUp(unit.name(), "krmcb", "10.61.0.2/24 brd +") &&
              // another network of this PC, not testIP's
              QuietShell(
                  "ip link add krmo type bridge"
                  " && ip addr add 10.62.0.1/24 brd 10.62.0.255 dev krmo"
                  " && ip link set krmo up");
  }
  korvain::test::Netns unit{"krmc"};
  bool entered = false;
  std::string why = "cannot make the network namespaces";
};

// A datagram socket bound to `address` in namespace `ns`, sending to groups
// from that address.
int GroupSender(const std::string& ns, const char* address) {
  const int fd = korvain::test::SocketIn(ns, SOCK_DGRAM);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &from.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from));
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &from.sin_addr, sizeof(from.sin_addr));
  return fd;
}

// A datagram socket in namespace `ns` (empty: this one) that hears port
// `port` on every address, broadcasts included; reads wait up to a second.
int PortListener(const std::string& ns, uint16_t port) {
  const int fd = korvain::test::SocketIn(ns, SOCK_DGRAM);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any));
  return fd;
}

std::string ReceiveText(int fd) {
  char buffer[256];
  const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

class LinkroverMulticast : private PrivateNetwork, public LinkroverTest {
 protected:
  void SetUp() override {
    if (!entered) GTEST_SKIP() << why;
    LinkroverTest::SetUp();
  }
  // Data for a link that does not exist comes back as a close notice: every
  // frame sent before it has been handled.
  void Handled() {
    server_.SendAddress(RELAY_MSG_TCP_DATA, kVciValue, kVciPort, "marker");
    ScriptedServer::Frame frame;
    ASSERT_TRUE(server_.Read(frame));
    ASSERT_EQ(frame.type, RELAY_MSG_TCP_CLOSE);
  }
  void Mode(uint32_t mode) {
    std::string value(4, '\0');
    korvain::wire::WriteLE32(reinterpret_cast<uint8_t*>(&value[0]), mode);
    server_.Send(RELAY_MSG_DOIP_MODE, value);
    Handled();
  }
  // True when nothing of this PC listens on the group's port.
  static bool GroupPortFree() {
    asio::io_context io;
    udp::socket probe(io, udp::v4());
    asio::error_code ec;
    probe.bind(udp::endpoint(udp::v4(), 60000), ec);
    return !ec;
  }
  static void SendToGroup(int fd, const std::string& text) {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(60000);
    ::inet_pton(AF_INET, "239.1.0.16", &group.sin_addr);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof(group));
  }
  const std::string& unitNamespace() const { return unit.name(); }
};

// DoIP mode 3 hears the multicast group 239.1.0.16:60000 on testIP's
// interface and relays what others send there, not this PC's own datagrams;
// another mode closes that socket, mode 3 again opens a new one, and a
// repeated mode 3 keeps the one it has.
TEST_F(LinkroverMulticast, ModeThreeRelaysTheGroupUntilAnotherMode) {
  WriteDescription("10.61.0.1");
  Connect(RELAY_MSG_LOGIN_ANSWER, "UserName=tech,IP=10.0.0.9,");
  ASSERT_NE(object_, nullptr);
  const int unit = GroupSender(unitNamespace(), "10.61.0.2");
  const int own = GroupSender("", "10.61.0.1");
  ASSERT_GE(unit, 0);
  ASSERT_GE(own, 0);
  sockaddr_in unitAddress{};
  socklen_t length = sizeof(unitAddress);
  ::getsockname(unit, reinterpret_cast<sockaddr*>(&unitAddress), &length);
  auto heard = [&](const std::string& text) {
    SendToGroup(unit, text);
    ScriptedServer::Frame frame;
    if (!server_.Read(frame)) return false;
    EXPECT_EQ(frame.type, RELAY_MSG_UDP);
    EXPECT_EQ(frame.address(), 0x0A3D0002u);  // the unit's address
    EXPECT_EQ(frame.port(), ntohs(unitAddress.sin_port));
    return frame.data() == text;
  };

  EXPECT_TRUE(GroupPortFree());
  Mode(3);
  EXPECT_FALSE(GroupPortFree());
  SendToGroup(own, "own");  // comes back to this PC, and stays here
  EXPECT_TRUE(heard("first"));
  Mode(3);  // kept: still one copy of each datagram
  EXPECT_TRUE(heard("second"));
  Handled();
  Mode(1);
  EXPECT_TRUE(GroupPortFree());
  Mode(3);
  EXPECT_TRUE(heard("third"));
  ::close(unit);
  ::close(own);
}

// Datagrams go to testIP's network only: its broadcast, and the limited
// broadcast, which leaves through testIP's interface.  Another network's
// broadcast is refused with a close notice and never sent.
TEST_F(LinkroverMulticast, DatagramsOnlyOnTestIpsNetwork) {
  WriteDescription("10.61.0.1");
  const int unit = PortListener(unitNamespace(), 13400);
  const int here = PortListener("", 13400);  // this PC hears its own broadcasts
  ASSERT_GE(unit, 0);
  ASSERT_GE(here, 0);
  Connect(RELAY_MSG_LOGIN_ANSWER, "UserName=tech,IP=10.0.0.9,");
  ASSERT_NE(object_, nullptr);
  server_.SendAddress(RELAY_MSG_UDP, 0x0A3E00FF, 13400, "other");  // 10.62.0.255
  ScriptedServer::Frame frame;
  ASSERT_TRUE(server_.Read(frame));
  EXPECT_EQ(frame.type, RELAY_MSG_TCP_CLOSE);
  EXPECT_EQ(frame.address(), 0x0A3E00FFu);
  for (uint32_t target : {0x0A3D00FFu, 0xFFFFFFFFu}) {  // 10.61.0.255, 255.255.255.255
    server_.SendAddress(RELAY_MSG_UDP, target, 13400, "ours");
    EXPECT_EQ(ReceiveText(unit), "ours") << target;
  }
  // What this PC heard: its broadcasts on testIP's network, never the other.
  std::vector<std::string> heard;
  for (std::string text; !(text = ReceiveText(here)).empty();) heard.push_back(text);
  EXPECT_FALSE(heard.empty());
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "other"), 0);
  ::close(unit);
  ::close(here);
}

// Against the relay-server stand-in: the client login is accepted and the
// object waits for the technician side.
TEST(LinkroverRelayServer, LogsInAsTheClient) {
  korvain::test::TempRoot root;
  korvain::tools::RelayServer::Options options;
  options.bindAddress = "127.0.6.4";
  options.port = 0;
  korvain::tools::RelayServer server(options);
  ASSERT_TRUE(server.Start());
  int32_t status = 0;
  Linkrover* object = Linkrover_Construct("127.0.6.4", server.port(), "SN5", "ws", 9, "K", &status);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(status, SER_SOCKET_STATUS_WAIT_CTRL_CONN);
  ASSERT_EQ(server.Logins().size(), 1u);
  EXPECT_EQ(server.Logins()[0], "client,SN=SN5,UserName=ws,key=9,DeviceKey=K");
  Linkrover_Destruct(object);
}

// --------------------------------------------------------------- lookup

class FedProber : public EchoProber {
 public:
  explicit FedProber(std::map<std::string, uint32_t> times) : times_(std::move(times)) {}
  uint32_t RoundTripMs(const std::string& address, uint32_t) override {
    ++probes;
    auto it = times_.find(address);
    return it == times_.end() ? kNoAnswer : it->second;
  }
  int probes = 0;

 private:
  std::map<std::string, uint32_t> times_;
};

TEST(LinkroverLookup, ChoosesTheFastestServer) {
  struct Case {
    std::vector<std::string> servers;
    std::map<std::string, uint32_t> times;
    std::string chosen;
  };
  const Case cases[] = {
      {{"10.0.0.1", "10.0.0.2"}, {{"10.0.0.1", 40}, {"10.0.0.2", 12}}, "10.0.0.2"},
      {{"10.0.0.1", "10.0.0.2"}, {{"10.0.0.1", 12}, {"10.0.0.2", 12}}, "10.0.0.1"},
      {{"relay.example", "10.0.0.2"}, {}, "relay.example"},  // none answers: the first
      {{"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {{"10.0.0.3", 5}}, "10.0.0.3"},
      {{}, {}, ""},
  };
  for (const Case& c : cases) {
    FedProber prober(c.times);
    EXPECT_EQ(ChooseFastest(c.servers, prober), c.chosen);
  }
  FedProber one({});
  EXPECT_EQ(ChooseFastest({"10.0.0.7"}, one), "10.0.0.7");
  EXPECT_EQ(one.probes, 0);  // a single server is not probed
}

// An answer may list thousands of servers: only the first few are probed,
// and only while the probing time lasts.
TEST(LinkroverLookup, ProbesAFewServersWithinItsTime) {
  std::vector<std::string> many;
  for (int i = 0; i < 4000; ++i)
    many.push_back("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
  FedProber fast({{"10.0.0.3", 5}});
  EXPECT_EQ(ChooseFastest(many, fast), "10.0.0.3");
  EXPECT_EQ(fast.probes, static_cast<int>(3 * kMaxProbedServers));

  // Probes that each take their whole time-out: the time runs out first.
  class SlowProber : public EchoProber {
   public:
    uint32_t RoundTripMs(const std::string&, uint32_t timeoutMs) override {
      ++probes;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(timeoutMs, 100)));
      return kNoAnswer;
    }
    int probes = 0;
  } slow;
  EXPECT_EQ(ChooseFastest(many, slow, std::chrono::milliseconds(250)), many.front());
  EXPECT_LE(slow.probes, 4);
}

TEST(LinkroverLookup, ReadsTheServerList) {
  std::string error;
  EXPECT_EQ(
      ParseServerList(R"({"data":[{"ip":"1.2.3.4"},{"ip":""},{"x":1},{"ip":"5.6.7.8"}]})", &error),
      (std::vector<std::string>{"1.2.3.4", "5.6.7.8"}));
  for (const char* body : {R"({"code":0})", R"({"data":[]})", R"({"data":[{"ip":""}]})",
                           R"({"data":{"ip":"1.2.3.4"}})"}) {
    EXPECT_TRUE(ParseServerList(body, &error).empty()) << body;
  }
  error.clear();
  EXPECT_TRUE(ParseServerList("<html>bad gateway", &error).empty());
  EXPECT_FALSE(error.empty());
}

// The whole export against a mapping-service stand-in: the token goes in the
// Authorization header; failures leave the buffer zero-filled.
TEST(LinkroverLookup, GetServerIpOverHttp) {
  korvain::test::TempRoot root;
  httplib::Server service;
  // Set by the test and read by the service's thread.
  std::mutex lock;
  std::string body = R"({"data":[{"ip":"10.9.8.7"}]})";
  std::string authorization;
  service.Get("/prod-api/api/mapping-servers",
              [&](const httplib::Request& request, httplib::Response& response) {
                std::lock_guard<std::mutex> guard(lock);
                authorization = request.get_header_value("Authorization");
                if (request.get_param_value("appCode") == "korvain") {
                  response.set_content(body, "application/json");
                }
              });
  const int port = service.bind_to_any_port("127.0.6.5");
  ASSERT_GT(port, 0);
  std::thread thread([&] { service.listen_after_bind(); });
  korvain::test::ScopedEnv env;
  env.Setting("MappingServiceUrl", "http://127.0.6.5:" + std::to_string(port));
  env.Setting("MappingServersToken", "00112233445566778899aabbccddeeff");

  char address[20] = {};
  EXPECT_TRUE(Linkrover_GetServerIp(address));
  EXPECT_STREQ(address, "10.9.8.7");
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(authorization, "00112233445566778899aabbccddeeff");
  }

  for (const char* bad : {R"({"data":[]})", "not json"}) {
    {
      std::lock_guard<std::mutex> guard(lock);
      body = bad;
    }
    char empty[20] = {};
    EXPECT_FALSE(Linkrover_GetServerIp(empty)) << bad;
    EXPECT_EQ(empty[0], '\0');
  }
  EXPECT_FALSE(Linkrover_GetServerIp(nullptr));
  service.stop();
  thread.join();
  char unreachable[20] = {};
  EXPECT_FALSE(Linkrover_GetServerIp(unreachable));
}

// A lookup cancelled on the way (the window closing) has found nothing: no
// server of the list is reported as chosen, whether the cancel came before
// the probes, during them or during the last one.
TEST(LinkroverLookup, CancelledLookupReportsFailure) {
  korvain::test::TempRoot root;
  httplib::Server service;
  service.Get("/prod-api/api/mapping-servers", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(R"({"data":[{"ip":"10.9.8.1"},{"ip":"10.9.8.2"}]})", "application/json");
  });
  const int port = service.bind_to_any_port("127.0.6.6");
  ASSERT_GT(port, 0);
  std::thread thread([&] { service.listen_after_bind(); });
  korvain::test::ScopedEnv env;
  env.Setting("MappingServiceUrl", "http://127.0.6.6:" + std::to_string(port));

  // Cancelled once the list is in (at the first probe) or at the last probe.
  class CancellingProber : public EchoProber {
   public:
    explicit CancellingProber(int cancelAt) : cancelAt_(cancelAt) {}
    uint32_t RoundTripMs(const std::string&, uint32_t) override {
      if (++probes >= cancelAt_) cancelled = true;
      return 7;
    }
    std::atomic<bool> cancelled{false};
    int probes = 0;

   private:
    int cancelAt_;
  };
  for (const int cancelAt : {1, 6}) {
    CancellingProber prober(cancelAt);
    char address[20] = {};
    EXPECT_FALSE(LookupRelayServer(address, prober, [&] { return prober.cancelled.load(); }))
        << cancelAt;
    EXPECT_EQ(address[0], '\0') << cancelAt;
    EXPECT_EQ(prober.probes, cancelAt) << "no probe after the cancel";
  }
  FedProber unused({});
  EXPECT_EQ(ChooseFastest({"10.0.0.1", "10.0.0.2"}, unused, std::chrono::milliseconds(8000),
                          [] { return true; }),
            "");
  EXPECT_EQ(unused.probes, 0);
  char address[20] = {};
  EXPECT_FALSE(LookupRelayServer(address, unused, [] { return true; }));
  EXPECT_EQ(address[0], '\0');
  service.stop();
  thread.join();
}

// The lookups' one mapping-service client sends its token or code in the
// clear only to a stand-in on this PC.
TEST(MappingClient, PlainHttpOnlyToThisPc) {
  korvain::test::TempRoot root;
  korvain::test::ScopedEnv env;
  for (const char* base :
       {"http://192.0.2.10:9", "http://10.0.0.1", "http://127.example:9", "ftp://127.0.0.1:9"}) {
    env.Setting("MappingServiceUrl", base);
    const korvain::relay::MappingAnswer answer = korvain::relay::MappingGet("/x", {{"a", "b"}});
    EXPECT_FALSE(answer.ok) << base;
    EXPECT_EQ(answer.error, "plain http only to this PC; use https") << base;
  }
}

// A mapping service that goes away mid-exchange fails the lookup (or the
// session record), never the process: each runs in a child whose SIGPIPE is
// at its default action.
TEST(MappingClient, PeerThatGoesAwayEndsTheExchangeNotTheProcess) {
  if (!korvain::test::kChildMayStartThreads)
    GTEST_SKIP() << "the forked child starts threads: not under ThreadSanitizer";
  korvain::test::TempRoot root;
  if (!korvain::test::MakeTestCertificates(root.path(), "127.0.6.6"))
    GTEST_SKIP() << "openssl could not make the test certificates";
  korvain::test::ScopedEnv env;
  env.Setting("MappingCaFile", root.path() + "/ca.pem");
  using korvain::test::PeerEnd;
  for (PeerEnd end : {PeerEnd::kSilent, PeerEnd::kCloseAfterHello, PeerEnd::kCloseAfterHandshake,
                      PeerEnd::kResetInBody}) {
    SCOPED_TRACE(korvain::test::PeerEndName(end));
    korvain::test::GonePeer peer("127.0.6.6", end, root.path() + "/server.pem",
                                 root.path() + "/server.key");
    ASSERT_TRUE(peer.ok());
    env.Setting("MappingServiceUrl", "https://127.0.6.6:" + std::to_string(peer.port()));
    // The session records' POST, with a short time-out against the silent peer.
    EXPECT_EQ(korvain::test::ExitInChild([] {
                return !korvain::relay::MappingPost("/record", {}, std::string(100000, 'x'),
                                                    "application/json", 500)
                            .ok;
              }),
              "exit 0");
    EXPECT_GE(peer.connections(), 1);
    // The server-list lookup waits 30 s for a silent service.
    if (end == PeerEnd::kSilent) continue;
    EXPECT_EQ(korvain::test::ExitInChild([] {
                char address[20] = {};
                return !Linkrover_GetServerIp(address) && address[0] == '\0';
              }),
              "exit 0");
  }
}

// The three names are the library's whole dynamic interface.
TEST(LinkroverExports, ExactlyTheThreeNamesAreDefined) {
  const std::string library = korvain::test::BinPath("Linkrover.so");
  const std::vector<std::string> names = korvain::test::DefinedDynamicNames(library);
  // Besides them only the slot counter of name lookups, which the dynamic
  // linker binds once for the whole process.
  EXPECT_EQ(names, (std::vector<std::string>{"Linkrover_Construct", "Linkrover_Destruct",
                                             "Linkrover_GetServerIp",
                                             korvain::test::kLookupWorkersSymbol}));
  EXPECT_EQ(korvain::test::DynamicSymbolType(library, korvain::test::kLookupWorkersSymbol), 'u');
}

}  // namespace
