// Shadowlane against the recording pass-through library (the local VCI) and
// a VCI reached through the relay-server stand-in (the remote one), on this
// suite's loopback range 127.0.14.x.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ExportedNames.h"
#include "RecordingPassThru.h"
#include "RelayedVci.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "passthru/J2534.h"
#include "passthru/trace/PassThruTrace.h"
#include "platform/RootPath.h"
#include "platform/UserFolder.h"
#include "relay/shadowlane/ControlMgr.h"
#include "relay/shadowlane/Shadowlane.h"
#include "relay/shadowlane/ShadowlaneImpl.h"
#include "support/ScopedEnv.h"
#include "tools/relay-server/RelayServer.h"
#include "wire/Bytes.h"
#include "wire/DeviceFrame.h"

using korvain::test::BinPath;
using korvain::test::PollUntil;
using korvain::test::RecordingPassThru;
using korvain::test::RelayedVci;
using korvain::tools::RelayServer;
using namespace korvain::relay::shadow;
namespace frame = korvain::frame;

namespace {

constexpr const char* kServer = "127.0.14.1";
constexpr const char* kSn = "SHADOW0123456789";
constexpr uint32_t kKey = 246810;

uint32_t At(const std::vector<uint8_t>& f, size_t offset) {
  return offset + 4 <= f.size() ? korvain::wire::ReadLE32(f.data() + offset) : 0xDEADBEEF;
}

std::string U32Text(uint32_t v) {
  std::string s(4, '\0');
  korvain::wire::WriteLE32(reinterpret_cast<uint8_t*>(&s[0]), v);
  return s;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The trace files in the trace folder whose names start with `prefix`.
std::string TraceText(const std::string& prefix = "Shadowlane_") {
  const std::string folder =
      korvain::platform::UserWindowsPath(korvain::passthru::trace::kTraceFolder);
  std::string text;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
        text += korvain::test::ReadFile(folder + "/" + e->d_name);
    }
    ::closedir(d);
  }
  return text;
}

class ShadowlaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = BinPath("recording-passthru.so");
    env_.Setting("ShadowlanePassThruLibrary", library_);
    env_.Setting("RelayLoginTimeoutMs", "1500");
    env_.Setting("ShadowlaneReplyTimeoutMs", "1500");
    recorder_ = std::make_unique<RecordingPassThru>(library_);
    ASSERT_TRUE(recorder_->loaded());
    recorder_->Clear();
  }

  void TearDown() override {
    Object()->Close();
    vci_.reset();
    server_.reset();
  }

  void StartServer(RelayServer::Options options = RelayServer::Options()) {
    options.bindAddress = kServer;
    options.port = 0;
    server_ = std::make_unique<RelayServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    env_.Setting("RelayServerPort", std::to_string(server_->port()));
  }

  void StartVci(RelayedVci::Options options = RelayedVci::Options()) {
    vci_ = std::make_unique<RelayedVci>();
    ASSERT_TRUE(vci_->Start(kServer, server_->port(), kSn, kKey, options));
  }

  static Shadowlane* Object() { return CreateShadowlane(nullptr); }
  static int32_t Open(uint32_t key = kKey, const char* sn = kSn, const char* user = "tech") {
    return Object()->Open(kServer, sn, user, key);
  }

  // Server, remote VCI, Open, one CAN channel on pins 6 and 14.
  void OpenWithChannel(uint32_t* local, RelayServer::Options options = RelayServer::Options()) {
    StartServer(options);
    StartVci();
    ASSERT_EQ(Open(), REMOTE_STATUS_NOERROR);
    const uint32_t pins[] = {6, 14};
    ASSERT_TRUE(Object()->Connect(CAN, pins, 2, 500000, 0, local));
  }

  // The remote channel of the n-th remote connect.
  uint32_t RemoteChannel(size_t n = 0) {
    const auto connects = vci_->Requests(frame::CMD_CONNECT);
    if (connects.size() <= n) return 0;
    // The simulator numbers channels and filters from 5 up, in request order.
    uint32_t id = 5;
    for (const auto& r : vci_->Requests()) {
      const uint32_t command = At(r, frame::kOffCommand);
      if (command == frame::CMD_CONNECT) {
        if (n-- == 0) return id;
        ++id;
      } else if (command == frame::CMD_START_FILTER) {
        ++id;
      }
    }
    return 0;
  }

  void PeerPing(uint32_t latency) {
    vci_->Link().Send(korvain::relay::RELAY_MSG_PEER_PING,
                      reinterpret_cast<const uint8_t*>(U32Text(latency).data()), 4);
  }

  korvain::test::ScopedEnv env_;
  std::string library_;
  korvain::test::TempRoot root_;
  std::unique_ptr<RecordingPassThru> recorder_;
  std::unique_ptr<RelayServer> server_;
  std::unique_ptr<RelayedVci> vci_;
};

