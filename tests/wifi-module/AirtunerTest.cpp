// Airtuner.so through its exported class, against the simulated WiFi module
// running in the test process on a loopback address of its own (127.0.7.x).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"
#include "tools/vci-sim/WifiModuleServer.h"
#include "wifi-module/Airtuner.h"
#include "wire/Bytes.h"
#include "wire/WifiModule.h"

using namespace korvain;
using namespace korvain::wire;
using vcisim::WifiFault;
using vcisim::WifiModuleOptions;
using vcisim::WifiModuleServer;
using vcisim::WifiRequest;
using Clock = std::chrono::steady_clock;

namespace {

long MsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The payload text of a logged text command.
std::string RequestText(const WifiRequest& r) {
  const auto begin = r.frame.begin() + 16;
  return std::string(begin, std::find(begin, r.frame.end(), uint8_t{0}));
}

std::vector<uint8_t> Payload(const WifiRequest& r) {
  return std::vector<uint8_t>(r.frame.begin() + 16, r.frame.end());
}

}  // namespace

class AirtunerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (module) module->Stop();
  }

  // Starts the module on the first free address of 127.0.7.x, starting from
  // one derived from the test's name.
  void StartModule(WifiFault fault = WifiFault::None, WifiModuleOptions o = WifiModuleOptions()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + info->name();
    unsigned h = 0;
    for (char c : name) h = h * 31 + static_cast<unsigned char>(c);
    for (int i = 0; i < 254; ++i) {
      address = "127.0.7." + std::to_string(1 + (h + i) % 254);
      o.bindAddress = address;
      o.fault = fault;
      module = std::make_unique<WifiModuleServer>(o);
      if (module->Start()) return;
    }
    FAIL() << "no free loopback address";
  }

  // The `n`-th request the module decoded (waiting for it).
  WifiRequest Request(size_t n) {
    EXPECT_TRUE(module->WaitForRequests(n + 1, 3000));
    const auto all = module->Requests();
    return n < all.size() ? all[n] : WifiRequest();
  }

  test::TempRoot root;  // before the object: settings come from here
  std::unique_ptr<WifiModuleServer> module;
  std::string address;
  Airtuner tuner;
};

// ---------------------------------------------------------------------------
// Each operation against the module

TEST_F(AirtunerTest, SwitchesSetThenGetWithTheirFrameBytes) {
  StartModule();
  const char* a = address.c_str();
  EXPECT_FALSE(tuner.GetENET(a));
  EXPECT_FALSE(tuner.GetMireldaUSBWIFI(a));

  ASSERT_TRUE(tuner.SetENET(a, true));
  EXPECT_TRUE(tuner.GetENET(a));
  EXPECT_FALSE(tuner.GetMireldaUSBWIFI(a));
  ASSERT_TRUE(tuner.EnableMireldaUSBWIFI(a, true));
  EXPECT_TRUE(tuner.GetMireldaUSBWIFI(a));
  ASSERT_TRUE(tuner.SetENET(a, false));
  EXPECT_FALSE(tuner.GetENET(a));
  ASSERT_TRUE(tuner.EnableMireldaUSBWIFI(a, false));
  EXPECT_FALSE(tuner.GetMireldaUSBWIFI(a));

  // Ethernet in the last payload byte, USB-WiFi in the first; reads send u32 0.
  const struct {
    size_t index;
    uint32_t command;
    std::vector<uint8_t> payload;
  } expected[] = {
      {0, WIFI_CMD_GET_ENET, {0, 0, 0, 0}},     {2, WIFI_CMD_SET_ENET, {0, 0, 0, 1}},
      {4, WIFI_CMD_GET_USB_WIFI, {0, 0, 0, 0}}, {5, WIFI_CMD_SET_USB_WIFI, {1, 0, 0, 0}},
      {7, WIFI_CMD_SET_ENET, {0, 0, 0, 0}},     {9, WIFI_CMD_SET_USB_WIFI, {0, 0, 0, 0}},
  };
  for (const auto& e : expected) {
    const WifiRequest r = Request(e.index);
    EXPECT_EQ(r.command, e.command) << e.index;
    EXPECT_EQ(r.frame.size(), 20u) << e.index;
    EXPECT_EQ(Payload(r), e.payload) << e.index;
  }
}

