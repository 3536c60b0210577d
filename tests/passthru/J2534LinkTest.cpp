// The device link: open by name and by the description area, close, link
// loss and reopen, the simulator's fault modes, bounded waits and replies.
#include <dlfcn.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "J2534Fixture.h"
#include "platform/NamedMutex.h"

using namespace korvain;
using namespace korvain::test;

TEST(J2534Exports, EveryNameBindsAndNoReadOrWrite) {
  auto& lib = Lib();
  ASSERT_NE(lib.Handle(), nullptr);  // Load() binds all 22 names or fails
  EXPECT_EQ(::dlsym(lib.Handle(), "PassThruReadMsgs"), nullptr);
  EXPECT_EQ(::dlsym(lib.Handle(), "PassThruWriteMsgs"), nullptr);
  // Internal code stays hidden: the dynamic symbol table defines exactly
  // the 22 names.
  EXPECT_EQ(::dlsym(lib.Handle(), "_ZN7korvain8passthru3ApiEv"), nullptr);
  const std::string cmd =
      "nm -D --defined-only '" + BinPath("Korvain-W9_0500.so") + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    const size_t sp = l.find_last_of(' ');
    std::string name = l.substr(sp + 1);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    const char type = sp >= 1 ? l[sp - 1] : '?';
    if (type == 'T')
      names.push_back(name);
    else if (type != 'A')
      ADD_FAILURE() << "unexpected exported symbol: " << l;
  }
  ::pclose(p);
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {"PassThruBatchCreate15765",
                                             "PassThruBatchFree15765",
                                             "PassThruClose",
                                             "PassThruConnect",
                                             "PassThruDisconnect",
                                             "PassThruGetLastError",
                                             "PassThruGetNextDevice",
                                             "PassThruIoctl",
                                             "PassThruLogicalConnect",
                                             "PassThruLogicalDisconnect",
                                             "PassThruOpen",
                                             "PassThruQueueMsgs",
                                             "PassThruReadVersion",
                                             "PassThruScanForDevices",
                                             "PassThruScoketIsOpen",
                                             "PassThruSelect",
                                             "PassThruSetProgrammingVoltage",
                                             "PassThruStartMsgFilter",
                                             "PassThruStartPeriodicMsg",
                                             "PassThruStopMsgFilter",
                                             "PassThruStopPeriodicMsg",
                                             "RegistCallBack"};
  EXPECT_EQ(names, expected);
}

TEST_F(J2534Test, OpenByNameReadsVersionAndCloses) {
  StartSim();
  // A description area naming another VCI does not matter with "IP=".
  WriteDescription("vciIP = 127.0.0.9\r\n");
  OpenOk();
  EXPECT_TRUE(Lib().ScoketIsOpen());
  EXPECT_TRUE(platform::NamedMutex::HeldByAnyone("Global\\korvainW9VciLock"));
  char fw[80], dll[80], api[80];
  ASSERT_EQ(Lib().ReadVersion(1, fw, dll, api), STATUS_NOERROR);
  EXPECT_STREQ(fw, "VCI-SIM 1.0.0");
  EXPECT_STREQ(api, "05.00");
  EXPECT_NE(std::string(dll), "");
  auto reqs = sim->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].command, frame::CMD_READ_VERSION);
  EXPECT_EQ(reqs[0].msgId, 0u);
  EXPECT_EQ(reqs[0].frame.size(), 16u);

  EXPECT_EQ(Lib().Close(1), STATUS_NOERROR);
  EXPECT_FALSE(Lib().ScoketIsOpen());
  EXPECT_FALSE(platform::NamedMutex::HeldByAnyone("Global\\korvainW9VciLock"));
  ASSERT_TRUE(sim->WaitForRequest(frame::CMD_CLOSE, 5000));
  auto close = Logged(frame::CMD_CLOSE);
  EXPECT_EQ(close[0].msgId, 1u);
  EXPECT_EQ(close[0].frame.size(), 16u);
  // Requests after close: not connected, nothing sent.
  EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Lib().Close(1), STATUS_NOERROR);
}