// ------------------------------------------------------------ the export

TEST(ShadowlaneExports, OnlyCreateShadowlaneIsDefined) {
  EXPECT_EQ(korvain::test::DefinedDynamicNames(BinPath("Shadowlane.so")),
            std::vector<std::string>{"CreateShadowlane"});
}

// The library's one object, as the main program gets it; before any Open
// its getters report a lost link with empty texts and no counts.
TEST(ShadowlaneExports, CreateShadowlaneTwiceGivesOneObject) {
  void* handle = ::dlopen(BinPath("Shadowlane.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  using Create = Shadowlane* (*)(void*);
  auto create = reinterpret_cast<Create>(::dlsym(handle, "CreateShadowlane"));
  ASSERT_NE(create, nullptr);
  int ignored = 0;
  Shadowlane* first = create(nullptr);
  Shadowlane* second = create(&ignored);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);

  int32_t status = 0;
  char address[32], user[64];
  std::memset(address, 'x', sizeof(address));
  std::memset(user, 'x', sizeof(user));
  first->GetConnectionStatus(&status, address, user);
  EXPECT_EQ(status, REMOTE_SOCKET_STATUS_CONN_ERR);
  EXPECT_STREQ(address, "");
  EXPECT_STREQ(user, "");
  EXPECT_EQ(first->GetClientSendLength(), 0u);
  EXPECT_EQ(first->GetClientReadLength(), 0u);
  first->Close();  // without an Open: nothing to do
  ::dlclose(handle);
}

// -------------------------------------------------------------- binding

TEST_F(ShadowlaneTest, BindingFailsCleanlyAndNamesTheMissingEntryPoint) {
  ASSERT_TRUE(korvain::platform::MakeDirs(
      korvain::platform::UserWindowsPath(korvain::passthru::trace::kTraceFolder)));
  env_.Setting("ShadowlanePassThruLibrary", BinPath("recording-passthru-noselect.so"));
  EXPECT_EQ(Open(), REMOTE_STATUS_LOAD_PASSTHRU_ERR);
  const std::string trace = TraceText();
  EXPECT_NE(
      trace.find("dlopen(\"" + BinPath("recording-passthru-noselect.so") + "\", RTLD_LAZY) OK\r\n"),
      std::string::npos)
      << trace;
  EXPECT_NE(trace.find(", PassThruSelect)\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Error Code = "), std::string::npos);
  // Nothing of the half-bound library was called.
  EXPECT_TRUE(recorder_->Calls().empty());

  env_.Setting("ShadowlanePassThruLibrary", BinPath("no-such-library.so"));
  EXPECT_EQ(Open(), REMOTE_STATUS_LOAD_PASSTHRU_ERR);
  EXPECT_NE(TraceText().find("ControlMgr::LoadAPI: " + BinPath("no-such-library.so") + " Failed."),
            std::string::npos);

  // A complete library binds once; a second LoadAPI does not load again.
  env_.Setting("ShadowlanePassThruLibrary", library_);
  korvain::shadowlane::ControlMgr control;
  EXPECT_EQ(control.LoadAPI(), 0);
  ASSERT_TRUE(control.bound());
  EXPECT_NE(control.Select, nullptr);
  EXPECT_EQ(control.LoadAPI(), 0);
  control.Unbind();
  EXPECT_FALSE(control.bound());
  EXPECT_EQ(control.RegistCallBack, nullptr);
}

// Beside the loading library, unless the setting names another file.
TEST_F(ShadowlaneTest, LibraryPathIsBesideTheLibraryOrTheSetting) {
  EXPECT_EQ(korvain::shadowlane::ControlMgr::LibraryPath(), library_);
  env_.ClearSetting("ShadowlanePassThruLibrary");
  const std::string path = korvain::shadowlane::ControlMgr::LibraryPath();
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "Korvain-W9_0500.so");
  EXPECT_EQ(path[0], '/');
}

// ---------------------------------------------------------- open, login

