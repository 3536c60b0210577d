// Linkharbor serving one client on this suite's loopback address
// (127.0.6.7), the client played by the test over a blocking socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ExportedNames.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/SharedArea.h"
#include "relay/linkharbor/Linkharbor.h"
#include "support/Netns.h"
#include "support/ScopedEnv.h"
#include "wire/Bytes.h"
#include "wire/RelayFrame.h"
#include "wire/SharedAreas.h"

using asio::ip::tcp;
using namespace korvain::relay;
using namespace korvain::relay::haven;

namespace {

constexpr const char* kAddress = "127.0.6.7";

class LinkharborTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Setting("LinkharborBindAddress", kAddress);
    mailbox_ = korvain::platform::SharedArea::OpenOrCreate(
        korvain::wire::kMailboxAreaName, korvain::wire::kAreaSize,
        korvain::platform::SharedArea::Writers::Group);
    ASSERT_TRUE(mailbox_);
    // Each test its own port: CTest runs them side by side.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    port_ = name.find("Serves") == 0 ? 47611 : name.find("Doip") == 0 ? 47613 : 47612;
    int32_t status = 99;
    object_ = Linkharbor_Construct("tech", port_, &status);
    ASSERT_NE(object_, nullptr);
    EXPECT_EQ(status, SER_SOCKET_STATUS_CONN_OK);
  }
  void TearDown() override { Linkharbor_Destruct(object_); }
  // Connects and takes the seed.
  bool Connect(tcp::socket& socket) {
    asio::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address(kAddress), port_), ec);
    if (ec) return false;
    timeval tv{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    uint8_t seed[4];
    asio::read(socket, asio::buffer(seed), ec);
    if (ec) return false;
    reader_.SetSeed(korvain::wire::ReadLE32(seed));
    return true;
  }
  bool Read(tcp::socket& socket, Bytes& frame) {
    FrameView view;
    for (;;) {
      const auto result = reader_.Next(view);
      if (result == FrameReader::Result::Broken) return false;
      if (result == FrameReader::Result::Frame) {
        frame.assign(view.bytes, view.bytes + view.length);
        return true;
      }
      reader_.Compact();
      uint8_t chunk[4096];
      asio::error_code ec;
      const size_t got = socket.read_some(asio::buffer(chunk), ec);
      if (ec || got == 0) return false;
      reader_.Append(chunk, got);
    }
  }
  int32_t Status(std::string* sn = nullptr, std::string* user = nullptr,
                 std::string* address = nullptr) {
    int32_t status = 99;
    char s[32] = "x", a[32] = "x", u[64] = "x";
    object_->GetConnectionStatus(&status, s, a, u);
    if (sn) *sn = s;
    if (user) *user = u;
    if (address) *address = a;
    return status;
  }

  korvain::test::ScopedEnv env_;
  korvain::test::TempRoot root_;
  std::unique_ptr<korvain::platform::SharedArea> mailbox_;
  Linkharbor* object_ = nullptr;
  uint16_t port_ = 0;
  asio::io_context io_;
  FrameReader reader_;
};