TEST_F(J2534Test, OpenTakesTheDescriptionAreaAddress) {
  StartSim();
  struct Case {
    std::string area;
    const char* name;
    uint32_t expect;
  };
  const Case cases[] = {
      {"SN = X\r\nvciIP = " + address + "\r\nFirmwareVersion = 1\r\n", nullptr, STATUS_NOERROR},
      {"SN = X\r\nvciIP=" + address + "\r\n", "no address here", STATUS_NOERROR},
      {"SN = X\r\ntestIP = 1.2.3.4\r\n", nullptr, ERR_DEVICE_NOT_CONNECTED},
      {"vciIP = 255.255.255.255\r\n", nullptr, ERR_DEVICE_NOT_CONNECTED},
      {"vciIP = not-an-address\r\n", nullptr, ERR_DEVICE_NOT_CONNECTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.area);
    WriteDescription(c.area);
    uint32_t count = 7;
    ASSERT_EQ(Lib().ScanForDevices(&count), STATUS_NOERROR);
    EXPECT_EQ(count, c.expect == STATUS_NOERROR ? 1u : 0u);
    uint32_t id = 0;
    EXPECT_EQ(Lib().Open(c.name, &id), c.expect);
    EXPECT_EQ(Lib().Close(1), STATUS_NOERROR);
  }
}

TEST_F(J2534Test, OpenNameMustBeExactlyAnAddress) {
  StartSim();
  uint32_t id = 0;
  for (std::string bad : {OpenName() + ":38881", OpenName() + " ", std::string("IP="),
                          std::string("IP=0.0.0.0"), std::string("IP=255.255.255.255")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Lib().Open(bad.c_str(), &id), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(Lib().ScoketIsOpen());
  }
  // Nothing listens at this address: connect fails, nothing stays open.
  EXPECT_EQ(Lib().Open("IP=127.0.1.255", &id), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(platform::NamedMutex::HeldByAnyone("Global\\korvainW9VciLock"));
}

TEST_F(J2534Test, SecondOpenAndWrongCloseLeaveTheDeviceOpen) {
  StartSim();
  EXPECT_EQ(Lib().Close(1), STATUS_NOERROR);  // nothing open
  OpenOk();
  uint32_t id = 0;
  EXPECT_EQ(Lib().Open(OpenName().c_str(), &id), ERR_DEVICE_IN_USE);
  EXPECT_EQ(Lib().Close(2), ERR_INVALID_DEVICE_ID);
  EXPECT_TRUE(Lib().ScoketIsOpen());
  char fw[80], dll[80], api[80];
  EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), STATUS_NOERROR);
  EXPECT_EQ(sim->AcceptedCount(), 1u);
}

TEST_F(J2534Test, ConcurrentOpensYieldOneDevice) {
  StartSim();
  std::atomic<int> ok{0}, inUse{0}, other{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      uint32_t id = 0;
      const uint32_t r = Lib().Open(OpenName().c_str(), &id);
      (r == STATUS_NOERROR ? ok : r == ERR_DEVICE_IN_USE ? inUse : other)++;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(inUse, 7);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(sim->AcceptedCount(), 1u);
}

TEST_F(J2534Test, LinkLossIsSeenAndReopenWorks) {
  std::signal(SIGPIPE, SIG_DFL);  // a send on the dead link must not kill us
  StartSim();
  OpenOk();
  sim->DropConnections();
  EXPECT_TRUE(PollUntil([] { return !Lib().ScoketIsOpen(); }));
  char fw[80], dll[80], api[80];
  EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), ERR_DEVICE_NOT_CONNECTED);
  uint32_t ch = 0;
  RESOURCE_STRUCT res{1, 0, nullptr};
  EXPECT_EQ(Lib().Connect(1, CAN, 0, 500000, res, &ch), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Lib().Close(1), STATUS_NOERROR);  // failed state: closes at once
  OpenOk();
  EXPECT_TRUE(Lib().ScoketIsOpen());
  EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), STATUS_NOERROR);
  EXPECT_EQ(sim->AcceptedCount(), 2u);
}