TEST_F(ShadowlaneTest, OpenLogsInWithTheMarkerAndOpensBothVcis) {
  StartServer();
  StartVci();
  ASSERT_EQ(Open(), REMOTE_STATUS_NOERROR);
  EXPECT_EQ(server_->Logins().back(),
            "ctrl,SN=SHADOW0123456789,UserName=tech,key=246810,Shadowlane=1");
  const auto calls = recorder_->Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "PassThruOpen IP=169.254.100.1");
  EXPECT_EQ(calls[1], "RegistCallBack set");
  // The remote device link: type 17, the seed, then nothing until a request.
  EXPECT_EQ(vci_->Seen(korvain::relay::RELAY_MSG_TCP_OPEN), 1u);

  int32_t status = -9;
  char address[32] = {}, user[64] = {};
  Object()->GetConnectionStatus(&status, address, user);
  EXPECT_EQ(status, REMOTE_STATUS_NOERROR);
  EXPECT_STREQ(user, "shop");
  EXPECT_STREQ(address, "127.0.0.1");  // where the workshop side came from
  EXPECT_GT(Object()->GetClientSendLength(), 0u);
  EXPECT_GT(Object()->GetClientReadLength(), 0u);

  Object()->Close();
  EXPECT_TRUE(Contains(recorder_->Calls(), "PassThruClose 1"));
  ASSERT_TRUE(
      PollUntil([&] { return vci_->Seen(korvain::relay::RELAY_MSG_TCP_CLOSE) == 1; }, 3000));
  EXPECT_EQ(vci_->Requests(frame::CMD_CLOSE).size(), 1u);
  Object()->GetConnectionStatus(&status, address, user);
  EXPECT_EQ(status, REMOTE_SOCKET_STATUS_CONN_ERR);
}

// Each refusal ends Open with its status and leaves the local VCI closed.
TEST_F(ShadowlaneTest, RefusalsGiveTheirStatusesAndCloseTheLocalVci) {
  struct Case {
    const char* name;
    int refuse;      // relay-server answers every login with this code
    bool seed;       // relay-server sends its seed
    bool listening;  // a relay server is there at all
    const char* server;
    uint32_t key;
    const char* sn;
    int32_t expected;
  };
  const Case cases[] = {
      {"wrong key", -1, true, true, kServer, 111, kSn, REMOTE_SOCKET_STATUS_ERR_KEY},
      {"unknown VCI", -1, true, true, kServer, kKey, "NOSUCHVCI0000000",
       REMOTE_SOCKET_STATUS_NO_FIND},
      {"other code", 9, true, true, kServer, kKey, kSn, REMOTE_SOCKET_STATUS_DISCONN},
      {"no seed", -1, false, true, kServer, kKey, kSn, REMOTE_SOCKET_STATUS_CONN_OK},
      {"nothing listens", -1, true, false, kServer, kKey, kSn, REMOTE_SOCKET_STATUS_CONN_ERR},
      {"not an address", -1, true, true, "relay.example", kKey, kSn, REMOTE_SOCKET_STATUS_CONN_ERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayServer::Options options;
    options.refuseCode = c.refuse;
    options.sendSeed = c.seed;
    StartServer(options);
    if (c.seed) StartVci();
    const uint16_t port = server_->port();
    if (!c.listening) {
      vci_.reset();
      server_.reset();
    }
    env_.Setting("RelayServerPort", std::to_string(port));
    recorder_->Clear();
    EXPECT_EQ(Object()->Open(c.server, c.sn, "tech", c.key), c.expected);
    EXPECT_EQ(recorder_->Calls("PassThruClose"), std::vector<std::string>{"PassThruClose 1"});
    Object()->Close();
    vci_.reset();
    server_.reset();
  }
}

// A login text longer than its 128-byte frame allows is refused before
// anything is sent.
TEST_F(ShadowlaneTest, OverlongLoginIsRefusedBeforeConnecting) {
  StartServer();
  const std::string user(120, 'u');
  EXPECT_EQ(Open(kKey, kSn, user.c_str()), REMOTE_SOCKET_STATUS_CONN_ERR);
  EXPECT_TRUE(server_->Logins().empty());
}

// The remote VCI never sends its seed: Open fails (it used to report
// success) after closing the local VCI, the remote link and the relay link.
TEST_F(ShadowlaneTest, OpenFailsWhenTheRemoteVciDoesNotOpen) {
  StartServer();
  RelayedVci::Options options;
  options.sendSeed = false;
  StartVci(options);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Open(), REMOTE_SOCKET_STATUS_CONN_ERR);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(Contains(recorder_->Calls(), "PassThruClose 1"));
  EXPECT_TRUE(
      PollUntil([&] { return vci_->Seen(korvain::relay::RELAY_MSG_TCP_CLOSE) == 1; }, 3000));
  int32_t status = 0;
  Object()->GetConnectionStatus(&status, nullptr, nullptr);
  EXPECT_EQ(status, REMOTE_SOCKET_STATUS_CONN_ERR);
  uint32_t channel = 0;
  const uint32_t pins[] = {6, 14};
  EXPECT_FALSE(Object()->Connect(CAN, pins, 2, 500000, 0, &channel));
}