TEST_F(AirtunerTest, RemoteKeySetThenGetWithItsFrameLength) {
  StartModule();
  const std::string keys[] = {"7", "654321", std::string(64, '9')};
  size_t n = 0;
  for (const auto& key : keys) {
    ASSERT_TRUE(tuner.SetRemoteKey("W9CC2412A0000001", address, key));
    const WifiRequest set = Request(n++);
    EXPECT_EQ(set.command, WIFI_CMD_SET_REMOTE_KEY);
    EXPECT_EQ(set.frame.size(), key.size() + 17);
    EXPECT_EQ(RequestText(set), key);
    std::string got = "stale";
    ASSERT_TRUE(tuner.GetRemoteKey("W9CC2412A0000001", address, got));
    EXPECT_EQ(got, key);
    EXPECT_EQ(Request(n++).frame.size(), 20u);
  }
  EXPECT_EQ(module->Status().remoteKey, keys[2]);
}

// A module fresh from the simulator's defaults answers the remote-key
// question with a code the main program takes: six digits whose number
// keeps all six (a zero code, or one with leading zeros, reads as none).
TEST_F(AirtunerTest, DefaultRemoteKeyIsAUsableSixDigitCode) {
  StartModule();
  std::string got;
  ASSERT_TRUE(tuner.GetRemoteKey("W9CC2412A0000001", address, got));
  ASSERT_EQ(got.size(), 6u) << got;
  EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](char c) { return c >= '0' && c <= '9'; }))
      << got;
  EXPECT_NE(got[0], '0') << got;
}

TEST_F(AirtunerTest, ModulesWithoutRemoteKeyAnswerWithoutTraffic) {
  StartModule();
  std::string key = "stale";
  // Nothing listens on this address: still true, without traffic.
  EXPECT_TRUE(tuner.GetRemoteKey("W9CC23ZY00000001", "127.0.7.255", key));
  EXPECT_EQ(key, "NotSupported");
  EXPECT_TRUE(tuner.SetRemoteKey("W9CC58R000000001", address, "123456"));
  // The address check comes first.
  key = "stale";
  EXPECT_FALSE(tuner.GetRemoteKey("W9CC23ZY00000001", "", key));
  EXPECT_EQ(key, "stale");
  EXPECT_FALSE(tuner.SetRemoteKey("W9CC2412A0000001", address, ""));
  // A marker request: the only one the module saw.
  EXPECT_TRUE(tuner.RequestBuzz(address.c_str()));
  EXPECT_EQ(Request(0).command, WIFI_CMD_BUZZ);
  EXPECT_EQ(module->Requests().size(), 1u);
}

TEST_F(AirtunerTest, OwnWifiNameAndPassPhraseSetThenGet) {
  StartModule();
  EXPECT_EQ(tuner.Get_Wifi_Info(address), "KORVAIN-VCI,12345678");
  ASSERT_TRUE(tuner.Set_Wifi_Info(address, "Bay 3", "pass phrase!"));
  EXPECT_EQ(tuner.Get_Wifi_Info(address), "Bay 3,pass phrase!");
  const WifiRequest set = Request(1);
  EXPECT_EQ(set.command, WIFI_CMD_SET_WIFI_INFO);
  const std::string sent(set.frame.begin() + 16, set.frame.end());
  EXPECT_EQ(sent, std::string("Bay 3\0pass phrase!\0", 19));
  EXPECT_EQ(Payload(Request(0)), std::vector<uint8_t>{0});
  // A reset of the module's configuration brings the factory values back.
  EXPECT_TRUE(tuner.Config_reset(address));
  EXPECT_EQ(tuner.Get_Wifi_Info(address), "KORVAIN-VCI,12345678");
}