TEST_F(J2534Test, RequestToAResetPeerRaisesNoSigpipe) {
  std::signal(SIGPIPE, SIG_DFL);  // SIGPIPE would end this test process
  StartSim();
  OpenOk();
  const uint32_t ch = ConnectCan();
  std::atomic<uint32_t> result{99};
  CallbackHook() = [&](uint32_t, PASSTHRU_MSG*, uint32_t) {
    if (result != 99) return;
    // The receive thread is in here with the device lock, so nothing reads
    // the socket while the VCI sends its FIN and then resets the link: the
    // request below is written to a reset peer (EPIPE on the send).
    sim->ResetConnections();
    EXPECT_TRUE(PollUntil([&] { return sim->ClosedCount() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the reset land
    char fw[80], dll[80], api[80];
    result = Lib().ReadVersion(1, fw, dll, api);
  };
  Lib().RegistCallBack(&RecordingCallback);
  ASSERT_TRUE(sim->Inject({RxRecord{ch, CAN, 1, 0, 0, {1, 2, 3}}}));
  ASSERT_TRUE(PollUntil([&] { return result != 99; }));
  EXPECT_EQ(result, ERR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(PollUntil([] { return !Lib().ScoketIsOpen(); }));
  EXPECT_EQ(Logged(frame::CMD_READ_VERSION).size(), 0u);
}

TEST_F(J2534Test, SimulatorFaultModes) {
  ::setenv("KORVAIN_SETTING_PASSTHRUREPLYTIMEOUTMS", "1000", 1);
  ::setenv("KORVAIN_SETTING_PASSTHRUSEEDTIMEOUTMS", "1500", 1);
  struct Case {
    Fault fault;
    uint32_t open, version;
    bool linkAfter;
  };
  const Case cases[] = {
      {Fault::NoSeed, ERR_DEVICE_NOT_CONNECTED, ERR_DEVICE_NOT_CONNECTED, false},
      {Fault::ZeroSeed, STATUS_NOERROR, STATUS_NOERROR, true},
      {Fault::SplitSeed, STATUS_NOERROR, STATUS_NOERROR, true},
      {Fault::CorruptCheck, STATUS_NOERROR, ERR_DEVICE_NOT_CONNECTED, false},
      // No reply in time breaks the link.
      {Fault::Silence, STATUS_NOERROR, ERR_DEVICE_NOT_CONNECTED, false},
      {Fault::Close, STATUS_NOERROR, ERR_DEVICE_NOT_CONNECTED, false},
      {Fault::SplitReply, STATUS_NOERROR, STATUS_NOERROR, true},
      {Fault::RxWithReply, STATUS_NOERROR, STATUS_NOERROR, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vcisim::FaultName(c.fault));
    StartSim(c.fault);
    EXPECT_EQ(Open(), c.open);
    char fw[80] = "", dll[80], api[80];
    EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), c.version);
    if (c.version == STATUS_NOERROR) {
      EXPECT_STREQ(fw, "VCI-SIM 1.0.0");
    }
    if (c.linkAfter) {
      EXPECT_TRUE(Lib().ScoketIsOpen());
    } else {
      EXPECT_TRUE(PollUntil([] { return !Lib().ScoketIsOpen(); }));
    }
    EXPECT_EQ(Lib().Close(1), STATUS_NOERROR);
    sim->Stop();
  }
}

TEST_F(J2534Test, FrameLengthOutsideBoundsBreaksTheLink) {
  for (uint32_t length : {8u, 15u, 0x7FFFFFFFu, 1024u * 1024u + 1u}) {
    SCOPED_TRACE(length);
    StartSim();
    OpenOk();
    std::vector<uint8_t> head(16, 0);
    wire::WriteLE32(head.data(), length);
    ASSERT_TRUE(sim->SendRaw(head));
    EXPECT_TRUE(PollUntil([] { return !Lib().ScoketIsOpen(); }));
    char fw[80], dll[80], api[80];
    EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Lib().Close(1), STATUS_NOERROR);
    sim->Stop();
  }
}

// A reply that misses the reply time-out breaks the link, so it can never be
// taken for a later request, whatever traffic flows meanwhile.
TEST_F(J2534Test, MissedReplyBreaksTheLinkAndAnswersNoLaterCall) {
  ::setenv("KORVAIN_SETTING_PASSTHRUREPLYTIMEOUTMS", "300", 1);
  enum class Late { Never, WhileOpen, AfterClose };
  struct Case {
    const char* name;
    Late late;
  };
  const Case cases[] = {
      {"ignored request", Late::Never},
      {"very late reply", Late::WhileOpen},
      {"reply after close", Late::AfterClose},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartSim();
    Lib().RegistCallBack(&RecordingCallback);
    Inbox().Clear();
    OpenOk();
    const uint32_t ch = ConnectCan();
    // Received messages every 20 ms throughout.
    std::atomic<bool> flowing{true};
    std::thread traffic([&] {
      while (flowing) {
        sim->Inject({RxRecord{ch, CAN, 1, 0, 0, {1, 2}}});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    // The VCI ignores the first request; the late reply (when there is one)
    // comes well after the time-out.
    sim->SetFault(Fault::Silence);
    std::atomic<bool> lateSent{false};
    std::thread vci([&] {
      if (!sim->WaitForRequest(frame::CMD_IOCTL, 5000)) return;
      sim->SetFault(Fault::None);
      if (c.late == Late::Never) return;
      if (c.late == Late::AfterClose) PollUntil([] { return !Lib().ScoketIsOpen(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      std::vector<uint8_t> body;
      wire::AppendLE32(body, STATUS_NOERROR);
      wire::AppendLE32(body, 0);
      wire::AppendLE32(body, 1);  // one pair: parameter 1 (DATA_RATE), value 1234
      wire::AppendLE32(body, DATA_RATE);
      wire::AppendLE32(body, 1234);
      sim->SendFrame(frame::BuildFrame(frame::CMD_IOCTL, 0, body));
      lateSent = true;
    });
    SCONFIG cfg{DATA_RATE, 0};
    SCONFIG_LIST list{1, &cfg};
    EXPECT_EQ(Lib().Ioctl(ch, GET_CONFIG, &list, nullptr), ERR_DEVICE_NOT_CONNECTED);
    // Traffic reached the callback while the call waited.
    EXPECT_GT(Inbox().Total(), 0u);
    EXPECT_TRUE(PollUntil([] { return !Lib().ScoketIsOpen(); }));
    // Every later call sees the broken link, before and after the late reply,
    // and the VCI never sees a second request.
    for (int round = 0; round < 2; ++round) {
      if (round == 1) {
        vci.join();
        if (c.late == Late::Never) continue;
        ASSERT_TRUE(lateSent);
      }
      cfg.Value = 0;
      EXPECT_EQ(Lib().Ioctl(ch, GET_CONFIG, &list, nullptr), ERR_DEVICE_NOT_CONNECTED);
      EXPECT_EQ(cfg.Value, 0u);
      char fw[80] = "", dll[80], api[80];
      EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), ERR_DEVICE_NOT_CONNECTED);
    }
    if (vci.joinable()) vci.join();
    EXPECT_EQ(Logged(frame::CMD_IOCTL).size(), 1u);
    flowing = false;
    traffic.join();
    EXPECT_EQ(Lib().Close(1), STATUS_NOERROR);
    // A new link works and answers with its own replies.
    OpenOk();
    const uint32_t ch2 = ConnectCan();
    cfg.Value = 0;
    EXPECT_EQ(Lib().Ioctl(ch2, GET_CONFIG, &list, nullptr), STATUS_NOERROR);
    EXPECT_EQ(cfg.Value, 500000u);
    EXPECT_EQ(Lib().Close(1), STATUS_NOERROR);
    Lib().RegistCallBack(nullptr);
    sim->Stop();
  }
}

TEST_F(J2534Test, CloseReturnsPromptlyWhileTheReaderIsBlocked) {
  StartSim();
  OpenOk();
  char fw[80], dll[80], api[80];
  ASSERT_EQ(Lib().ReadVersion(1, fw, dll, api), STATUS_NOERROR);
  // Nothing arrives: the receive thread sits in its wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Lib().Close(1), STATUS_NOERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_TRUE(sim->WaitForRequest(frame::CMD_CLOSE, 5000));
  EXPECT_FALSE(Lib().ScoketIsOpen());
}

TEST_F(J2534Test, ReplyCopiesAreBounded) {
  StartSim();
  OpenOk();
  // A version text longer than the caller's 80 bytes and without terminator.
  sim->Services().ScriptReply(frame::CMD_READ_VERSION, 0, std::vector<uint8_t>(300, 'V'));
  char fw[80 + 8], dll[80], api[80];
  std::memset(fw, 'x', sizeof fw);
  ASSERT_EQ(Lib().ReadVersion(1, fw, dll, api), STATUS_NOERROR);
  EXPECT_EQ(std::strlen(fw), 79u);
  EXPECT_EQ(fw[80], 'x');
  // A reply with result 1 still carries the text; a reply too short for the
  // identifier it promises is a failure, not a read past its end.
  sim->Services().ScriptReply(frame::CMD_READ_VERSION, ERR_NOT_SUPPORTED, Text("1.2"));
  EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), ERR_NOT_SUPPORTED);
  EXPECT_STREQ(fw, "1.2");
  // Any other status of the VCI, named or not, comes back unchanged.
  for (uint32_t status : {ERR_IGN_NOT_PRESENT, 0x12345678u}) {
    sim->Services().ScriptReply(frame::CMD_READ_VERSION, status, Text("9.9"));
    EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), status);
    EXPECT_STREQ(fw, "");
  }
  sim->Services().ScriptReply(frame::CMD_CONNECT, 0, {});
  uint32_t ch = 77;
  RESOURCE_STRUCT res{1, 0, nullptr};
  EXPECT_EQ(Lib().Connect(1, CAN, 0, 500000, res, &ch), ERR_FAILED);
  EXPECT_EQ(ch, 77u);
  // A reply too short to carry a result (the head alone) fails the request.
  sim->SetFault(Fault::Silence);
  const size_t asked = Logged(frame::CMD_READ_VERSION).size();
  std::thread vci([&] {
    if (PollUntil([&] { return Logged(frame::CMD_READ_VERSION).size() > asked; }))
      sim->SendFrame(frame::BuildFrame(frame::CMD_READ_VERSION, 0));
  });
  EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), ERR_FAILED);
  vci.join();
  EXPECT_STREQ(fw, "");
  EXPECT_TRUE(Lib().ScoketIsOpen());
}