TEST_F(ShadowlaneTest, TraceOfAnUnreachableServerHasTheLinkLinesAndNoOpen) {
  ASSERT_TRUE(korvain::platform::MakeDirs(
      korvain::platform::UserWindowsPath(korvain::passthru::trace::kTraceFolder)));
  env_.Setting("RelayServerPort", "9");  // nothing listens there
  EXPECT_EQ(Open(), REMOTE_SOCKET_STATUS_CONN_ERR);
  const std::string trace = TraceText();
  EXPECT_EQ(trace.rfind("Executable Path: ", 0), 0u) << trace;
  EXPECT_NE(trace.find("ClientMgr::TcpConnect, connect server, ip=127.0.14.1, "
                       "sn=SHADOW0123456789, username=tech\r\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("ClientMgr::TcpConnect, status=REMOTE_SOCKET_STATUS_CONN_ERR\r\n"),
            std::string::npos)
      << trace;
  EXPECT_EQ(trace.find("->Open"), std::string::npos);
  EXPECT_EQ(trace.find(std::to_string(kKey)), std::string::npos);  // the code is never written
}

// The pass-through library and Shadowlane each link a copy of the call
// trace of their own: loaded into one process, each writes its own file.
TEST_F(ShadowlaneTest, TheLibraryAndShadowlaneEachWriteTheirOwnTrace) {
  ASSERT_TRUE(korvain::platform::MakeDirs(
      korvain::platform::UserWindowsPath(korvain::passthru::trace::kTraceFolder)));
  env_.Setting("ShadowlanePassThruLibrary", BinPath("Korvain-W9_0500.so"));
  env_.Setting("ShadowlaneLocalVci", "127.0.14.9");  // nothing listens: the local open fails
  env_.Setting("RelayServerPort", "9");              // nor here
  EXPECT_EQ(Open(), REMOTE_SOCKET_STATUS_CONN_ERR);
  Object()->Close();
  env_.ClearSetting("ShadowlaneLocalVci");

  const std::string own = TraceText();
  EXPECT_NE(own.find("ClientMgr::TcpConnect, status="), std::string::npos) << own;
  EXPECT_EQ(own.find("->Open"), std::string::npos) << own;
  const std::string library =
      TraceText(std::string(korvain::passthru::trace::kTraceFilePrefix) + "_");
  EXPECT_NE(library.find("->Open"), std::string::npos) << library;
  EXPECT_EQ(library.find("ClientMgr"), std::string::npos) << library;
}

// ------------------------------------------------------------- channels

TEST_F(ShadowlaneTest, ConnectOpensMapsAndFiltersBothChannels) {
  uint32_t local = 0;
  OpenWithChannel(&local);
  EXPECT_EQ(local, 100u);
  const uint32_t remote = RemoteChannel();
  auto calls = recorder_->Calls();
  EXPECT_TRUE(Contains(calls,
                       "PassThruConnect dev=1 protocol=0x5 flags=0x800900 baud=500000 connector=1 "
                       "pins=6,14 -> 100"));
  EXPECT_EQ(
      recorder_->Calls("PassThruStartMsgFilter"),
      (std::vector<std::string>{
          "PassThruStartMsgFilter ch=100 type=1 mask=5/0/4:00000000 pattern=5/0/4:00000001 -> 101",
          "PassThruStartMsgFilter ch=100 type=1 mask=5/100/4:00000000 pattern=5/100/4:00000002 -> "
          "102"}));

  const auto connects = vci_->Requests(frame::CMD_CONNECT);
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(At(connects[0], 16), static_cast<uint32_t>(CAN));
  EXPECT_EQ(At(connects[0], 20), 0x800900u);
  EXPECT_EQ(At(connects[0], 24), 500000u);
  EXPECT_EQ(At(connects[0], 28), 2u);
  EXPECT_EQ(At(connects[0], 32), 6u);
  EXPECT_EQ(At(connects[0], 36), 14u);
  EXPECT_EQ(connects[0].size(), 40u);
  const auto filters = vci_->Requests(frame::CMD_START_FILTER);
  ASSERT_EQ(filters.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const auto& f = filters[i];
    EXPECT_EQ(At(f, 16), remote);
    EXPECT_EQ(At(f, 20), static_cast<uint32_t>(PASS_FILTER));
    // mask: protocol, 4 data bytes, TxFlags 0 / 0x100
    EXPECT_EQ(At(f, 24), static_cast<uint32_t>(CAN));
    EXPECT_EQ(At(f, 24 + 12), i == 0 ? 0u : 0x100u);
    EXPECT_EQ(At(f, 24 + 20), 4u);
    EXPECT_EQ(At(f, 24 + 28), 0u);
    // pattern after the mask
    EXPECT_EQ(At(f, 56 + 12), i == 0 ? 0u : 0x100u);
    EXPECT_EQ(f[56 + 28 + 3], i + 1);
  }

  // A CAN FD channel: FD_CAN on both sides and the data-phase rate.
  uint32_t fd = 0;
  const uint32_t fdPins[] = {3, 11};
  ASSERT_TRUE(Object()->Connect(CAN, fdPins, 2, 500000, 2000000, &fd));
  calls = recorder_->Calls();
  EXPECT_TRUE(Contains(calls,
                       "PassThruConnect dev=1 protocol=0x8011 flags=0x800900 baud=500000 "
                       "connector=1 pins=3,11 -> " +
                           std::to_string(fd)));
  EXPECT_TRUE(
      Contains(calls, "PassThruIoctl ch=" + std::to_string(fd) + " id=2 0x805C=2000000 out=null"));
  const auto fdConnect = vci_->Requests(frame::CMD_CONNECT).at(1);
  EXPECT_EQ(At(fdConnect, 16), static_cast<uint32_t>(FD_CAN));
  const auto ioctls = vci_->Requests(frame::CMD_IOCTL);
  ASSERT_EQ(ioctls.size(), 1u);
  EXPECT_EQ(At(ioctls[0], 16), RemoteChannel(1));
  EXPECT_EQ(At(ioctls[0], 20), static_cast<uint32_t>(SET_CONFIG));
  EXPECT_EQ(At(ioctls[0], 24), 1u);
  EXPECT_EQ(At(ioctls[0], 28), static_cast<uint32_t>(FD_CAN_DATA_PHASE_RATE));
  EXPECT_EQ(At(ioctls[0], 32), 2000000u);

  // Disconnect closes both; Close the rest; the remote VCI is left with no channel.
  EXPECT_EQ(Object()->Disconnect(local), 0u);
  EXPECT_EQ(At(vci_->Requests(frame::CMD_DISCONNECT).at(0), 16), remote);
  Object()->Close();
  EXPECT_TRUE(Contains(recorder_->Calls(), "PassThruDisconnect " + std::to_string(fd)));
  EXPECT_EQ(vci_->Requests(frame::CMD_DISCONNECT).size(), 2u);
  EXPECT_TRUE(vci_->Services().Channels().empty());
}

// A failed remote channel closes the local one again.
TEST_F(ShadowlaneTest, FailedRemoteChannelClosesTheLocalOne) {
  StartServer();
  StartVci();
  ASSERT_EQ(Open(), REMOTE_STATUS_NOERROR);
  vci_->Services().ScriptReply(frame::CMD_CONNECT, ERR_PIN_IN_USE, {});
  uint32_t channel = 0;
  const uint32_t pins[] = {6, 14};
  EXPECT_FALSE(Object()->Connect(CAN, pins, 2, 500000, 0, &channel));
  EXPECT_TRUE(Contains(recorder_->Calls(), "PassThruDisconnect 100"));
  EXPECT_TRUE(recorder_->Calls("PassThruStartMsgFilter").empty());
}

// A reply to queued messages (which nobody waits for) arriving just before
// a connect's reply is never taken for the connect's result.
TEST_F(ShadowlaneTest, ReplyIsTakenOnlyByTheRequestOfItsCommand) {
  StartServer();
  RelayedVci::Options options;
  options.holdQueueReplies = true;
  StartVci(options);
  ASSERT_EQ(Open(), REMOTE_STATUS_NOERROR);
  uint32_t first = 0;
  const uint32_t pins[] = {6, 14};
  ASSERT_TRUE(Object()->Connect(CAN, pins, 2, 500000, 0, &first));
  Object()->EnableForward(0);
  vci_->Services().ScriptReply(frame::CMD_QUEUE_MSGS, ERR_FAILED, {0x77, 0, 0, 0});
  ASSERT_TRUE(recorder_->Fire(first, 3, 8));
  ASSERT_TRUE(PollUntil([&] { return vci_->Requests(frame::CMD_QUEUE_MSGS).size() == 1; }, 3000));

  uint32_t second = 0;
  const uint32_t otherPins[] = {3, 11};
  EXPECT_TRUE(Object()->Connect(CAN, otherPins, 2, 250000, 0, &second));
  EXPECT_EQ(Object()->Disconnect(second), 0u);
  // The remote channel of the connect's own reply, not the queue reply's 0x77.
  EXPECT_EQ(At(vci_->Requests(frame::CMD_DISCONNECT).at(0), 16), RemoteChannel(1));
}

// ----------------------------------------------------------- forwarding

TEST_F(ShadowlaneTest, LocalMessagesGoOnlyToTheMappedRemoteChannel) {
  uint32_t local = 0;
  OpenWithChannel(&local);
  // Before forwarding is on nothing is sent.
  ASSERT_TRUE(recorder_->Fire(local, 2, 8));
  Object()->EnableForward(0);
  ASSERT_TRUE(recorder_->Fire(local + 50, 3, 8));  // not mapped
  ASSERT_TRUE(recorder_->Fire(local, 5, 8));
  ASSERT_TRUE(PollUntil([&] { return !vci_->Requests(frame::CMD_QUEUE_MSGS).empty(); }, 3000));
  ASSERT_TRUE(PollUntil([&] { return vci_->Requests(frame::CMD_QUEUE_MSGS).size() >= 1; }, 100));
  const auto queued = vci_->Requests(frame::CMD_QUEUE_MSGS);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(At(queued[0], 16), RemoteChannel());
  EXPECT_EQ(At(queued[0], 20), 5u);
  EXPECT_EQ(queued[0].size(), 24u + 5 * (28 + 8));
  EXPECT_EQ(queued[0][24 + 28 + 1], 1u);  // message 0, byte 1
}

// Remote messages reach the local channel in batches of at most 100.
TEST_F(ShadowlaneTest, RemoteMessagesAreReadInBatches) {
  uint32_t local = 0;
  OpenWithChannel(&local);
  Object()->EnableForward(0);
  vci_->Inject(RemoteChannel(), 250, 8);
  ASSERT_TRUE(PollUntil([&] { return recorder_->Calls("PassThruQueueMsgs").size() == 3; }, 3000));
  const std::string ch = "PassThruQueueMsgs ch=" + std::to_string(local);
  EXPECT_EQ(recorder_->Calls("PassThruQueueMsgs"),
            (std::vector<std::string>{ch + " n=100 first=5/0/8:0001020304050607",
                                      ch + " n=100 first=5/0/8:6465666768696A6B",
                                      ch + " n=50 first=5/0/8:C8C9CACBCCCDCECF"}));
}

// A remote message longer than the delivery buffers is dropped, never cut
// or written past them; the messages around it go through.
TEST_F(ShadowlaneTest, OversizedRemoteMessageIsDroppedNotCopiedPastItsBuffer) {
  uint32_t local = 0;
  OpenWithChannel(&local);
  Object()->EnableForward(0);
  vci_->Inject(RemoteChannel(), 1, 2000);
  vci_->Inject(RemoteChannel(), 1, 8);
  ASSERT_TRUE(PollUntil([&] { return !recorder_->Calls("PassThruQueueMsgs").empty(); }, 3000));
  EXPECT_EQ(recorder_->Calls("PassThruQueueMsgs"),
            std::vector<std::string>{"PassThruQueueMsgs ch=" + std::to_string(local) +
                                     " n=1 first=5/0/8:0001020304050607"});
}

// ------------------------------------------------------ ping, ignition

TEST_F(ShadowlaneTest, PingsAskForThePinVoltageAndTheIgnitionFollows) {
  // Each wait ends at its sign; the bound only leaves room for a loaded machine.
  constexpr int kSignMs = 20000;
  uint32_t local = 0;
  RelayServer::Options slowEcho;
  slowEcho.echoDelayMs = 300;  // the own round trip is taken from the echo
  OpenWithChannel(&local, slowEcho);
  // Without an ignition pin a peer ping is answered, with no pin question.
  Object()->EnableForward(0);
  PeerPing(41);
  uint32_t own = 99999, peer = 0;
  ASSERT_TRUE(PollUntil(
      [&] {
        Object()->GetPing(&own, &peer);
        return peer == 41;
      },
      kSignMs));
  ASSERT_TRUE(PollUntil([&] { return server_->counters().echoed >= 1; }, kSignMs));
  EXPECT_TRUE(vci_->Requests(frame::CMD_READ_PIN_VOLTAGE).empty());

  Object()->EnableForward(8);
  auto ignitionConnects = [&] {
    return recorder_
        ->Calls("PassThruConnect dev=1 protocol=0x4 flags=0x0 baud=10416 connector=1 pins=8")
        .size();
  };
  struct Step {
    uint32_t millivolts;
    size_t connects;     // ISO 14230 channels opened on pin 8 so far
    size_t pinReleases;  // CAN channels on pins 1 and 9 so far
  };
  const Step steps[] = {{1000, 0, 0}, {1001, 1, 0}, {1500, 1, 0}, {999, 1, 1}};
  size_t asked = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.millivolts);
    vci_->Services().SetPinVoltage(8, step.millivolts);
    PeerPing(42);
    ++asked;
    ASSERT_TRUE(PollUntil(
        [&] { return vci_->Requests(frame::CMD_READ_PIN_VOLTAGE).size() == asked; }, kSignMs));
    EXPECT_EQ(At(vci_->Requests(frame::CMD_READ_PIN_VOLTAGE).back(), 16), 8u);
    // The answer to this question is taken before the next one: once the
    // expected switch has shown, the earlier steps showed nothing more.
    PollUntil([&] { return ignitionConnects() == step.connects; }, kSignMs);
    EXPECT_EQ(ignitionConnects(), step.connects);
  }
  ASSERT_TRUE(PollUntil(
      [&] {
        return recorder_
                   ->Calls(
                       "PassThruConnect dev=1 protocol=0x5 flags=0x800900 baud=500000 connector=1 "
                       "pins=1,9")
                   .size() == 1;
      },
      kSignMs));
  const auto calls = recorder_->Calls();
  // Off: the ignition channel goes, then the CAN channel on 1 and 9 opens and closes.
  const auto ignitionLine = std::find_if(calls.begin(), calls.end(), [](const std::string& l) {
    return l.rfind("PassThruConnect dev=1 protocol=0x4", 0) == 0;
  });
  ASSERT_NE(ignitionLine, calls.end());
  const std::string ignitionChannel = ignitionLine->substr(ignitionLine->rfind(' ') + 1);
  EXPECT_TRUE(Contains(calls, "PassThruDisconnect " + ignitionChannel));
  // The echoes come 300 ms late.
  PollUntil(
      [&] {
        Object()->GetPing(&own, &peer);
        return own != 0;
      },
      kSignMs);
  EXPECT_EQ(peer, 42u);
  EXPECT_GE(own, 300u);
  EXPECT_LT(own, 300u + kSignMs) << "a round trip, not a time of day";
}