TEST_F(AirtunerTest, AccessPointScanConnectionAndClientStatus) {
  StartModule();
  const auto list = tuner.get_ap_list(address);
  ASSERT_EQ(list.size(), 3u);  // the last access point of the list included
  EXPECT_STREQ(list[0].ssid, "Workshop");
  EXPECT_STREQ(list[0].channel, "1");
  EXPECT_STREQ(list[2].ssid, "Guest Net");

  EXPECT_FALSE(tuner.get_client_status(address));
  EXPECT_STREQ(tuner.get_ap_info(address).ssid, "");
  EXPECT_EQ(tuner.connect_to_ap(address, "Workshop", "wrong-key"), "FAIL: authentication");
  EXPECT_EQ(tuner.connect_to_ap(address, "Workshop", "workshop2024"), "OK");
  EXPECT_TRUE(tuner.get_client_status(address));
  const apclient_info info = tuner.get_ap_info(address);
  EXPECT_STREQ(info.ssid, "Workshop");
  EXPECT_STREQ(info.bssid, "00:0c:43:28:60:01");

  const std::vector<std::string> texts = {"api get_ap_list",
                                          "api get_client_status",
                                          "api get_ap_info",
                                          "api connect_to_ap Workshop wrong-key",
                                          "api connect_to_ap Workshop workshop2024",
                                          "api get_client_status",
                                          "api get_ap_info"};
  for (size_t i = 0; i < texts.size(); ++i) {
    const WifiRequest r = Request(i);
    EXPECT_EQ(r.command, WIFI_CMD_TEXT);
    EXPECT_EQ(RequestText(r), texts[i]);
    EXPECT_EQ(r.frame.size(), 16 + texts[i].size() + 1);
  }
}

TEST_F(AirtunerTest, ConnectWithoutKeyUsesTheConfiguredDefaultPassPhrase) {
  StartModule();
  EXPECT_EQ(tuner.connect_to_ap(address, "Office", ""), "FAIL: authentication");
  EXPECT_EQ(RequestText(Request(0)), "api connect_to_ap Office 90817263");
  ::setenv("KORVAIN_SETTING_AIRTUNERDEFAULTPASSPHRASE", "office-pass", 1);
  EXPECT_EQ(tuner.connect_to_ap(address, "Office", ""), "OK");
  ::unsetenv("KORVAIN_SETTING_AIRTUNERDEFAULTPASSPHRASE");
  EXPECT_EQ(RequestText(Request(1)), "api connect_to_ap Office office-pass");
}

// The fixed requests: command, frame size (zero-padded) and text.
TEST_F(AirtunerTest, FixedRequestsAndTextCommands) {
  StartModule();
  const char* a = address.c_str();
  EXPECT_TRUE(tuner.Contact_occupancy(a));
  EXPECT_TRUE(tuner.ReSetVci(a));
  EXPECT_TRUE(tuner.RebootVci(a));
  EXPECT_TRUE(tuner.RequestBuzz(a));
  EXPECT_TRUE(tuner.Config_reset(address));
  EXPECT_EQ(tuner.KillExe(address), "");
  const struct {
    uint32_t command;
    size_t size;
    const char* text;
  } expected[] = {
      {WIFI_CMD_TEXT, 45, "killall Quayward.out"},
      {WIFI_CMD_TEXT, 34, "api config_reset"},
      {WIFI_CMD_TEXT, 34, "reboot"},
      {WIFI_CMD_BUZZ, 20, ""},
      {WIFI_CMD_TEXT, 33, "api config_reset"},
      {WIFI_CMD_TEXT, 40, "killall -9 Quayward.out"},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    const WifiRequest r = Request(i);
    EXPECT_EQ(r.command, expected[i].command) << i;
    EXPECT_EQ(r.frame.size(), expected[i].size) << i;
    EXPECT_EQ(RequestText(r), expected[i].text) << i;
    // The padding after the text is zero.
    const size_t textEnd = 16 + std::string(expected[i].text).size();
    for (size_t k = textEnd; k < r.frame.size(); ++k) EXPECT_EQ(r.frame[k], 0) << i << " " << k;
  }
  const auto s = module->Status();
  EXPECT_EQ(s.passThruEnds, 1u);
  EXPECT_EQ(s.reboots, 1u);
  EXPECT_EQ(s.buzzes, 1u);
  EXPECT_EQ(s.configResets, 2u);
  EXPECT_EQ(s.passThruRestarts, 1u);
}