TEST_F(J2534Test, NullPointersGiveNullParameter) {
  StartSim();
  uint32_t id = 0;
  EXPECT_EQ(Lib().Open(OpenName().c_str(), nullptr), ERR_NULL_PARAMETER);
  ASSERT_EQ(Lib().Open(OpenName().c_str(), &id), STATUS_NOERROR);
  char t[80];
  uint32_t n = 1, ch = 0;
  RESOURCE_STRUCT res{1, 2, nullptr};
  PASSTHRU_MSG msg{CAN, 0, 0, 0, 0, 4, 4, nullptr, 0};
  EXPECT_EQ(Lib().ReadVersion(1, nullptr, t, t), ERR_NULL_PARAMETER);
  EXPECT_EQ(Lib().GetLastError(nullptr), ERR_NULL_PARAMETER);
  EXPECT_EQ(Lib().ScanForDevices(nullptr), ERR_NULL_PARAMETER);
  EXPECT_EQ(Lib().GetNextDevice(nullptr), ERR_NULL_PARAMETER);
  EXPECT_EQ(Lib().Connect(1, CAN, 0, 500000, RESOURCE_STRUCT{1, 0, nullptr}, nullptr),
            ERR_NULL_PARAMETER);
  EXPECT_EQ(Lib().Connect(1, CAN, 0, 500000, res, &ch), ERR_NULL_PARAMETER);
  EXPECT_EQ(Lib().QueueMsgs(5, nullptr, &n), ERR_NULL_PARAMETER);
  EXPECT_EQ(Lib().QueueMsgs(5, &msg, nullptr), ERR_NULL_PARAMETER);
  EXPECT_EQ(Lib().QueueMsgs(5, &msg, &n), ERR_NULL_PARAMETER);  // data pointer
  EXPECT_EQ(Lib().StartMsgFilter(5, PASS_FILTER, nullptr, &msg, &n), ERR_NULL_PARAMETER);
  EXPECT_EQ(Lib().StartPeriodicMsg(5, nullptr, &n, 100), ERR_NULL_PARAMETER);
  EXPECT_EQ(Lib().Select(nullptr, 1, 0), ERR_NULL_PARAMETER);
  EXPECT_EQ(Lib().Ioctl(5, GET_CONFIG, nullptr, nullptr), ERR_NULL_PARAMETER);
  EXPECT_EQ(Lib().Ioctl(1, READ_PROG_VOLTAGE, nullptr, nullptr), ERR_NULL_PARAMETER);
  EXPECT_EQ(Lib().BatchFree15765(2, nullptr), ERR_NULL_PARAMETER);
  EXPECT_EQ(Lib().LogicalConnect(5, ISO15765_LOGICAL, 0, nullptr, &ch), ERR_NULL_PARAMETER);
  // None of them reached the VCI.
  EXPECT_TRUE(sim->Requests().empty());
}