// A CAN bus faster than the uplink: while the relay link is behind, the
// oldest local messages are dropped and counted; the session stays, and a
// request after the flood still gets its reply.
TEST_F(ShadowlaneTest, CanFloodFasterThanTheUplinkDropsTheOldestAndKeepsTheSession) {
  uint32_t local = 0;
  OpenWithChannel(&local);
  Object()->EnableForward(0);
  auto* impl = static_cast<korvain::shadowlane::ShadowlaneImpl*>(Object());
  vci_->Link().PauseReading(true);
  for (int i = 0; i < 40000 && impl->DroppedLocalMessages() == 0; ++i) {
    ASSERT_TRUE(recorder_->Fire(local, 100, 8));
  }
  EXPECT_GT(impl->DroppedLocalMessages(), 0u);
  vci_->Link().PauseReading(false);
  int32_t status = 99;
  char address[32], user[64];
  Object()->GetConnectionStatus(&status, address, user);
  EXPECT_EQ(status, REMOTE_STATUS_NOERROR);
  // The backlog is answered first; the request waits its turn, not lost.
  env_.Setting("ShadowlaneReplyTimeoutMs", "60000");
  EXPECT_EQ(Object()->Disconnect(local), static_cast<uint32_t>(STATUS_NOERROR));
  EXPECT_EQ(vci_->Requests(frame::CMD_DISCONNECT).size(), 1u);
}