TEST_F(AirtunerTest, PlaceholdersAndEmptyAddressesSendNothing) {
  StartModule();
  char* name = nullptr;
  char* key = nullptr;
  char(*names)[34] = nullptr;
  EXPECT_FALSE(tuner.ConnWifiRoute(address.c_str(), "n", "k"));
  EXPECT_FALSE(tuner.SetWifiNameKey(address.c_str(), "n", "k"));
  EXPECT_FALSE(tuner.GetWifiNameKey(address.c_str(), &name, &key));
  EXPECT_FALSE(tuner.GetWifiList(address.c_str(), &names));
  Airtuner::DestroyMem(nullptr);
  for (const char* bad : {static_cast<const char*>(nullptr), "", "vci.local", "300.1.2.3"}) {
    EXPECT_FALSE(tuner.RebootVci(bad));
    EXPECT_FALSE(tuner.GetENET(bad));
    const std::string s = bad ? bad : "";
    EXPECT_TRUE(tuner.get_ap_list(s).empty());
    EXPECT_EQ(tuner.Get_Wifi_Info(s), "");
    EXPECT_FALSE(tuner.Config_reset(s));
  }
  EXPECT_TRUE(tuner.RequestBuzz(address.c_str()));
  EXPECT_EQ(Request(0).command, WIFI_CMD_BUZZ);
  EXPECT_EQ(module->Requests().size(), 1u);
  EXPECT_EQ(module->AcceptedCount(), 1u);
}

TEST_F(AirtunerTest, IPv6LiteralsReachTheModule) {
  WifiModuleOptions o;
  o.bindAddress = "::1";
  module = std::make_unique<WifiModuleServer>(o);
  if (!module->Start()) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_TRUE(tuner.SetENET("::1", true));
  EXPECT_TRUE(tuner.GetENET("::1"));
  EXPECT_EQ(tuner.get_ap_list("::1").size(), 3u);
}