TEST_F(J2534Test, DeviceQueries) {
  StartSim();
  SDEVICE d;
  ASSERT_EQ(Lib().GetNextDevice(&d), STATUS_NOERROR);
  EXPECT_EQ(d.DeviceAvailable, 1u);
  EXPECT_EQ(std::string(d.DeviceName).size(), 14u);
  EXPECT_NE(std::string(d.DeviceName).find(" (USB)"), std::string::npos);
  EXPECT_EQ(d.DeviceConnectSpeed, 426u);
  OpenOk();
  ASSERT_EQ(Lib().GetNextDevice(&d), STATUS_NOERROR);
  EXPECT_EQ(d.DeviceAvailable, 2u);
  char e[80];
  EXPECT_EQ(Lib().GetLastError(e), STATUS_NOERROR);
  EXPECT_STREQ(e, "not err");
}

TEST_F(J2534Test, CloseFromInsideTheCallback) {
  StartSim();
  OpenOk();
  const uint32_t ch = ConnectCan();
  std::atomic<uint32_t> closeResult{99};
  CallbackHook() = [&](uint32_t, PASSTHRU_MSG*, uint32_t) {
    if (closeResult == 99) closeResult = Lib().Close(1);
  };
  Lib().RegistCallBack(&RecordingCallback);
  ASSERT_TRUE(sim->Inject({RxRecord{ch, CAN, 1, 0, 0, {1, 2, 3}}}));
  ASSERT_TRUE(PollUntil([&] { return closeResult != 99; }));
  EXPECT_EQ(closeResult, STATUS_NOERROR);
  EXPECT_TRUE(PollUntil([] { return !Lib().ScoketIsOpen(); }));
  CallbackHook() = nullptr;
  // The next open joins the old thread and works.
  OpenOk();
  char fw[80], dll[80], api[80];
  EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), STATUS_NOERROR);
}

