// Linkhaven against the relay-server stand-in, inside a private network
// namespace that carries the loopback adapter's addresses.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/RootPath.h"
#include "platform/SharedArea.h"
#include "relay/LocalSockets.h"
#include "relay/WorkshopStandIn.h"
#include "relay/common/Mailbox.h"
#include "relay/common/QuorvexLogger.h"
#include "relay/linkhaven/Linkhaven.h"
#include "support/Netns.h"
#include "support/ScopedEnv.h"
#include "tools/relay-server/RelayServer.h"
#include "wire/Bytes.h"
#include "wire/SharedAreas.h"

using namespace korvain::relay::haven;
using korvain::relay::kVciAddress;
using korvain::relay::kVciPort;
using korvain::test::WorkshopStandIn;
using korvain::tools::RelayServer;
using Frame = WorkshopStandIn::Frame;

namespace {

// Serial number registered by WithDevice and sent in every login; the lookup and log tests also
// search the log text for it.
constexpr const char* kSn = "V2A0123456789ABC";
// Verification key of the registered device; the refusal test tries kKey + 1 for the wrong-key
// case and checks that this number never appears in the log.
constexpr uint32_t kKey = 654321;
constexpr uint32_t kRemoteUnit = 0x0A010203;  // 10.1.2.3, a DoIP unit in the workshop

using korvain::test::Address;
using korvain::test::PollUntil;

// Sets a receive timeout so a blocking recv returns instead of hanging. The milliseconds are split
// into seconds and microseconds: 8000 gives {8, 0}, 100 gives {0, 100000}.
void SetTimeout(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

// A local program's TCP connection from `source` to `ip`:`port`.
int ConnectFrom(const char* source, const char* ip, uint16_t port) {
  // Adds an 8 s receive timeout to the shared helper's socket, so ReadExactly and Closed on it
  // cannot block longer. A negative descriptor is passed through untouched for the callers'
  // ASSERT_GE.
  const int fd = korvain::test::ConnectFrom(source, ip, port);
  if (fd >= 0) SetTimeout(fd, 8000);
  return fd;
}

// Collects bytes until `count` are in, or recv reports end of stream, an error or the receive
// timeout. A short result is returned as it is, so it shows up as a mismatch in the caller's
// EXPECT_EQ.
std::string ReadExactly(int fd, size_t count) {
  std::string out;
  char buffer[4096];
  while (out.size() < count) {
    // Each recv asks for no more than the bytes still missing, so bytes after the expected ones
    // stay in the socket for a later read.
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof(buffer), count - out.size()), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// True when the peer closed the connection (end of stream or reset).
bool Closed(int fd) {
  char c;
  // Reads one byte: 0 means end of stream, a received byte means the connection is still open.
  const ssize_t n = ::recv(fd, &c, 1, 0);
  // A receive timeout sets EAGAIN or EWOULDBLOCK and counts as still open, so a connection that
  // stays open makes this wait the full timeout and return false; any other error, such as a
  // reset, counts as closed.
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void SendAll(int fd, const std::string& data) {
  // The helper returns void so ASSERT_TRUE can be used here; a failed send ends this helper only,
  // and the calling test goes on to its next step.
  ASSERT_TRUE(korvain::test::SendAll(fd, data.data(), data.size()));
}

// UDP socket for the DoIP and relay-query tests. Port 0 picks a free port, read back by LocalPort.
// SO_REUSEADDR lets it share an address already bound, and SO_BROADCAST lets it use broadcast
// addresses.
int UdpSocket(const char* bindIp, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  sockaddr_in a = Address(bindIp, port);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  // The 8 s timeout makes a recv or recvfrom that gets no datagram fail instead of blocking the
  // test.
  SetTimeout(fd, 8000);
  return fd;
}

// Port the kernel gave the socket, converted to host order.
uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Four little-endian bytes of `v` as a string: the form of ping payloads sent here and of the mode
// carried by type-22 frames.
std::string U32(uint32_t v) {
  std::string s(4, '\0');
  korvain::wire::WriteLE32(reinterpret_cast<uint8_t*>(&s[0]), v);
  return s;
}

class LinkhavenNetns : public ::testing::Test {
 protected:
  // Returns false with skipReason_ set when the namespace cannot be entered. withAdapter false
  // leaves out the adapter's addresses. The log folder and the mailbox area are prepared before
  // any Linkhaven object runs, so log files and mailbox writes have a place to go.
  bool Enter(bool withAdapter = true) {
    std::string why;
    if (!korvain::test::EnterPrivateNetwork(withAdapter, &why)) {
      skipReason_ = why;
      return false;
    }
    korvain::platform::MakeDirs(korvain::relay::QuorvexLogger::Folder());
    mailbox_ = korvain::platform::SharedArea::OpenOrCreate(
        korvain::wire::kMailboxAreaName, korvain::wire::kAreaSize,
        korvain::platform::SharedArea::Writers::Group);
    return mailbox_ != nullptr;
  }

  void StartServer(RelayServer::Options options) {
    options.bindAddress = "127.0.0.1";
    options.port = 11923;
    server_ = std::make_unique<RelayServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }

  static RelayServer::Options WithDevice(uint32_t key = kKey) {
    RelayServer::Options options;
    options.devices[kSn] = RelayServer::Device{key, "workshop", "127.0.0.1"};
    return options;
  }

  Linkhaven* Construct(uint32_t key, int32_t* status) {
    return Linkhaven_Construct("127.0.0.1", kSn, "tech", key, status);
  }

  // Relay server, workshop side and a logged-in Linkhaven.
  void StartSession(RelayServer::Options options = RelayServer::Options()) {
    StartServer(options);
    // The workshop side logs in before Linkhaven does.
    ASSERT_TRUE(standIn_.Connect("127.0.0.1", 11923, kSn, kKey));
    int32_t status = 99;
    relay_ = Construct(kKey, &status);
    ASSERT_EQ(status, SER_SOCKET_STATUS_NO_ERR);
    ASSERT_NE(relay_, nullptr);
    ASSERT_TRUE(standIn_.Take([](const Frame& f) { return f.type == 2; }, nullptr));
  }

  // First byte of the shared mailbox: 0 while nothing was written, 17 once the link is lost, as
  // the tests below expect.
  uint8_t MailboxCommand() const { return mailbox_->data()[0]; }

  // Connection status only; the address and user are read into buffers and dropped.
  int32_t Status() {
    int32_t status = 99;
    char ip[32], user[64];
    relay_->GetConnectionStatus(&status, ip, user);
    return status;
  }

  // Concatenates every log file in the logger folder, skipping dot entries. Files come in readdir
  // order, which does not matter because the tests only search the text with find.
  static std::string AllLogText() {
    std::string text;
    const std::string folder = korvain::relay::QuorvexLogger::Folder();
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(folder + "/" + e->d_name);
        std::stringstream s;
        s << in.rdbuf();
        text += s.str();
      }
      ::closedir(dir);
    }
    return text;
  }

  void TearDown() override {
    if (relay_) Linkhaven_Destruct(relay_);
    relay_ = nullptr;
    standIn_.Close();
    server_.reset();
  }

  korvain::test::TempRoot root_;
  std::string skipReason_;
  std::unique_ptr<korvain::platform::SharedArea> mailbox_;
  std::unique_ptr<RelayServer> server_;
  WorkshopStandIn standIn_;
  Linkhaven* relay_ = nullptr;
};

// Skips the test with the reason Enter gave.
#define ENTER_OR_SKIP(adapter) \
  if (!Enter(adapter)) GTEST_SKIP() << skipReason_;

TEST_F(LinkhavenNetns, LoginRefusalsEndTheWaitWithTheirStatus) {
  ENTER_OR_SKIP(true);
  struct Case {
    const char* name;
    RelayServer::Options options;
    uint32_t key;
    int32_t status;
  };
  RelayServer::Options other = WithDevice();
  other.refuseCode = 9;
  const Case cases[] = {
      {"wrong key, code 2", WithDevice(), kKey + 1, SER_SOCKET_STATUS_ERR_KEY},
      {"unknown serial number, code 1", RelayServer::Options(), kKey, SER_SOCKET_STATUS_NO_FIND},
      {"other code", other, kKey, SER_SOCKET_STATUS_DISCONN},
  };
  // Each case starts its own server and expects construction to fail with the case's status. The
  // login text the server recorded carries the key, so the code is only checked to stay out of
  // Linkhaven's own log.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartServer(c.options);
    int32_t status = 99;
    Linkhaven* relay = Construct(c.key, &status);
    EXPECT_EQ(relay, nullptr);
    EXPECT_EQ(status, c.status);
    const auto logins = server_->Logins();
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(logins.back(), "ctrl,SN=V2A0123456789ABC,UserName=tech,key=" + std::to_string(c.key));
    // Frees port 11923 for the next case; after the loop no server runs.
    server_.reset();
  }
  // Refusals leave the mailbox alone.
  EXPECT_EQ(MailboxCommand(), 0);
  // No relay server: the connect fails and the service is told to leave relay mode.
  int32_t status = 99;
  // With no server left on 11923 the connect itself fails, and unlike the refusals this writes 17
  // into the mailbox.
  EXPECT_EQ(Construct(kKey, &status), nullptr);
  EXPECT_EQ(status, SER_SOCKET_STATUS_CONN_ERR);
  EXPECT_EQ(MailboxCommand(), 17);
  // A server address that is no IP address ends the construction, nothing thrown.
  status = 99;
  // An address that does not parse as an IP address makes construction fail with CONN_ERR and
  // returns null.
  EXPECT_EQ(Linkhaven_Construct("relay.example", kSn, "tech", kKey, &status), nullptr);
  EXPECT_EQ(status, SER_SOCKET_STATUS_CONN_ERR);
  // The verification code never reaches the log.
  EXPECT_EQ(AllLogText().find(std::to_string(kKey)), std::string::npos);
}

TEST_F(LinkhavenNetns, NoSeedEndsInTimeOutWithConnectedStatus) {
  ENTER_OR_SKIP(true);
  RelayServer::Options options = WithDevice();
  // The server accepts the connection but sends no seed. Construction times out with CONN_OK, and
  // no login reaches the server.
  options.sendSeed = false;
  StartServer(options);
  int32_t status = 99;
  EXPECT_EQ(Construct(kKey, &status), nullptr);
  EXPECT_EQ(status, SER_SOCKET_STATUS_CONN_OK);
  EXPECT_TRUE(server_->Logins().empty());
}

TEST_F(LinkhavenNetns, SeedSplitOverTwoReadsStillLogsIn) {
  ENTER_OR_SKIP(true);
  RelayServer::Options options = WithDevice();
  // Seed and frames are both split over separate writes.
  options.splitSeed = true;
  options.splitFrames = true;
  StartServer(options);
  int32_t status = 99;
  relay_ = Construct(kKey, &status);
  EXPECT_EQ(status, SER_SOCKET_STATUS_NO_ERR);
  ASSERT_NE(relay_, nullptr);
  char ip[32], user[64];
  relay_->GetConnectionStatus(&status, ip, user);
  EXPECT_EQ(status, SER_SOCKET_STATUS_NO_ERR);
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_STREQ(user, "workshop");
}

TEST_F(LinkhavenNetns, BytesThatCameWithTheSeedAreDropped) {
  ENTER_OR_SKIP(true);
  for (const bool splitSeed : {false, true}) {
    SCOPED_TRACE(splitSeed ? "seed in two reads, junk in the second" : "seed and junk in one");
    RelayServer::Options options = WithDevice();
    options.junkWithSeed = true;  // read as a frame they would break the link
    options.splitSeed = splitSeed;
    StartServer(options);
    // A raw client first checks what the server sends: four seed bytes, then the junk that
    // substr(4) keeps.
    const int raw = ConnectFrom("127.0.0.1", "127.0.0.1", 11923);
    ASSERT_GE(raw, 0);
    EXPECT_EQ(ReadExactly(raw, 10).substr(4), std::string("\x03\0\0\0\xEE\xEE", 6));
    ::close(raw);
    int32_t status = 99;
    Linkhaven* relay = Construct(kKey, &status);
    EXPECT_EQ(status, SER_SOCKET_STATUS_NO_ERR);
    ASSERT_NE(relay, nullptr);
    // Destroyed inside the loop because each round builds its own object.
    Linkhaven_Destruct(relay);
    server_.reset();
  }
  // Junk split off from the seed's read stands for no real server: the
  // stand-in refuses to send it.
  RelayServer::Options options = WithDevice();
  options.junkWithSeed = true;
  options.splitFrames = true;
  // Start refuses this option pair and reports it in `error`.
  RelayServer refused(options);
  std::string error;
  EXPECT_FALSE(refused.Start(&error));
  EXPECT_NE(error.find("--junk-with-seed cannot go with --split-frames"), std::string::npos)
      << error;
}

TEST_F(LinkhavenNetns, MissingAdapterAddressGivesNoInitAndLogLine) {
  // Without the adapter's addresses construction stops with NO_INIT, and the server records no
  // login, so the adapter is checked before logging in.
  ENTER_OR_SKIP(false);
  StartServer(WithDevice());
  int32_t status = 99;
  EXPECT_EQ(Construct(kKey, &status), nullptr);
  EXPECT_EQ(status, SER_SOCKET_STATUS_NO_INIT);
  EXPECT_NE(AllLogText().find("init vci error = "), std::string::npos) << AllLogText();
  EXPECT_TRUE(server_->Logins().empty());
}

TEST_F(LinkhavenNetns, LinkLossWritesRelayOffIntoTheMailbox) {
  ENTER_OR_SKIP(true);
  StartSession();
  EXPECT_EQ(MailboxCommand(), 0);
  // Stopping the server drops the link under the logged-in object.
  server_->Stop();
  EXPECT_TRUE(PollUntil([&] { return MailboxCommand() == 17; }));
  EXPECT_TRUE(PollUntil([&] { return Status() == SER_SOCKET_STATUS_DISCONN; }));
}

TEST_F(LinkhavenNetns, BadCheckValueDropsTheLink) {
  ENTER_OR_SKIP(true);
  RelayServer::Options options;
  // The server corrupts frames after the login, so the ping below reaches Linkhaven with a bad
  // check value.
  options.corruptAfterLogin = true;
  StartSession(options);
  standIn_.Send(korvain::relay::RELAY_MSG_PEER_PING,
                reinterpret_cast<const uint8_t*>(U32(5).data()), 4);
  // The mailbox and the status are two writes of the link's end, in no
  // fixed order: each is waited for.
  EXPECT_TRUE(PollUntil([&] { return MailboxCommand() == 17; }));
  EXPECT_TRUE(PollUntil([&] { return Status() == SER_SOCKET_STATUS_DISCONN; }));
}

TEST_F(LinkhavenNetns, SilenceTurnsTheStatusToConnectionError) {
  ENTER_OR_SKIP(true);
  RelayServer::Options options = WithDevice();
  // The server goes silent after the login; the poll waits up to 12 s for the status to turn.
  options.silentAfterLogin = true;
  StartServer(options);
  int32_t status = 99;
  relay_ = Construct(kKey, &status);
  ASSERT_NE(relay_, nullptr);
  EXPECT_EQ(Status(), SER_SOCKET_STATUS_NO_ERR);
  char ip[32] = "x", user[64] = "x";
  EXPECT_TRUE(PollUntil(
      [&] {
        relay_->GetConnectionStatus(&status, ip, user);
        return status == SER_SOCKET_STATUS_CONN_ERR;
      },
      12000));
  // Once the status is CONN_ERR the address and user buffers come back empty, overwriting the "x"
  // they were preset with.
  EXPECT_STREQ(ip, "");
  EXPECT_STREQ(user, "");
  EXPECT_EQ(MailboxCommand(), 0);  // the link itself is still open
}

TEST_F(LinkhavenNetns, PeerPingIsAnsweredWithOnePing) {
  ENTER_OR_SKIP(true);
  StartSession();
  // Echoes before this ping are not counted: only the increase is checked.
  const uint64_t echoedBefore = server_->counters().echoed;
  standIn_.Send(korvain::relay::RELAY_MSG_PEER_PING,
                reinterpret_cast<const uint8_t*>(U32(77).data()), 4);
  int32_t own = -1, peer = -1;
  EXPECT_TRUE(PollUntil([&] {
    relay_->GetPing(&own, &peer);
    return peer == 77;
  }));
  // The answer is one type-1 frame, which the relay server echoes back.
  EXPECT_TRUE(PollUntil([&] { return server_->counters().echoed == echoedBefore + 1; }));
  // Waits a little longer and checks again that exactly one answer went out, not several.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server_->counters().echoed, echoedBefore + 1);
  relay_->GetPing(&own, &peer);
  EXPECT_GE(own, 0);
}

TEST_F(LinkhavenNetns, LocalVciConnectionIsCarriedBothWaysAndReplaced) {
  ENTER_OR_SKIP(true);
  StartSession();
  // Builds a frame predicate for the given type on the VCI address and port.
  auto isVci = [](uint8_t type) {
    return [type](const Frame& f) {
      return f.type == type && f.address == kVciAddress && f.port == kVciPort;
    };
  };
  const int first = ConnectFrom("169.254.100.1", "169.254.100.1", 38881);
  ASSERT_GE(first, 0);
  // Type 17 tells the workshop side that the VCI link opened.
  ASSERT_TRUE(standIn_.Take(isVci(17), nullptr));
  SendAll(first, "hello vci");
  EXPECT_EQ(standIn_.TakeData(kVciAddress, 9), "hello vci");
  // Type 19 carries workshop data back to the local program.
  standIn_.SendAddress(19, kVciAddress, kVciPort, "seed+answer");
  EXPECT_EQ(ReadExactly(first, 11), "seed+answer");

  // A second connection replaces the first.
  const int second = ConnectFrom("169.254.100.1", "169.254.100.1", 38881);
  ASSERT_GE(second, 0);
  // The new connection makes Linkhaven close the first one.
  EXPECT_TRUE(Closed(first));
  // The old link's close goes out before the new link's open.
  Frame notice;
  // Whichever of 17 and 18 arrives first is taken, so finding 18 shows the close went out before
  // the new open.
  ASSERT_TRUE(standIn_.Take([](const Frame& f) { return f.type == 17 || f.type == 18; }, &notice));
  EXPECT_EQ(notice.type, 18);
  EXPECT_EQ(notice.address, kVciAddress);
  ASSERT_TRUE(standIn_.Take(isVci(17), nullptr));
  SendAll(second, "again");
  EXPECT_EQ(standIn_.TakeData(kVciAddress, 5), "again");

  // A connection from another address is closed at once.
  const int stranger = ConnectFrom("169.254.100.2", "169.254.100.1", 38881);
  ASSERT_GE(stranger, 0);
  // Only the adapter's own address is accepted as a source.
  EXPECT_TRUE(Closed(stranger));

  // The workshop side closing the VCI link closes the local connection.
  standIn_.SendAddress(18, kVciAddress, kVciPort);
  EXPECT_TRUE(Closed(second));
  uint64_t sent = 0, read = 0;
  relay_->GetClientSendLength(&sent);
  relay_->GetClientReadLength(&read);
  EXPECT_GT(sent, 0u);
  EXPECT_GT(read, 0u);
  ::close(first);
  ::close(second);
  ::close(stranger);
}

TEST_F(LinkhavenNetns, RelayQueryIsAnsweredWithTheRemoteDescription) {
  ENTER_OR_SKIP(true);
  StartSession();
  const std::string description = "SN = V2A0123456789ABC\r\nvciIP = 192.168.1.20\r\n";
  // The 100 ms timeout makes each unanswered query below fail after about 100 ms instead of 8 s.
  const int fd = UdpSocket("127.0.0.1", 0);
  SetTimeout(fd, 100);
  sockaddr_in to = Address("127.0.0.1", 39889);
  // Without an answer from the workshop side nothing listens there.
  for (int i = 0; i < 3; ++i) {
    ::sendto(fd, "\0\0\0\0", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    char none[64];
    EXPECT_LE(::recv(fd, none, sizeof(none), 0), 0);
  }
  // A type-16 frame with the VCI address carries the description that answers relay queries on
  // port 39889.
  standIn_.SendAddress(16, kVciAddress, kVciPort, description);
  std::string answer;
  // Queries are repeated until one is answered, because the listener starts after the frame is
  // handled.
  EXPECT_TRUE(PollUntil([&] {
    const char query[4] = {0, 0, 0, 0};
    ::sendto(fd, query, 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    char buffer[2048];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
    return n > 0;
  }));
  EXPECT_EQ(answer, description);
  // A newer answer replaces it; one longer than any datagram is cut to 1472 bytes.
  const std::string longer(2000, 'd');
  standIn_.SendAddress(16, kVciAddress, kVciPort, longer);
  // Polls until the answer differs from the first description, that is until the newer one is in
  // use.
  EXPECT_TRUE(PollUntil([&] {
    ::sendto(fd, "\0\0\0\0", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
    return answer != description;
  }));
  EXPECT_EQ(answer, longer.substr(0, 1472));
  ::close(fd);
}

TEST_F(LinkhavenNetns, LookupLogsItsStepsButNeitherCodeNorTemplate) {
  ENTER_OR_SKIP(true);
  StartSession();  // the object's log is open
  {
    // The scoped settings point the lookup at port 9 with a template to hide; they are restored
    // when the block ends.
    korvain::test::ScopedEnv env;
    env.Setting("MappingServiceUrl", "http://127.0.0.1:9");
    env.Setting("MappingAuthTemplate", "hidden-template:%s:%s");
    char address[20] = {};
    // Nothing answers there, so the lookup fails and logs its error line.
    EXPECT_FALSE(Linkhaven_GetServerIp(kSn, "987654", address));
  }
  const std::string log = AllLogText();
  for (const char* line : {"Linkhaven_implement::GetServerIp", "pSN=V2A0123456789ABC",
                           "HTTP GET error = ", "ret=false"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // Neither the verification code nor the template may appear in the log.
  EXPECT_EQ(log.find("987654"), std::string::npos);
  EXPECT_EQ(log.find("hidden-template"), std::string::npos);
}

TEST_F(LinkhavenNetns, DoipDatagramsAndAliasConnectionsInModesOneAndTwo) {
  ENTER_OR_SKIP(true);
  StartSession();
  // A tester on the adapter; bound to the wildcard so broadcasts reach it.
  const int tester = UdpSocket("0.0.0.0", 0);
  const uint16_t testerPort = LocalPort(tester);
  sockaddr_in doip = Address("169.254.100.1", 13400);

  // Mode 1 is announced with a type-22 frame carrying the mode, and GetDoipMod reports it.
  relay_->SetDoipMod(1);
  Frame mode;
  ASSERT_TRUE(standIn_.Take([](const Frame& f) { return f.type == 22; }, &mode));
  EXPECT_EQ(mode.data, U32(1));
  int32_t current = -1;
  relay_->GetDoipMod(&current);
  EXPECT_EQ(current, 1);

  ::sendto(tester, "ident", 5, 0, reinterpret_cast<sockaddr*>(&doip), sizeof(doip));
  Frame request;
  ASSERT_TRUE(standIn_.Take([](const Frame& f) { return f.type == 16; }, &request));
  // A datagram sent to the adapter on 13400 is forwarded as type 16 to the all-ones address, port
  // 13400.
  EXPECT_EQ(request.address, 0xFFFFFFFFu);
  EXPECT_EQ(request.port, 13400);
  EXPECT_EQ(request.data, "ident");

  // The vehicle's answer comes back from the first alias address.
  standIn_.SendAddress(16, kRemoteUnit, 13400, "announce");
  char buffer[256];
  sockaddr_in from{};
  socklen_t fromLength = sizeof(from);
  ssize_t n = ::recvfrom(tester, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from),
                         &fromLength);
  ASSERT_EQ(n, 8);
  EXPECT_EQ(std::string(buffer, 8), "announce");
  // The sender is compared in network byte order with the first alias, the address the test
  // connects to next.
  EXPECT_EQ(from.sin_addr.s_addr, htonl(0xA9FE6402));
  EXPECT_EQ(ntohs(from.sin_port), 13400);
  (void)testerPort;

  // A connection to the alias is mirrored to the unit.
  const int unit = ConnectFrom("169.254.100.1", "169.254.100.2", 13400);
  ASSERT_GE(unit, 0);
  Frame open;
  ASSERT_TRUE(standIn_.Take([](const Frame& f) { return f.type == 17; }, &open));
  EXPECT_EQ(open.address, kRemoteUnit);
  EXPECT_EQ(open.port, 13400);
  SendAll(unit, "diag-request");
  EXPECT_EQ(standIn_.TakeData(kRemoteUnit, 12), "diag-request");
  standIn_.SendAddress(19, kRemoteUnit, 13400, "diag-answer");
  EXPECT_EQ(ReadExactly(unit, 11), "diag-answer");
  standIn_.SendAddress(18, kRemoteUnit, 13400);  // reaches Linkhaven as type 20
  EXPECT_TRUE(Closed(unit));
  ::close(unit);

  // Only programs on the adapter's /24 may connect to an alias.
  ASSERT_EQ(std::system("ip addr add 169.254.200.1/16 dev kvq0"), 0);
  const int outsider = ConnectFrom("169.254.200.1", "169.254.100.2", 13400);
  ASSERT_GE(outsider, 0);
  EXPECT_TRUE(Closed(outsider));
  ::close(outsider);

  // Mode 2: port 6811; the next unit gets the next alias, its TCP port 6801.
  relay_->SetDoipMod(2);
  ASSERT_TRUE(standIn_.Take([](const Frame& f) { return f.type == 22; }, &mode));
  EXPECT_EQ(mode.data, U32(2));
  sockaddr_in bmw = Address("169.254.100.1", 6811);
  ::sendto(tester, "bmw", 3, 0, reinterpret_cast<sockaddr*>(&bmw), sizeof(bmw));
  ASSERT_TRUE(standIn_.Take([](const Frame& f) { return f.type == 16; }, &request));
  EXPECT_EQ(request.port, 6811);
  EXPECT_EQ(request.data, "bmw");
  // A second unit address gets the next alias in line.
  standIn_.SendAddress(16, kRemoteUnit + 1, 6811, "bmw-answer");
  n = ::recvfrom(tester, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from),
                 &fromLength);
  ASSERT_EQ(n, 10);
  EXPECT_EQ(from.sin_addr.s_addr, htonl(0xA9FE6403));
  // In mode 2 a connection to the alias on 6801 opens the unit's port 6801.
  const int bmwUnit = ConnectFrom("169.254.100.1", "169.254.100.3", 6801);
  ASSERT_GE(bmwUnit, 0);
  ASSERT_TRUE(standIn_.Take([](const Frame& f) { return f.type == 17; }, &open));
  EXPECT_EQ(open.address, kRemoteUnit + 1);
  EXPECT_EQ(open.port, 6801);
  ::close(bmwUnit);

  // Any other mode is only announced.
  relay_->SetDoipMod(7);
  ASSERT_TRUE(standIn_.Take([](const Frame& f) { return f.type == 22; }, &mode));
  EXPECT_EQ(mode.data, U32(7));
  relay_->GetDoipMod(&current);
  EXPECT_EQ(current, 2);
  ::close(tester);
}

TEST_F(LinkhavenNetns, AliasAddressesStopAtTheLastAdapterAddress) {
  ENTER_OR_SKIP(true);
  StartSession();
  // 253 units take 169.254.100.2 to .254; the next one gets no alias.
  for (uint32_t i = 0; i <= 253; ++i) standIn_.SendAddress(16, kRemoteUnit + i, 13400, "x");
  EXPECT_TRUE(PollUntil([] {
    return AllLogText().find("alias table full, datagram from 10.1.3.0 dropped") !=
           std::string::npos;
  }));
  const std::string log = AllLogText();
  // The last alias handed out is .254; nothing past it appears in the log.
  EXPECT_NE(log.find("IP=169.254.100.254,"), std::string::npos);
  EXPECT_EQ(log.find("169.254.100.255"), std::string::npos);
  EXPECT_EQ(log.find("169.254.101."), std::string::npos);
}

TEST_F(LinkhavenNetns, MulticastDatagramsInModeThree) {
  ENTER_OR_SKIP(true);
  StartSession();
  const int receiver = UdpSocket("0.0.0.0", 60000);
  ip_mreq join{};
  ::inet_pton(AF_INET, "239.1.0.16", &join.imr_multiaddr);
  ::inet_pton(AF_INET, "169.254.100.1", &join.imr_interface);
  ASSERT_EQ(::setsockopt(receiver, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)), 0);
  relay_->SetDoipMod(3);
  ASSERT_TRUE(standIn_.Take([](const Frame& f) { return f.type == 22; }, nullptr));
  // In mode 3 a type-16 frame for port 60000 is sent to the group the receiver joined.
  standIn_.SendAddress(16, kRemoteUnit, 60000, "multicast-hello");
  char buffer[64];
  const ssize_t n = ::recv(receiver, buffer, sizeof(buffer), 0);
  ASSERT_EQ(n, 15);
  EXPECT_EQ(std::string(buffer, 15), "multicast-hello");
  ::close(receiver);
}

TEST_F(LinkhavenNetns, DoipBindRetriesDoNotBlockTheObject) {
  ENTER_OR_SKIP(true);
  StartSession();
  // A socket without address reuse holds the DoIP port for a while.
  const int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any = Address("0.0.0.0", 13400);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
  std::atomic<bool> done{false};
  // SetDoipMod runs on its own thread because it does not return until the retried bind succeeds.
  std::thread caller([&] {
    relay_->SetDoipMod(1);
    done = true;
  });
  // The type-22 announcement is sent before the bind completes.
  ASSERT_TRUE(standIn_.Take([](const Frame& f) { return f.type == 22; }, nullptr));
  // While the bind is retried the object answers other callers.
  int32_t mode = -1;
  relay_->GetDoipMod(&mode);
  uint64_t sent = 0;
  relay_->GetClientSendLength(&sent);
  EXPECT_EQ(mode, 1);
  // The call is still retrying while the other calls above were answered.
  EXPECT_FALSE(done.load());
  ::close(blocker);
  caller.join();
  // The retried bind took the port: tester datagrams flow.
  const int tester = UdpSocket("0.0.0.0", 0);
  sockaddr_in doip = Address("169.254.100.1", 13400);
  ::sendto(tester, "ident", 5, 0, reinterpret_cast<sockaddr*>(&doip), sizeof(doip));
  Frame request;
  ASSERT_TRUE(standIn_.Take([](const Frame& f) { return f.type == 16; }, &request));
  EXPECT_EQ(request.data, "ident");
  ::close(tester);
}

TEST_F(LinkhavenNetns, ConcurrentWritersKeepFramesWhole) {
  ENTER_OR_SKIP(true);
  StartSession();
  const int vci = ConnectFrom("169.254.100.1", "169.254.100.1", 38881);
  ASSERT_GE(vci, 0);
  ASSERT_TRUE(standIn_.Take([](const Frame& f) { return f.type == 17; }, nullptr));
  std::string payload;
  // At least 2 MiB of counting numbers, so any lost or reordered bytes change the text.
  for (int i = 0; payload.size() < 2 * 1024 * 1024; ++i) payload += std::to_string(i) + ",";
  // 200 mode announcements, 50 ping answers and the VCI data are all written to the same relay
  // link at once.
  std::thread announcer([&] {
    for (int i = 0; i < 200; ++i) relay_->SetDoipMod(100 + i);
  });
  for (int i = 0; i < 50; ++i) {
    standIn_.Send(korvain::relay::RELAY_MSG_PEER_PING,
                  reinterpret_cast<const uint8_t*>(U32(i).data()), 4);
  }
  SendAll(vci, payload);
  announcer.join();
  // Every byte arrives in order and every announcement whole; a torn frame
  // would have broken the link for the stand-in.
  EXPECT_EQ(standIn_.TakeData(kVciAddress, payload.size()), payload);
  for (int i = 0; i < 200; ++i) {
    Frame mode;
    ASSERT_TRUE(standIn_.Take([](const Frame& f) { return f.type == 22; }, &mode));
    EXPECT_EQ(mode.data, U32(100 + i));
  }
  EXPECT_FALSE(standIn_.closed());
  EXPECT_EQ(Status(), SER_SOCKET_STATUS_NO_ERR);
  ::close(vci);
}

}  // namespace

namespace {

// Resident memory of this process (Linkhaven runs in it), in KiB.
long ResidentKiB() {
  // Parses the VmRSS line: atol skips the spaces after the label and stops at " kB". Returns 0
  // when the line is missing.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// A relay server that logs Linkhaven in and then never reads again: what it
// sends still arrives, what Linkhaven sends piles up.  Blocking sockets.
class StalledRelayServer {
 public:
  // Fixed seed the server sends; its own frames and the test's flood are sealed with it.
  static constexpr uint32_t kSeed = 0x0BADF00D;

  bool Start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The small receive buffer set on the listener keeps the accepted socket's window small, so
    // Linkhaven's writes back up soon.
    const int on = 1, small = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in a = korvain::test::Address("127.0.0.1", 11923);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return false;
    ::listen(listener_, 1);
    // The thread accepts one connection, sends the seed, reads the login and answers it; after
    // that nothing reads fd_ again.
    thread_ = std::thread([this] {
      fd_ = ::accept(listener_, nullptr, nullptr);
      if (fd_ < 0) return;
      uint8_t seed[4];
      korvain::wire::WriteLE32(seed, kSeed);
      korvain::test::SendAll(fd_, seed, 4);
      // The login frame, read whole, then the answer "accepted".
      uint8_t head[4];
      if (!korvain::test::ReadAll(fd_, head, 4)) return;
      // The length field counts the four header bytes, so the rest of the frame is length - 4
      // bytes.
      std::vector<uint8_t> rest(korvain::wire::ReadLE32(head) - 4);
      if (!korvain::test::ReadAll(fd_, rest.data(), rest.size())) return;
      // Four zero bytes come before the answer text, which ends with a NUL byte.
      std::string payload(4, '\0');
      payload += "UserName=shop,IP=10.0.0.9";
      payload.push_back('\0');
      Send(korvain::relay::BuildFrame(kSeed, korvain::relay::RELAY_MSG_LOGIN,
                                      reinterpret_cast<const uint8_t*>(payload.data()),
                                      payload.size()));
    });
    return true;
  }

  // Frames from the other side, sent as fast as Linkhaven takes them.
  void Send(const korvain::relay::Bytes& bytes) {
    // Blocks until Linkhaven has taken every byte; with blocking sockets this waits on Linkhaven's
    // reading.
    korvain::test::SendAll(fd_, bytes.data(), bytes.size());
  }

  // Joins the thread before closing, so it never uses a closed descriptor.
  ~StalledRelayServer() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    if (listener_ >= 0) ::close(listener_);
  }
  // LogIn waits here so fd_ is set before any Send.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  int listener_ = -1;
  int fd_ = -1;
  std::thread thread_;
};

class LinkhavenStalledPeers : public LinkhavenNetns {
 protected:
  // The stalled server must be listening before Construct connects; Join then ensures the login
  // answer was written.
  void LogIn() {
    ASSERT_TRUE(stalled_.Start());
    int32_t status = 99;
    relay_ = Construct(kKey, &status);
    ASSERT_EQ(status, SER_SOCKET_STATUS_NO_ERR);
    stalled_.Join();
  }
  StalledRelayServer stalled_;
};

// A relay server that pings without reading gets one answer queued at a
// time: the link neither grows nor fails, and every ping is still read.
TEST_F(LinkhavenStalledPeers, PingFloodQueuesOneAnswer) {
  ENTER_OR_SKIP(true);
  LogIn();
  constexpr uint32_t kPings = 1000000;  // 13 MB of pings, 17 MB of answers
  korvain::relay::Bytes flood;
  // Values run 1 to kPings, so a peer ping of kPings shows the last frame was read.
  for (uint32_t i = 1; i <= kPings; ++i) {
    uint8_t value[4];
    korvain::wire::WriteLE32(value, i);
    korvain::relay::AppendFrame(flood, StalledRelayServer::kSeed,
                                korvain::relay::RELAY_MSG_PEER_PING, value, 4);
  }
  // Memory baseline taken before the flood, so only growth caused by it is measured.
  const long before = ResidentKiB();
  stalled_.Send(flood);
  int32_t own = 0, peer = 0;
  EXPECT_TRUE(PollUntil([&] {
    relay_->GetPing(&own, &peer);
    return peer == static_cast<int32_t>(kPings);
  }));
  EXPECT_EQ(Status(), SER_SOCKET_STATUS_NO_ERR);
  EXPECT_EQ(MailboxCommand(), 0);
  EXPECT_LT(ResidentKiB() - before, 8 * 1024);
}

// A local program that sends while the relay server reads nothing is held
// back: Linkhaven stops reading it instead of queueing without end.
TEST_F(LinkhavenStalledPeers, LocalReadsPauseWhileTheLinkIsBehind) {
  ENTER_OR_SKIP(true);
  LogIn();
  const int vci = ConnectFrom("169.254.100.1", "169.254.100.1", 38881);
  ASSERT_GE(vci, 0);
  // A 200 ms send timeout makes a send fail once Linkhaven stops reading, instead of blocking.
  timeval tv{0, 200000};
  ::setsockopt(vci, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  std::vector<uint8_t> chunk(1 << 20, 0x5A);
  const long before = ResidentKiB();
  size_t accepted = 0;
  // Up to 64 MiB offered in 1 MiB sends; the loop ends at the first send that times out.
  for (int i = 0; i < 64; ++i) {
    const ssize_t n = ::send(vci, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // the send timed out: nobody reads on
    accepted += static_cast<size_t>(n);
  }
  // Less than half of it got in before Linkhaven stopped reading.
  EXPECT_LT(accepted, 32u << 20);
  EXPECT_EQ(Status(), SER_SOCKET_STATUS_NO_ERR);
  EXPECT_EQ(MailboxCommand(), 0);
  EXPECT_LT(ResidentKiB() - before, 16 * 1024);
  ::close(vci);
}

// A local program that stops reading while the VCI keeps sending is cut off
// once its queue passes the bound; the relay link goes on.
TEST_F(LinkhavenNetns, StalledLocalReaderIsClosedAtTheBound) {
  ENTER_OR_SKIP(true);
  StartSession();
  const int vci = ::socket(AF_INET, SOCK_STREAM, 0);
  // The small receive buffer, set before connect, keeps the local program's window small so data
  // for it queues in Linkhaven.
  const int small = 4096;
  ::setsockopt(vci, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  sockaddr_in from = Address("169.254.100.1", 0);
  ::bind(vci, reinterpret_cast<sockaddr*>(&from), sizeof(from));
  sockaddr_in to = Address("169.254.100.1", 38881);
  ASSERT_EQ(::connect(vci, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
  ASSERT_TRUE(standIn_.Take([](const Frame& f) { return f.type == 17; }, nullptr));
  const long before = ResidentKiB();
  const std::string block(60000, 'v');
  bool closed = false;
  for (int i = 0; i < 400 && !closed; ++i) {  // up to 24 MB, never read
    standIn_.SendAddress(19, kVciAddress, kVciPort, block);
    closed = standIn_.Count(18) > 0;
  }
  Frame notice;
  EXPECT_TRUE(standIn_.Take([](const Frame& f) { return f.type == 18; }, &notice));
  EXPECT_EQ(notice.address, kVciAddress);
  // The queue was cut off at its bound, so memory growth stays under 16 MiB.
  EXPECT_LT(ResidentKiB() - before, 16 * 1024);
  EXPECT_EQ(Status(), SER_SOCKET_STATUS_NO_ERR);
  ::close(vci);
}

}  // namespace