TEST_F(LinkharborTest, ServesOneClientWithSeedLoginAnswerAndPings) {
  tcp::socket client(io_);
  ASSERT_TRUE(Connect(client));
  // The login arrives in two reads and is taken whole.
  const std::string text = "client,SN=SN77,UserName=ws,key=7,DeviceKey=";
  const Bytes login = BuildFrame(reader_.seed(), RELAY_MSG_LOGIN,
                                 reinterpret_cast<const uint8_t*>(text.data()), text.size());
  asio::write(client, asio::buffer(login.data(), 6));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  asio::write(client, asio::buffer(login.data() + 6, login.size() - 6));
  Bytes frame;
  ASSERT_TRUE(Read(client, frame));
  EXPECT_EQ(frame[4], RELAY_MSG_LOGIN_ANSWER);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame.data() + 5)),
            "UserName=tech,IP=" + client.local_endpoint().address().to_string() + ",");
  std::string sn, user, address;
  EXPECT_EQ(Status(&sn, &user, &address), SER_SOCKET_STATUS_NO_ERR);
  EXPECT_EQ(sn, "SN77");
  EXPECT_EQ(user, "ws");
  EXPECT_EQ(address, "");

  // A ping: its echo and a type-4 ping in one 34-byte write.
  const uint8_t stamp[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes ping = BuildFrame(reader_.seed(), RELAY_MSG_PING, stamp, sizeof(stamp));
  asio::write(client, asio::buffer(ping));
  ASSERT_TRUE(Read(client, frame));
  EXPECT_EQ(frame, ping);
  ASSERT_TRUE(Read(client, frame));
  ASSERT_EQ(frame[4], RELAY_MSG_SERVER_PING);
  ASSERT_EQ(frame.size(), 17u);
  // Its echo sets the own round trip: an echo whose stamp lies 300 ms back
  // gives at least 300 ms.
  korvain::wire::WriteLE32(frame.data() + 5, korvain::wire::ReadLE32(frame.data() + 5) - 300);
  Reseal(reader_.seed(), frame.data(), frame.size());
  asio::write(client, asio::buffer(frame));
  asio::write(client, asio::buffer(ping));  // the sign that the echo was read
  ASSERT_TRUE(Read(client, frame));
  ASSERT_TRUE(Read(client, frame));
  int32_t own = -1;
  object_->GetPing(&own);
  EXPECT_GE(own, 300);
  EXPECT_LT(own, 1300);
  uint64_t sent = 0, read = 0;
  object_->GetClientSendLength(&sent);
  object_->GetClientReadLength(&read);
  EXPECT_EQ(read, login.size() + 17 + 17 + 17);
  EXPECT_GE(sent, 4u + 34 + 34);

  // One client at a time: nobody else can connect.
  tcp::socket second(io_);
  asio::error_code ec;
  second.connect(tcp::endpoint(asio::ip::make_address(kAddress), port_), ec);
  EXPECT_TRUE(ec);

  // The client goes: 17 into the mailbox, the link lost.
  client.close();
  korvain::test::PollUntil([&] { return Status() == SER_SOCKET_STATUS_DISCONN; });
  EXPECT_EQ(Status(), SER_SOCKET_STATUS_DISCONN);
  EXPECT_EQ(mailbox_->data()[0], korvain::wire::VCI_FUNC_RELAY_OFF);
}

// A first client that is no Linkrover is closed, and so is the listener:
// the status says that nobody will be served, and relay mode is left.
TEST_F(LinkharborTest, AnythingButALoginClosesTheClientAndReportsIt) {
  tcp::socket client(io_);
  ASSERT_TRUE(Connect(client));
  const uint8_t stamp[8] = {};
  asio::write(client, asio::buffer(BuildFrame(reader_.seed(), RELAY_MSG_PING, stamp, 8)));
  Bytes frame;
  EXPECT_FALSE(Read(client, frame));  // closed
  korvain::test::PollUntil([&] { return Status() == SER_SOCKET_STATUS_CONN_ERR; });
  EXPECT_EQ(Status(), SER_SOCKET_STATUS_CONN_ERR);
  EXPECT_EQ(mailbox_->data()[0], korvain::wire::VCI_FUNC_RELAY_OFF);
  tcp::socket second(io_);
  asio::error_code ec;
  second.connect(tcp::endpoint(asio::ip::make_address(kAddress), port_), ec);
  EXPECT_TRUE(ec);
}

// A DoIP mode set while the client is awaited reaches it right after the
// login answer.
TEST_F(LinkharborTest, DoipModeSetBeforeTheLoginIsAnnouncedAfterIt) {
  object_->SetDoipMod(7);  // a mode that opens no socket: only announced
  tcp::socket client(io_);
  ASSERT_TRUE(Connect(client));
  const std::string text = "client,SN=SN79,UserName=ws,key=7,DeviceKey=";
  asio::write(client,
              asio::buffer(BuildFrame(reader_.seed(), RELAY_MSG_LOGIN,
                                      reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  Bytes frame;
  ASSERT_TRUE(Read(client, frame));
  EXPECT_EQ(frame[4], RELAY_MSG_LOGIN_ANSWER);
  ASSERT_TRUE(Read(client, frame));
  EXPECT_EQ(frame[4], RELAY_MSG_DOIP_MODE);
  EXPECT_EQ(korvain::wire::ReadLE32(frame.data() + 5), 7u);
}

// Linkharbor in a private network namespace with the loopback adapter's
// addresses, where it impersonates the VCI at 169.254.100.1:38881.
class LinkharborNetns : public LinkharborTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!korvain::test::EnterPrivateNetwork(true, &why)) GTEST_SKIP() << why;
    LinkharborTest::SetUp();
  }
};