TEST_F(J2534Test, RequestsOfManyThreadsAreNumberedInWireOrder) {
  StartSim();
  OpenOk();
  const uint32_t ch = ConnectCan();
  const size_t before = sim->Requests().size();
  // Each thread writes and reads back a parameter of its own: every call
  // must come back with its own value.
  constexpr int kThreads = 16, kRounds = 25;
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const uint32_t param = 0x1000 + t, value = t * 1000 + i;
        SCONFIG set{param, value};
        SCONFIG_LIST setList{1, &set};
        SCONFIG get{param, 0};
        SCONFIG_LIST getList{1, &get};
        if (Lib().Ioctl(ch, SET_CONFIG, &setList, nullptr) != STATUS_NOERROR ||
            Lib().Ioctl(ch, GET_CONFIG, &getList, nullptr) != STATUS_NOERROR || get.Value != value)
          bad++;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
  auto reqs = sim->Requests();
  ASSERT_EQ(reqs.size(), before + 2u * kThreads * kRounds);
  for (uint32_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].msgId, i);
}

// The receive thread sends the next waiting request itself and leaves what
// the socket does not take to that request's caller.  Frames of several
// hundred KiB from many threads, while received messages flow, must all go
// out whole (the VCI drops the link on a broken frame) and every call gets
// its own result.
TEST_F(J2534Test, LargeRequestsOfManyThreadsGoOutWholeWhileMessagesFlow) {
  StartSim();
  Lib().RegistCallBack(&RecordingCallback);
  OpenOk();
  const uint32_t ch = ConnectCan();
  sim->SetRxRate(5000, 64);
  constexpr int kThreads = 8, kRounds = 6;
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<uint8_t> data(3000, static_cast<uint8_t>(t));
      std::vector<PASSTHRU_MSG> msgs(100 + 20 * t);
      for (auto& m : msgs) {
        m.ProtocolID = CAN;
        m.DataLength = static_cast<uint32_t>(data.size());
        m.DataBuffer = data.data();
      }
      for (int i = 0; i < kRounds; ++i) {
        uint32_t n = static_cast<uint32_t>(msgs.size());
        const uint32_t param = 0x2000 + t, value = t * 1000 + i;
        SCONFIG set{param, value}, get{param, 0};
        SCONFIG_LIST setList{1, &set}, getList{1, &get};
        if (Lib().QueueMsgs(ch, msgs.data(), &n) != STATUS_NOERROR || n != msgs.size() ||
            Lib().Ioctl(ch, SET_CONFIG, &setList, nullptr) != STATUS_NOERROR ||
            Lib().Ioctl(ch, GET_CONFIG, &getList, nullptr) != STATUS_NOERROR || get.Value != value)
          bad++;
      }
    });
  for (auto& t : threads) t.join();
  sim->SetRxRate(0, 64);
  EXPECT_EQ(bad, 0);
  EXPECT_TRUE(Lib().ScoketIsOpen());
  EXPECT_GT(Inbox().Total(), 0u);
}