// Shadowlane unloaded while the local VCI is open: before it goes, the
// callback is taken back and the local device closed, so the pass-through
// library's receive thread can never call into unloaded code.
TEST_F(ShadowlaneTest, UnloadWithTheLocalVciOpenTakesTheCallbackBack) {
  StartServer();
  StartVci();
  void* handle = ::dlopen(BinPath("Shadowlane.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  auto create = reinterpret_cast<Shadowlane* (*)(void*)>(::dlsym(handle, "CreateShadowlane"));
  ASSERT_NE(create, nullptr);
  ASSERT_EQ(create(nullptr)->Open(kServer, kSn, "tech", kKey), REMOTE_STATUS_NOERROR);
  recorder_->Clear();
  ::dlclose(handle);
  const auto calls = recorder_->Calls();
  EXPECT_TRUE(Contains(calls, "RegistCallBack none"));
  EXPECT_TRUE(Contains(calls, "PassThruClose 1"));
  EXPECT_FALSE(recorder_->Fire(1, 1, 8));  // no callback left to call
}

// --------------------------------------------------------------- locks

// With the probe on, every call into the pass-through library first fires a
// callback from another thread: none may find Shadowlane's lock taken.
TEST_F(ShadowlaneTest, NoCallIntoThePassThruLibraryHoldsShadowlanesLocks) {
  StartServer();
  StartVci();
  recorder_->SetProbe(true);
  ASSERT_EQ(Open(), REMOTE_STATUS_NOERROR);
  uint32_t local = 0;
  const uint32_t pins[] = {6, 14};
  ASSERT_TRUE(Object()->Connect(CAN, pins, 2, 500000, 0, &local));
  Object()->EnableForward(8);
  vci_->Services().SetPinVoltage(8, 12000);
  PeerPing(1);
  ASSERT_TRUE(PollUntil(
      [&] { return !recorder_->Calls("PassThruConnect dev=1 protocol=0x4").empty(); }, 5000));
  vci_->Inject(RemoteChannel(), 20, 8);
  ASSERT_TRUE(PollUntil([&] { return !recorder_->Calls("PassThruQueueMsgs").empty(); }, 5000));
  ASSERT_TRUE(recorder_->Fire(local, 5, 8));
  EXPECT_EQ(Object()->Disconnect(local), 0u);
  Object()->Close();
  EXPECT_TRUE(recorder_->Calls("blocked").empty());
  EXPECT_TRUE(Contains(recorder_->Calls(), "PassThruClose 1"));
}

// ---------------------------------------------------------------- bounds

// A reply that never comes ends its request after the reply wait; the link
// to the remote VCI then counts as broken, so later requests fail at once
// instead of taking a late reply for theirs.
TEST_F(ShadowlaneTest, EveryWaitForTheRemoteVciIsBounded) {
  StartServer();
  RelayedVci::Options options;
  options.silentCommand = frame::CMD_CONNECT;
  StartVci(options);
  ASSERT_EQ(Open(), REMOTE_STATUS_NOERROR);
  uint32_t channel = 0;
  const uint32_t pins[] = {6, 14};
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Object()->Connect(CAN, pins, 2, 500000, 0, &channel));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_TRUE(Contains(recorder_->Calls(), "PassThruDisconnect 100"));
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Object()->Connect(CAN, pins, 2, 500000, 0, &channel));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  start = std::chrono::steady_clock::now();
  Object()->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// The workshop side's user name is copied into its 64-byte buffer, never
// past it.
TEST_F(ShadowlaneTest, PeerTextsAreCopiedWithinTheirBuffers) {
  StartServer();
  RelayedVci::Options options;
  options.user = std::string(63, 'w');
  StartVci(options);
  ASSERT_EQ(Open(), REMOTE_STATUS_NOERROR);
  char address[48], user[80];
  std::memset(address, 0x7E, sizeof(address));
  std::memset(user, 0x7E, sizeof(user));
  int32_t status = 0;
  Object()->GetConnectionStatus(&status, address, user);
  EXPECT_EQ(status, REMOTE_STATUS_NOERROR);
  EXPECT_EQ(std::string(user), std::string(63, 'w'));
  for (size_t i = 64; i < sizeof(user); ++i) EXPECT_EQ(user[i], 0x7E);
  for (size_t i = 32; i < sizeof(address); ++i) EXPECT_EQ(address[i], 0x7E);
}

}  // namespace