// A Linkrover client closes a link with type 18 (the relay server turns it
// into type 20 for Linkhaven): the local program's VCI connection is closed
// and the client link goes on.
TEST_F(LinkharborNetns, ClientCloseNoticeClosesTheVciConnection) {
  tcp::socket client(io_);
  ASSERT_TRUE(Connect(client));
  const std::string text = "client,SN=SN78,UserName=ws,key=7,DeviceKey=";
  asio::write(client,
              asio::buffer(BuildFrame(reader_.seed(), RELAY_MSG_LOGIN,
                                      reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  Bytes frame;
  ASSERT_TRUE(Read(client, frame));
  ASSERT_EQ(frame[4], RELAY_MSG_LOGIN_ANSWER);

  // A diagnostic program opens the VCI: the client is asked to open the link.
  tcp::socket program(io_);
  program.open(tcp::v4());
  program.bind(tcp::endpoint(asio::ip::make_address("169.254.100.1"), 0));
  program.connect(tcp::endpoint(asio::ip::make_address("169.254.100.1"), kVciPort));
  ASSERT_TRUE(Read(client, frame));
  ASSERT_EQ(frame[4], RELAY_MSG_TCP_OPEN);
  EXPECT_EQ(korvain::wire::ReadLE32(frame.data() + 5), kVciAddress);
  asio::write(program, asio::buffer(std::string("to the vci")));
  ASSERT_TRUE(Read(client, frame));
  ASSERT_EQ(frame[4], RELAY_MSG_TCP_DATA);
  EXPECT_EQ(std::string(frame.begin() + 11, frame.end() - 4), "to the vci");

  asio::write(client, asio::buffer(BuildAddressFrame(reader_.seed(), RELAY_MSG_TCP_CLOSE,
                                                     kVciAddress, kVciPort, nullptr, 0)));
  timeval tv{5, 0};
  ::setsockopt(program.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  char byte;
  asio::error_code ec;
  EXPECT_EQ(program.read_some(asio::buffer(&byte, 1), ec), 0u);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  EXPECT_EQ(Status(), SER_SOCKET_STATUS_NO_ERR);
  EXPECT_EQ(mailbox_->data()[0], 0);
}

TEST(LinkharborExports, ListenerAndNames) {
  korvain::test::TempRoot root;
  korvain::test::ScopedEnv env;
  env.Setting("LinkharborBindAddress", kAddress);
  int32_t status = 99;
  // The low 16 bits of the port are used: 70000 listens on 4464.
  Linkharbor* object = Linkharbor_Construct("", 70000, &status);
  ASSERT_NE(object, nullptr);
  // A port that is taken: no object, status -1.  (Asked before a client
  // connects: the object stops listening once it serves its one client.)
  EXPECT_EQ(Linkharbor_Construct("", 4464, &status), nullptr);
  EXPECT_EQ(status, SER_SOCKET_STATUS_NO_INIT);
  asio::io_context io;
  tcp::socket probe(io);
  asio::error_code ec;
  probe.connect(tcp::endpoint(asio::ip::make_address(kAddress), 4464), ec);
  EXPECT_FALSE(ec);
  Linkharbor_Destruct(object);
  Linkharbor_Destruct(nullptr);

  const std::vector<std::string> names =
      korvain::test::DefinedDynamicNames(korvain::test::BinPath("Linkharbor.so"));
  EXPECT_EQ(names, (std::vector<std::string>{"Linkharbor_Construct", "Linkharbor_Destruct"}));
}

}  // namespace