// The module's request log names every request but holds no key or pass
// phrase.
TEST_F(AirtunerTest, TheModuleLogHoldsNoSecrets) {
  WifiModuleOptions o;
  o.logPath = root.path() + "/wifi.log";
  StartModule(WifiFault::None, o);
  ASSERT_TRUE(tuner.SetRemoteKey("W9CC2412A0000001", address, "secret-remote-key"));
  ASSERT_TRUE(tuner.Set_Wifi_Info(address, "Bay", "secret-pass-phrase"));
  EXPECT_EQ(tuner.connect_to_ap(address, "Workshop", "secret-ap-key"), "FAIL: authentication");
  ASSERT_TRUE(module->WaitForRequests(3, 3000));
  const std::string log = test::ReadFile(o.logPath);
  EXPECT_NE(log.find("WIFI_CMD_SET_REMOTE_KEY"), std::string::npos) << log;
  EXPECT_NE(log.find("name \"Bay\""), std::string::npos) << log;
  EXPECT_NE(log.find("api connect_to_ap Workshop"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

// Network names and keys with blanks and apostrophes reach the module as
// typed, and it joins them.
TEST_F(AirtunerTest, BlanksAndApostrophesReachTheModuleAsTyped) {
  WifiModuleOptions o;
  o.accessPoints.resize(2);
  o.accessPoints[0].ssid = "Guest Net";
  o.accessPoints[0].key = "guest guest";
  o.accessPoints[1].ssid = "Bob's phone";
  o.accessPoints[1].key = "it's-mine";
  StartModule(WifiFault::None, o);
  EXPECT_EQ(tuner.connect_to_ap(address, "Guest Net", "guest guest"), "OK");
  EXPECT_EQ(module->Status().connectedSsid, "Guest Net");
  EXPECT_EQ(tuner.connect_to_ap(address, "Bob's phone", "it's-mine"), "OK");
  EXPECT_EQ(module->Status().connectedSsid, "Bob's phone");
  EXPECT_EQ(RequestText(Request(0)), "api connect_to_ap Guest Net guest guest");
  EXPECT_EQ(RequestText(Request(1)), "api connect_to_ap Bob's phone it's-mine");
  const auto list = tuner.get_ap_list(address);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[1].ssid, "Bob's phone");
}

// ---------------------------------------------------------------------------
// Refused inputs never reach the module

TEST_F(AirtunerTest, RefusedNamesAndKeysSendNothing) {
  StartModule();
  const std::vector<std::string> badWords = {"a\"b",
                                             "a\\b",
                                             "x;reboot",
                                             "a&b",
                                             "a|b",
                                             "$(id)",
                                             "`id`",
                                             "a<b",
                                             "a>b",
                                             "a(b",
                                             "a)b",
                                             "a\nb",
                                             std::string("a\0b", 3),
                                             "a\tb"};
  for (const auto& bad : badWords) {
    EXPECT_EQ(tuner.connect_to_ap(address, bad, "key12345"), "") << bad;
    EXPECT_EQ(tuner.connect_to_ap(address, "Workshop", bad), "") << bad;
  }
  EXPECT_EQ(tuner.connect_to_ap(address, std::string(33, 'n'), "key12345"), "");
  EXPECT_EQ(tuner.connect_to_ap(address, "", "key12345"), "");
  // A default pass phrase that the command line cannot carry is refused too.
  ::setenv("KORVAIN_SETTING_AIRTUNERDEFAULTPASSPHRASE", "a;reboot", 1);
  EXPECT_EQ(tuner.connect_to_ap(address, "Workshop", ""), "");
  ::unsetenv("KORVAIN_SETTING_AIRTUNERDEFAULTPASSPHRASE");

  for (const std::string& bad :
       {std::string("a\nb"), std::string("a\0b", 3), std::string("a\x7f")}) {
    EXPECT_FALSE(tuner.Set_Wifi_Info(address, bad, "12345678"));
    EXPECT_FALSE(tuner.Set_Wifi_Info(address, "Bay", bad));
    EXPECT_FALSE(tuner.SetRemoteKey("W9CC2412A0000001", address, bad));
  }
  EXPECT_FALSE(tuner.Set_Wifi_Info(address, "Bay,3", "12345678"));
  EXPECT_FALSE(tuner.Set_Wifi_Info(address, std::string(33, 'n'), "12345678"));
  EXPECT_FALSE(tuner.SetRemoteKey("W9CC2412A0000001", address, std::string(65, '1')));

  // A marker request: the only one the module saw.
  EXPECT_TRUE(tuner.RequestBuzz(address.c_str()));
  EXPECT_EQ(Request(0).command, WIFI_CMD_BUZZ);
  EXPECT_EQ(module->Requests().size(), 1u);
  EXPECT_EQ(module->AcceptedCount(), 1u);
}

// ---------------------------------------------------------------------------
// Faults of the module's link

// Faults after which the operation still succeeds: a seed collected over two
// reads with stray bytes behind it, a zero seed before the real one, a reply
// over three reads, stray bytes behind a complete reply.
TEST_F(AirtunerTest, ToleratedLinkFaults) {
  for (WifiFault f :
       {WifiFault::SplitSeed, WifiFault::ZeroSeed, WifiFault::SplitReply, WifiFault::Trailing}) {
    StartModule(f);
    SCOPED_TRACE(vcisim::WifiFaultName(f));
    ASSERT_TRUE(tuner.SetENET(address.c_str(), true));
    EXPECT_TRUE(tuner.GetENET(address.c_str()));
    EXPECT_EQ(tuner.Get_Wifi_Info(address), "KORVAIN-VCI,12345678");
    EXPECT_EQ(tuner.get_ap_list(address).size(), 3u);
    module->Stop();
  }
}

// A reply claiming a TotalLength below the head or over the cap, a reply
// with a wrong check, a head-only reply, and a module that closes at the
// request: each fails its operation at once, long before the time limit.
TEST_F(AirtunerTest, BrokenRepliesFailTheOperationAtOnce) {
  for (WifiFault f : {WifiFault::ShortLength, WifiFault::HugeLength, WifiFault::Corrupt,
                      WifiFault::HeadOnly, WifiFault::Close}) {
    StartModule(f);
    SCOPED_TRACE(vcisim::WifiFaultName(f));
    std::string key = "stale";
    const auto start = Clock::now();
    EXPECT_FALSE(tuner.GetENET(address.c_str()));
    // A head-only reply is a reply: an empty key.
    EXPECT_EQ(tuner.GetRemoteKey("W9CC2412A0000001", address, key), f == WifiFault::HeadOnly);
    EXPECT_EQ(key, "");
    EXPECT_EQ(tuner.Get_Wifi_Info(address), "");
    EXPECT_TRUE(tuner.get_ap_list(address).empty());
    EXPECT_FALSE(tuner.Config_reset(address));
    EXPECT_LT(MsSince(start), 1500);
    EXPECT_TRUE(module->WaitForRequests(5, 1000));
    module->Stop();
  }
}

// An answer past the reply cap fails its operation at once; the next
// operation on the same object works.
TEST_F(AirtunerTest, OversizedAnswerFailsAtOnce) {
  StartModule();
  module->SetApListText(std::string(1u << 20, 'x'));
  const auto start = Clock::now();
  EXPECT_TRUE(tuner.get_ap_list(address).empty());
  EXPECT_LT(MsSince(start), 1500);
  module->SetApListText("");
  EXPECT_EQ(tuner.get_ap_list(address).size(), 3u);
}

// ---------------------------------------------------------------------------
// Time limits when the module is silent or absent

TEST_F(AirtunerTest, SilentModuleReadingSwitchFailsAtFiveSeconds) {
  StartModule(WifiFault::Silence);
  const auto start = Clock::now();
  EXPECT_FALSE(tuner.GetENET(address.c_str()));
  const long ms = MsSince(start);
  EXPECT_GE(ms, 4990);
  EXPECT_LE(ms, 5500);
  EXPECT_EQ(Request(0).command, WIFI_CMD_GET_ENET);
}

TEST_F(AirtunerTest, SilentModuleFixedRequestsKeepTheirLimits) {
  StartModule(WifiFault::Silence);
  const char* a = address.c_str();
  auto start = Clock::now();
  EXPECT_FALSE(tuner.SetENET(a, true));
  long ms = MsSince(start);
  EXPECT_GE(ms, 1990);
  EXPECT_LE(ms, 2500);
  // No answer is awaited for the buzzer and the reboot: done once sent.
  start = Clock::now();
  EXPECT_TRUE(tuner.RequestBuzz(a));
  EXPECT_TRUE(tuner.RebootVci(a));
  EXPECT_LT(MsSince(start), 1000);
}

TEST_F(AirtunerTest, SilentModuleTextCommandFailsAfterTheReplyWait) {
  StartModule(WifiFault::Silence);
  const auto start = Clock::now();
  EXPECT_TRUE(tuner.get_ap_list(address).empty());
  const long ms = MsSince(start);
  EXPECT_GE(ms, 7490);  // 500 ms and 7000 ms after the request went out
  EXPECT_LE(ms, 8200);
  EXPECT_EQ(RequestText(Request(0)), "api get_ap_list");
}

// An owner being torn down cancels the object: the operation under way on
// another thread ends at once, later ones fail without traffic.
TEST_F(AirtunerTest, CancelEndsTheWaitForAQuietModuleAtOnce) {
  StartModule(WifiFault::Silence);
  std::vector<survey_table> list(1);
  long ms = -1;
  std::thread caller([&] {
    const auto start = Clock::now();
    list = tuner.get_ap_list(address);
    ms = MsSince(start);
  });
  ASSERT_TRUE(module->WaitForRequests(1, 3000));  // the request is out, the reply awaited
  tuner.Cancel();
  caller.join();
  EXPECT_TRUE(list.empty());
  EXPECT_LT(ms, 3000);  // not the 7500 ms reply wait
  const auto start = Clock::now();
  EXPECT_FALSE(tuner.Config_reset(address));
  EXPECT_LT(MsSince(start), 500);
  EXPECT_FALSE(module->WaitForRequests(2, 300));
}

TEST_F(AirtunerTest, ModuleWithoutSeedFailsAtTheSendLimitWithoutSending) {
  StartModule(WifiFault::NoSeed);
  auto start = Clock::now();
  EXPECT_EQ(tuner.Get_Wifi_Info(address), "");
  long ms = MsSince(start);
  EXPECT_GE(ms, 1990);
  EXPECT_LE(ms, 2700);
  start = Clock::now();
  EXPECT_FALSE(tuner.RebootVci(address.c_str()));
  ms = MsSince(start);
  EXPECT_GE(ms, 1990);
  EXPECT_LE(ms, 2500);
  EXPECT_EQ(module->AcceptedCount(), 2u);
  EXPECT_TRUE(module->Requests().empty());
}

TEST_F(AirtunerTest, AbsentModuleFailsWithinTheLimits) {
  StartModule();
  module->Stop();  // nothing listens any more: connections are refused
  const char* a = address.c_str();
  const auto start = Clock::now();
  std::string key;
  EXPECT_FALSE(tuner.RebootVci(a));
  EXPECT_FALSE(tuner.GetENET(a));
  EXPECT_FALSE(tuner.GetRemoteKey("W9CC2412A0000001", address, key));
  EXPECT_TRUE(tuner.get_ap_list(address).empty());
  EXPECT_FALSE(tuner.get_client_status(address));
  EXPECT_LT(MsSince(start), 2500);
}

// ---------------------------------------------------------------------------
// One object, several threads

TEST_F(AirtunerTest, ThreadsSharingAnObjectAreServedOneAfterTheOther) {
  // Every reply takes about 40 ms (three writes with pauses).
  StartModule(WifiFault::SplitReply);
  const int perThread = 3;
  std::vector<int> ok(2, 0);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) ok[t] += tuner.SetENET(address.c_str(), t == 0) ? 1 : 0;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok[0] + ok[1], 2 * perThread);
  EXPECT_GE(MsSince(start), 2 * perThread * 40);
  EXPECT_EQ(module->AcceptedCount(), 2u * perThread);
}