TEST_F(J2534Test, NestedRequestFromCallbackTakesOnlyItsOwnReply) {
  StartSim();
  Lib().RegistCallBack(&RecordingCallback);
  OpenOk();
  const uint32_t ch = ConnectCan();
  // The outer request's reply is slow; a received message arrives while it
  // waits, and the callback (run inside that wait) asks for the version too.
  sim->Services().ScriptReply(frame::CMD_READ_VERSION, 0, Text("OUTER"), 500);
  sim->Services().ScriptReply(frame::CMD_READ_VERSION, 0, Text("INNER"));
  std::string inner;
  std::atomic<bool> innerDone{false};
  CallbackHook() = [&](uint32_t, PASSTHRU_MSG*, uint32_t) {
    if (innerDone) return;
    char fw[80] = "", dll[80], api[80];
    EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), STATUS_NOERROR);
    inner = fw;
    innerDone = true;
  };
  std::thread injector([&] {
    ASSERT_TRUE(sim->WaitForRequest(frame::CMD_READ_VERSION, 5000));
    sim->Inject({RxRecord{ch, CAN, 1, 0, 0, {1}}});
  });
  char fw[80] = "", dll[80], api[80];
  EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), STATUS_NOERROR);
  injector.join();
  ASSERT_TRUE(PollUntil([&] { return innerDone.load(); }));
  EXPECT_STREQ(fw, "OUTER");
  EXPECT_EQ(inner, "INNER");
}

TEST_F(J2534Test, LargeRequestIsSentWhole) {
  StartSim();
  OpenOk();
  const uint32_t ch = ConnectCan();
  // About 1 MB in one frame: far more than one send takes at once.
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::vector<PASSTHRU_MSG> msgs(1000,
                                 PASSTHRU_MSG{CAN, 0, 0, 0, 0, 1000, 1000, data.data(), 1000});
  uint32_t n = 1000;
  ASSERT_EQ(Lib().QueueMsgs(ch, msgs.data(), &n), STATUS_NOERROR);
  EXPECT_EQ(n, 1000u);
  auto q = Logged(frame::CMD_QUEUE_MSGS);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].frame.size(), 24u + 1000u * (28 + 1000));
  EXPECT_EQ(q[0].frame.back(), data.back());
  // Past the 1 MiB frame limit: refused without a frame.
  std::vector<PASSTHRU_MSG> more(1100, msgs[0]);
  n = 1100;
  EXPECT_EQ(Lib().QueueMsgs(ch, more.data(), &n), ERR_EXCEEDED_LIMIT);
  EXPECT_EQ(Logged(frame::CMD_QUEUE_MSGS).size(), 1u);
  EXPECT_TRUE(Lib().ScoketIsOpen());
}