// ---------------------------------------------------------------------------
// The library's dynamic interface: the class Airtuner and nothing else.

TEST(AirtunerExports, OnlyTheClassIsExported) {
  const std::string command =
      "nm -D --defined-only -C '" + test::BinPath("Airtuner.so") + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // "ADDRESS T NAME": skip absolute (version) symbols.
    if (s.size() < 19 || s[17] == 'A') continue;
    names.push_back(s.substr(19));
  }
  ::pclose(pipe);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const std::string str =
      "std::__cxx11::basic_string<char, std::char_traits<char>, "
      "std::allocator<char> >";
  std::vector<std::string> expected = {
      "Airtuner::Airtuner()",
      "Airtuner::~Airtuner()",
      "Airtuner::AsioConnect(std::error_code const&)",
      "Airtuner::AsioReceive(std::error_code const&, unsigned long)",
      "Airtuner::AsioSend(std::error_code const&, unsigned long)",
      "Airtuner::Cancel()",
      "Airtuner::Config_reset(" + str + " const&)",
      "Airtuner::ConnTcp(char const*)",
      "Airtuner::ConnWifiRoute(char const*, char const*, char const*)",
      "Airtuner::ConnectionWithMT7628(char const*, unsigned char const*, unsigned int, int)",
      "Airtuner::Contact_occupancy(char const*)",
      "Airtuner::Crc32c(unsigned char const*, unsigned long)",
      "Airtuner::Decode(unsigned char*, unsigned long)",
      "Airtuner::DestroyMem(void*)",
      "Airtuner::EnableMireldaUSBWIFI(char const*, bool)",
      "Airtuner::Encode(unsigned char*, unsigned long)",
      "Airtuner::GetENET(char const*)",
      "Airtuner::GetMireldaUSBWIFI(char const*)",
      "Airtuner::GetRemoteKey(char const*, " + str + ", " + str + "&)",
      "Airtuner::GetWifiList(char const*, char (**) [34])",
      "Airtuner::GetWifiNameKey(char const*, char**, char**)",
      "Airtuner::Get_Wifi_Info(" + str + " const&)",
      "Airtuner::KillExe(" + str + " const&)",
      "Airtuner::RandomArray()",
      "Airtuner::ReSetVci(char const*)",
      "Airtuner::RebootVci(char const*)",
      "Airtuner::RequestBuzz(char const*)",
      "Airtuner::SetENET(char const*, bool)",
      "Airtuner::SetRemoteKey(char const*, " + str + ", " + str + ")",
      "Airtuner::SetWifiNameKey(char const*, char const*, char const*)",
      "Airtuner::Set_Wifi_Info(" + str + " const&, " + str + " const&, " + str + " const&)",
      "Airtuner::connect_to_ap(" + str + " const&, " + str + " const&, " + str + " const&)",
      "Airtuner::get_ap_info(" + str + " const&)",
      "Airtuner::get_ap_list(" + str + " const&)",
      "Airtuner::get_client_status(" + str + " const&)",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}
