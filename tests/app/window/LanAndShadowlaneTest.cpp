// The remote page's other two session modes in the window (offscreen):
//  - LAN sessions: the listening side (its port checked before anything is
//    switched, a listener that does not start undone, the monitor's watch
//    of the peer and of the link's end) and the connecting side (its code,
//    the statuses that count as connected, the monitor's end of a lost
//    link);
//  - J2534 over the network: the configuration dialog, the set-up with
//    its outcomes, the monitor's end when the local VCI goes, and the
//    window's teardown, which closes the session.
// The relay libraries are stood in for by the pages' replaceable calls.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "RemoteTestSupport.h"
#include "TestProcess.h"
#include "WindowTestSupport.h"
#include "app/core/BackgroundRunner.h"
#include "app/remote/ControlShadowlane.h"
#include "app/remote/LanSessionPage.h"
#include "app/remote/RemotePage.h"
#include "app/remote/RemoteState.h"
#include "app/remote/ShadowlaneConfig.h"
#include "app/ui/Loading.h"
#include "passthru/J2534.h"
#include "relay/linkharbor/Linkharbor.h"
#include "relay/linkrover/Linkrover.h"
#include "relay/shadowlane/Shadowlane.h"
#include "support/ScopedEnv.h"
#include "tools/mapping-double/MappingDouble.h"
#include "wire/ProgramNames.h"

#ifndef WINDOW_TEST_NET
#define WINDOW_TEST_NET "127.0.9."
#endif

namespace korvain::app {
namespace {

using wire::RecordEvent;

constexpr const char* kRemoteSn = "W9CC2412A00000E2";
constexpr const char* kOwnSn = "W9CC2412A0000021";

// A LAN listener; `polls` counts the status calls.
class FakeHarbor : public Linkharbor {
 public:
  std::atomic<int32_t> status{relay::haven::SER_SOCKET_STATUS_CONN_OK};
  std::atomic<int32_t> doipMode{-1};
  std::atomic<int> doipSets{0}, polls{0};
  void GetConnectionStatus(int32_t* s, char* sn, char*, char*) override {
    *s = status;
    std::snprintf(sn, 32, "%s", kRemoteSn);
    ++polls;
  }
  void GetClientSendLength(uint64_t* length) override { *length = 4096; }
  void GetClientReadLength(uint64_t* length) override { *length = 512; }
  void GetPing(int32_t* ping) override { *ping = 21; }
  void GetDoipMod(int32_t* mode) override { *mode = doipMode; }
  void SetDoipMod(int32_t mode) override {
    doipMode = mode;
    ++doipSets;
  }
};

// A LAN client.
class FakeRover : public Linkrover {
 public:
  std::atomic<int8_t> status{relay::rover::SER_SOCKET_STATUS_NO_ERR};
  int32_t GetConnectionStatus(int8_t* s, char*, char*) override {
    *s = status;
    return 0;
  }
  uint64_t GetClientSendLength() override { return 700; }
  uint64_t GetClientReadLength() override { return 800; }
  int32_t GetPing() override { return 33; }
};

class LanSession : public RemoteWindowFixture {
 protected:
  std::unique_ptr<Korvain> Make() {
    auto w = MakeWatched();
    LanSessionPage::Calls& calls = w->remotePage().lanPage().calls();
    calls.listen = [this](uint16_t port, int32_t* status) {
      ports.push_back(port);
      *status = listenStatus;
      return listenObject
                 ? std::shared_ptr<Linkharbor>(&harbor, [this](Linkharbor*) { ++released; })
                 : nullptr;
    };
    calls.connect = [this](const std::string& address, uint16_t port, const std::string& sn,
                           uint32_t key, const std::string& deviceKey, int32_t* status) {
      std::lock_guard<std::mutex> g(callLock);
      connects.push_back(address + ":" + std::to_string(port) + " " + sn + " " +
                         std::to_string(key) + " " + deviceKey);
      *status = connectStatus;
      if (duringConnect) duringConnect();
      return connectObject ? std::shared_ptr<Linkrover>(&rover, [this](Linkrover*) { ++released; })
                           : nullptr;
    };
    return w;
  }
  // Opens the LAN page from the remote page.
  void OpenLanPage(Korvain& w) {
    w.form().Btn_Remote->click();
    w.form().Btn_Remote_P2P->click();
    ASSERT_EQ(w.currentPage().get(), Page::LanSession);
  }
  void Listen(Korvain& w, const QString& port) {
    w.form().lineEdit_ServerPort->setText(port);
    ASSERT_TRUE(w.form().Btn_Remote_Listen->isEnabled());
    w.form().Btn_Remote_Listen->click();
  }
  // The workshop side connects to the listening PC; the outcome's toast.
  QString Connect(Korvain& w, const QString& port) {
    auto& ui = w.form();
    ui.lineEdit_CServerAddr->setText(QStringLiteral("10.13.3.1"));
    ui.lineEdit_CServerPort->setText(port);
    EXPECT_TRUE(ui.Btn_Remote_Conn->isEnabled());
    ui.Btn_Remote_Conn->click();
    EXPECT_TRUE(WaitUntil([&] { return !w.remotePage().lanPage().connectRunning(); }, 5000));
    return ToastText(w);
  }
  template <class T>
  std::shared_ptr<T> Held(Korvain& w, std::shared_ptr<T> RemoteState::*slot) {
    std::lock_guard<std::mutex> guard(w.remoteState().lock);
    return w.remoteState().*slot;
  }
  void EndByTheUser(Korvain& w) {
    w.form().Btn_Remote_End->click();
    w.form().Btn_Exit_Remote_Confirm->click();
  }

  FakeHarbor harbor;
  FakeRover rover;
  std::atomic<int> released{0};
  std::vector<uint16_t> ports;
  int32_t listenStatus = relay::haven::SER_SOCKET_STATUS_CONN_OK;
  bool listenObject = true;
  std::mutex callLock;
  std::vector<std::string> connects;
  int32_t connectStatus = relay::rover::SER_SOCKET_STATUS_NO_ERR;
  bool connectObject = true;
  std::function<void()> duringConnect;  // on the runner, inside the library's connect
};

TEST_F(LanSession, PortsFromFiveThousandTo65535) {
  struct Case {
    const char* text;
    uint16_t port;
  };
  for (const Case& c :
       {Case{"5000", 5000}, Case{"65535", 65535}, Case{"24000", 24000}, Case{"4999", 0},
        Case{"65536", 0}, Case{"99999", 0}, Case{"", 0}, Case{"abc", 0}, Case{"-5000", 0}})
    EXPECT_EQ(LanSessionPage::portOf(QString::fromLatin1(c.text)), c.port) << c.text;
}

// A port outside the range switches nothing (neither the adapter nor the
// service's relay mode), nor does an adapter that cannot be switched on;
// a listener that does not start switches both back.
TEST_F(LanSession, ListenPortAndAdapterComeFirstAndAFailedListenerIsUndone) {
  ASSERT_TRUE(areas.ok());
  auto w = Make();
  auto& ui = w->form();
  OpenLanPage(*w);
  ASSERT_EQ(areas.mailbox()[wire::kMailboxCommandOffset], wire::VCI_FUNC_RELAY_OFF);
  for (const char* port : {"4999", "65536", "abc"}) {
    SCOPED_TRACE(port);
    Listen(*w, QString::fromLatin1(port));
    EXPECT_EQ(ToastText(*w), QObject::tr("Ports between 5000 and 65535"));
    EXPECT_FALSE(ui.Btn_Remote_Listen->isEnabled());
  }
  EXPECT_TRUE(ports.empty());
  EXPECT_TRUE(outside.get(outside.echoport).empty());
  EXPECT_TRUE(outside.get(outside.mailbox).empty());
  EXPECT_EQ(areas.mailbox()[wire::kMailboxCommandOffset], wire::VCI_FUNC_RELAY_OFF);

  outside.fail("-e");
  Listen(*w, QStringLiteral("5000"));
  EXPECT_TRUE(ports.empty());
  EXPECT_EQ(outside.get(outside.echoport), std::vector<std::string>{"-e"});
  EXPECT_TRUE(outside.get(outside.mailbox).empty());
  EXPECT_TRUE(ui.Btn_Remote_Listen->isEnabled());
  EXPECT_TRUE(ui.widget_Verification_5->isHidden());
  outside.clear();

  listenObject = false;
  Listen(*w, QStringLiteral("5000"));
  EXPECT_EQ(ports, std::vector<uint16_t>{5000});  // tried once
  EXPECT_EQ(outside.get(outside.echoport), (std::vector<std::string>{"-e", "-d"}));
  EXPECT_EQ(outside.get(outside.mailbox), (std::vector<int>{16, 17}));
  EXPECT_TRUE(ui.Btn_Remote_Listen->isEnabled());
  EXPECT_TRUE(ui.widget_Verification_5->isHidden());
  EXPECT_EQ(Held(*w, &RemoteState::p2pServer), nullptr);

  // An object the library hands back without listening is no listener.
  listenObject = true;
  listenStatus = relay::haven::SER_SOCKET_STATUS_NO_INIT;
  Listen(*w, QStringLiteral("5000"));
  EXPECT_EQ(released, 1);
  EXPECT_EQ(Held(*w, &RemoteState::p2pServer), nullptr);
}

// The listening side: nothing happens while it waits; the peer's arrival
// applies the DoIP mode once and brings the session page with the figures;
// the user's exit and a failed link each end it with the adapter off and
// relay mode off.
TEST_F(LanSession, ListeningSideFollowsItsPeer) {
  auto w = Make();
  auto& ui = w->form();
  auto& state = w->remoteState();
  OpenLanPage(*w);
  ui.comboBox_SelDoIp->setCurrentIndex(2);  // BMW DoIP
  Listen(*w, QStringLiteral("24000"));
  EXPECT_EQ(ports, std::vector<uint16_t>{24000});
  EXPECT_EQ(outside.get(outside.echoport), std::vector<std::string>{"-e"});
  EXPECT_EQ(outside.get(outside.mailbox), std::vector<int>{16});
  EXPECT_FALSE(ui.widget_Verification_5->isHidden());
  EXPECT_EQ(state.pendingDoipMode, 2);
  // Connecting from here is refused.
  EXPECT_EQ(Connect(*w, QStringLiteral("24000")),
            QObject::tr("This PC is B-end and cannot use this function"));
  EXPECT_TRUE(connects.empty());
  EXPECT_TRUE(ui.lineEdit_CServerAddr->text().isEmpty());

  ASSERT_TRUE(WaitUntil([&] { return harbor.polls >= 2; }, 5000));
  EXPECT_EQ(w->currentPage().get(), Page::LanSession);
  EXPECT_EQ(harbor.doipSets, 0);

  harbor.status = relay::haven::SER_SOCKET_STATUS_NO_ERR;
  ASSERT_TRUE(WaitUntil([&] { return w->currentPage().get() == Page::RemoteSession; }, 5000));
  EXPECT_TRUE(state.sessionActive);
  EXPECT_TRUE(WaitUntil([&] { return w->snapshot().delayC == 21; }, 5000));
  EXPECT_EQ(w->snapshot().trafficB, 512u);
  EXPECT_EQ(w->snapshot().trafficC, 4096u);
  EXPECT_STREQ(w->snapshot().record.SN, kRemoteSn);
  const int polled = harbor.polls;
  ASSERT_TRUE(WaitUntil([&] { return harbor.polls >= polled + 2; }, 5000));
  EXPECT_EQ(harbor.doipSets, 1);
  EXPECT_EQ(harbor.doipMode, 2);
  EXPECT_EQ(state.pendingDoipMode, -1);
  EXPECT_TRUE(WaitUntil([&] { return ui.Tab_Stack->currentIndex() == 7; }, 3000));
  EXPECT_EQ(ui.label_Remote_Role->text(), QObject::tr("Remote server"));

  outside.clear();
  EndByTheUser(*w);
  EXPECT_EQ(outside.get(outside.echoport), std::vector<std::string>{"-d"});
  EXPECT_EQ(outside.get(outside.mailbox), std::vector<int>{17});
  EXPECT_TRUE(outside.get(outside.records).empty());  // LAN sessions are not recorded
  EXPECT_EQ(released, 1);
  EXPECT_EQ(w->currentPage().get(), Page::LanSession);
  EXPECT_TRUE(ui.widget_Verification_5->isHidden());
  EXPECT_FALSE(state.sessionActive);

  // Again; this time the link fails.
  harbor.status = relay::haven::SER_SOCKET_STATUS_CONN_OK;
  Listen(*w, QStringLiteral("24000"));
  harbor.status = relay::haven::SER_SOCKET_STATUS_NO_ERR;
  ASSERT_TRUE(WaitUntil([&] { return w->currentPage().get() == Page::RemoteSession; }, 5000));
  outside.clear();
  harbor.status = relay::haven::SER_SOCKET_STATUS_DISCONN;
  ASSERT_TRUE(WaitUntil([&] { return w->currentPage().get() == Page::LanSession; }, 5000));
  EXPECT_TRUE(WaitUntil([&] { return ui.widget_Verification_5->isHidden(); }, 3000));
  EXPECT_EQ(outside.get(outside.echoport), std::vector<std::string>{"-d"});
  EXPECT_EQ(outside.get(outside.mailbox), std::vector<int>{17});
  EXPECT_EQ(released, 2);
  EXPECT_FALSE(state.sessionActive);
  EXPECT_EQ(w->snapshot().delayC, -1);

  // Closing a listener that waits.
  harbor.status = relay::haven::SER_SOCKET_STATUS_CONN_OK;
  Listen(*w, QStringLiteral("24000"));
  outside.clear();
  ui.Btn_CloseListen->click();
  EXPECT_TRUE(ui.widget_Verification_5->isHidden());
  EXPECT_EQ(outside.get(outside.echoport), std::vector<std::string>{"-d"});
  EXPECT_EQ(outside.get(outside.mailbox), std::vector<int>{17});
  EXPECT_EQ(released, 3);
}

// The connecting side (the VCI is attached here): without a code of its own
// it cannot connect; only a client the library hands back connected (status
// 1 or 2, with an object) is a session; the user or the monitor ends it,
// and neither touches the loopback adapter, which this side never enabled.
TEST_F(LanSession, ConnectingSideNeedsACodeAndAConnectedClient) {
  ASSERT_TRUE(areas.ok());
  areas.publish(UsbVci(kOwnSn));
  auto w = Make();
  auto& ui = w->form();
  auto& state = w->remoteState();
  ASSERT_TRUE(WaitUntil([&] { return w->snapshot().record.SN[0] != '\0'; }, 5000));
  OpenLanPage(*w);

  EXPECT_EQ(Connect(*w, QStringLiteral("4999")), QObject::tr("Ports between 5000 and 65535"));
  EXPECT_TRUE(ui.lineEdit_CServerPort->text().isEmpty());
  state.remoteKey = 0;
  EXPECT_EQ(Connect(*w, QStringLiteral("24000")),
            QObject::tr("Remote verification code not obtained"));
  EXPECT_TRUE(connects.empty());

  state.remoteKey = 246810;
  struct Case {
    const char* name;
    int32_t status;
    bool object;
    bool connected;
  };
  const Case cases[] = {
      {"waiting for a controller", relay::rover::SER_SOCKET_STATUS_WAIT_CTRL_CONN, true, false},
      {"refused", relay::rover::SER_SOCKET_STATUS_CONN_ERR, false, false},
      // A status that says connected, but nothing to hold the session with.
      {"connected without an object", relay::rover::SER_SOCKET_STATUS_CONN_OK, false, false},
      {"connected, status 2", relay::rover::SER_SOCKET_STATUS_CONN_OK, true, true},
      {"connected, status 1", relay::rover::SER_SOCKET_STATUS_NO_ERR, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connects.clear();
    released = 0;
    connectStatus = c.status;
    connectObject = c.object;
    const QString toast = Connect(*w, QStringLiteral("24000"));
    EXPECT_EQ(connects, std::vector<std::string>{std::string("10.13.3.1:24000 ") + kOwnSn +
                                                 " 246810 123456"});
    EXPECT_TRUE(ui.lineEdit_CServerAddr->text().isEmpty());
    if (!c.connected) {
      EXPECT_EQ(toast, QObject::tr("Connection failed, please try again"));
      EXPECT_EQ(released, c.object ? 1 : 0);
      EXPECT_EQ(Held(*w, &RemoteState::p2pClient), nullptr);
      EXPECT_EQ(w->currentPage().get(), Page::LanSession);
      continue;
    }
    EXPECT_EQ(Held(*w, &RemoteState::p2pClient).get(), &rover);
    EXPECT_TRUE(state.sessionActive);
    EXPECT_EQ(w->currentPage().get(), Page::RemoteSession);
    EXPECT_FALSE(ui.Btn_Device->isEnabled());  // the navigation is locked
    EXPECT_TRUE(WaitUntil([&] { return w->snapshot().delayC == 33; }, 5000));
    EXPECT_EQ(w->snapshot().trafficC, 700u);
    EXPECT_EQ(ui.label_Remote_Role->text(), QObject::tr("Remote client"));
    if (c.status == relay::rover::SER_SOCKET_STATUS_CONN_OK) {
      EndByTheUser(*w);
      const std::vector<int> mailbox = outside.get(outside.mailbox);
      EXPECT_TRUE(!mailbox.empty() && mailbox.back() == wire::VCI_FUNC_RELAY_OFF);
    } else {
      rover.status = relay::rover::SER_SOCKET_STATUS_CONN_ERR;
      ASSERT_TRUE(WaitUntil([&] { return w->currentPage().get() == Page::LanSession; }, 8000));
      EXPECT_TRUE(WaitUntil([&] { return ui.Btn_Device->isEnabled(); }, 3000));
      EXPECT_EQ(w->snapshot().delayC, -1);
    }
    EXPECT_EQ(Held(*w, &RemoteState::p2pClient), nullptr);
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(state.sessionActive);
  }
  // This side never switched the loopback adapter on, so it never switches
  // it off either: that is the listening side's adapter.
  EXPECT_TRUE(outside.get(outside.echoport).empty());
}

// The listening side measures no B-end delay of its own: its session page
// shows "--" there, never the form's sample figure, while the C-end delay
// it measures shows.
TEST_F(LanSession, ListeningSideShowsNoBEndDelayItNeverMeasured) {
  auto w = Make();
  auto& ui = w->form();
  OpenLanPage(*w);
  Listen(*w, QStringLiteral("24000"));
  harbor.status = relay::haven::SER_SOCKET_STATUS_NO_ERR;
  ASSERT_TRUE(WaitUntil([&] { return ui.Tab_Stack->currentIndex() == 7; }, 5000));
  ASSERT_TRUE(WaitUntil([&] { return ui.label_Remote_DelayC->text() == "C:21ms"; }, 5000));
  EXPECT_EQ(ui.label_Remote_Delay_B->text(), QStringLiteral("--"));
  EndByTheUser(*w);
}

// The busy panel of a LAN connect belongs to the LAN page: it leaves with
// the page when the user goes elsewhere during the wait, and comes back, at
// the same place, with the page while the connect still runs.
TEST_F(LanSession, BusyPanelLeavesAndComesBackWithItsPage) {
  auto w = Make();
  auto& ui = w->form();
  w->show();
  auto* loading = w->findChild<Loading*>();
  ASSERT_NE(loading, nullptr);
  w->remoteState().remoteKey = 246810;
  connectStatus = relay::rover::SER_SOCKET_STATUS_CONN_ERR;  // the wait ends in a failure
  connectObject = false;
  std::atomic<bool> entered{false}, release{false};
  duringConnect = [&] {
    entered = true;
    for (int i = 0; i < 1000 && !release; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  OpenLanPage(*w);
  ui.lineEdit_CServerAddr->setText(QStringLiteral("10.13.3.1"));
  ui.lineEdit_CServerPort->setText(QStringLiteral("24000"));
  ui.Btn_Remote_Conn->click();
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }, 5000));
  EXPECT_TRUE(loading->isVisible());
  const QRect drawn = loading->drawnRect();

  ui.Btn_Drivers->click();
  EXPECT_EQ(w->currentPage().get(), Page::Drivers);
  EXPECT_FALSE(loading->isVisible()) << "the busy panel stayed over the Drivers page";
  ui.Btn_Device->click();
  EXPECT_FALSE(loading->isVisible());
  ui.Btn_Remote->click();  // back to the LAN page
  EXPECT_EQ(w->currentPage().get(), Page::LanSession);
  EXPECT_TRUE(loading->isVisible());
  EXPECT_EQ(loading->drawnRect(), drawn);

  release = true;
  ASSERT_TRUE(WaitUntil([&] { return !w->remotePage().lanPage().connectRunning(); }, 15000));
  EXPECT_FALSE(loading->isVisible());
  // Once the connect has ended, the page comes back without it.
  ui.Btn_Device->click();
  ui.Btn_Remote->click();
  EXPECT_FALSE(loading->isVisible());
}

// Closing the window ends both sides' work: a listener is released, and a
// connect still under way is waited for and its client released.
TEST_F(LanSession, TeardownEndsTheListenerAndAConnectUnderWay) {
  ASSERT_TRUE(areas.ok());
  {
    auto w = Make();
    OpenLanPage(*w);
    Listen(*w, QStringLiteral("24000"));
    ASSERT_NE(Held(*w, &RemoteState::p2pServer), nullptr);
  }
  EXPECT_EQ(released, 1);

  areas.publish(UsbVci(kOwnSn));
  auto w = Make();
  ASSERT_TRUE(WaitUntil([&] { return w->snapshot().record.SN[0] != '\0'; }, 5000));
  OpenLanPage(*w);
  w->remoteState().remoteKey = 246810;
  // The library's connect returns only once the window is being torn down.
  std::atomic<bool> entered{false}, returned{false};
  BackgroundRunner* runner = &w->runner();
  duringConnect = [&] {
    entered = true;
    for (int i = 0; i < 500 && !runner->stopping(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    returned = true;
  };
  auto& ui = w->form();
  ui.lineEdit_CServerAddr->setText(QStringLiteral("10.13.3.1"));
  ui.lineEdit_CServerPort->setText(QStringLiteral("24000"));
  ui.Btn_Remote_Conn->click();
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }, 5000));
  w.reset();
  EXPECT_TRUE(returned);
  EXPECT_EQ(released, 2);
}

// Closing the window while it listens, or while the listening side's
// session runs, undoes relay mode as closing the listener does: the adapter
// goes off and the service leaves relay mode.
TEST_F(LanSession, TeardownWhileListeningLeavesRelayModeOff) {
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "session running" : "listening");
    outside.clear();
    released = 0;
    harbor.status = relay::haven::SER_SOCKET_STATUS_CONN_OK;
    auto w = Make();
    OpenLanPage(*w);
    Listen(*w, QStringLiteral("24000"));
    ASSERT_EQ(outside.get(outside.mailbox), std::vector<int>{wire::VCI_FUNC_RELAY_ON});
    if (connected) {
      harbor.status = relay::haven::SER_SOCKET_STATUS_NO_ERR;
      ASSERT_TRUE(WaitUntil([&] { return w->currentPage().get() == Page::RemoteSession; }, 5000));
    }
    w.reset();
    EXPECT_EQ(released, 1);
    EXPECT_EQ(outside.get(outside.echoport), (std::vector<std::string>{"-e", "-d"}));
    EXPECT_EQ(outside.get(outside.mailbox),
              (std::vector<int>{wire::VCI_FUNC_RELAY_ON, wire::VCI_FUNC_RELAY_OFF}));
  }
}

// ------------------------------------------------------------ J2534 over the network

// The library's object, recording what the session asks of it.
class FakeLane : public Shadowlane {
 public:
  ~FakeLane() override = default;
  int32_t Open(const char* server, const char* sn, const char* user, uint32_t key) override {
    std::lock_guard<std::mutex> g(lock);
    opens.push_back(std::string(server) + " " + sn + " " + user + " " + std::to_string(key));
    return openStatus;
  }
  bool Connect(uint32_t protocolId, const uint32_t* pins, uint32_t pinCount, uint32_t baudRate,
               uint32_t fdDataRate, uint32_t* channelId) override {
    std::lock_guard<std::mutex> g(lock);
    std::string pinText;
    for (uint32_t i = 0; i < pinCount; ++i) pinText += (i ? "," : "") + std::to_string(pins[i]);
    channels.push_back(std::to_string(protocolId) + " " + pinText + " " + std::to_string(baudRate) +
                       " " + std::to_string(fdDataRate));
    *channelId = static_cast<uint32_t>(channels.size());
    return true;
  }
  uint32_t Disconnect(uint32_t) override { return 0; }
  void EnableForward(uint32_t pin) override { ignition = static_cast<int>(pin); }
  void Close() override {
    ++closed;
    if (onClose) onClose();
  }
  void GetConnectionStatus(int32_t* s, char*, char*) override { *s = status; }
  uint64_t GetClientSendLength() override { return 3000; }
  uint64_t GetClientReadLength() override { return 200; }
  void GetPing(uint32_t* own, uint32_t* peer) override {
    *own = 15;
    *peer = 45;
  }

  std::mutex lock;
  std::vector<std::string> opens, channels;
  int32_t openStatus = relay::shadow::REMOTE_STATUS_NOERROR;
  std::atomic<int32_t> status{relay::shadow::REMOTE_STATUS_NOERROR};
  std::atomic<int> ignition{-1}, closed{0};
  std::function<void()> onClose;  // after the count, on the closing thread
};

class ShadowlaneSession : public RemoteWindowFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(areas.ok());
    areas.publish(UsbVci(kOwnSn));
  }
  std::unique_ptr<Korvain> Make() {
    auto w = MakeWatched();
    ShadowlaneSessionSetup::Calls& calls = w->remotePage().shadowlaneSetup().calls();
    calls.lookup = [this](const char*, const char*, char* address, const std::function<bool()>&) {
      std::snprintf(address, 20, "%s", relayAddress.c_str());
      return !relayAddress.empty();
    };
    calls.bind = [this]() -> Shadowlane* {
      ++binds;
      return bindOk ? &lane : nullptr;
    };
    EXPECT_TRUE(WaitUntil([&] { return w->snapshot().record.SN[0] != '\0'; }, 5000));
    w->form().Btn_Remote->click();
    return w;
  }
  // The technician asks for the session through this PC's VCI; `choose`
  // answers the configuration dialog.  The set-up's toast.  The button is
  // clicked once the page has taken the end of an earlier attempt (it
  // enables the button again on the GUI thread's next turn), as a person
  // can click it only then.
  QString Start(Korvain& w, std::function<void(ShadowlaneConfig&)> choose) {
    auto& ui = w.form();
    ui.lineEdit_Num_RemoteVIC->setText(QString::fromLatin1(kRemoteSn));
    EXPECT_TRUE(WaitUntil([&] { return ui.Btn_Shadowlane->isEnabled(); }, 5000));
    ui.Btn_Shadowlane->click();
    EXPECT_FALSE(ui.widget_Verification->isHidden());
    if (ui.widget_Verification->isHidden()) return QString();
    ui.lineEdit_Passcode->setText(QStringLiteral("012345"));
    bool asked = false;
    // Goes with this call: never answers a later call's dialog.
    QTimer answer;
    answer.setSingleShot(true);
    QObject::connect(&answer, &QTimer::timeout, &w, [&] {
      if (auto* dialog = w.findChild<ShadowlaneConfig*>()) {
        asked = true;
        choose(*dialog);
      }
    });
    answer.start(0);
    ui.Btn__Verification_Confirm->click();  // returns when the dialog has closed
    EXPECT_TRUE(asked);
    EXPECT_TRUE(WaitUntil([&] { return !w.remotePage().setupRunning(); }, 5000));
    return ToastText(w);
  }
  static void Accept(ShadowlaneConfig& dialog) { dialog.accept(); }

  FakeLane lane;
  std::string relayAddress = "10.1.2.3";
  std::atomic<int> binds{0};
  bool bindOk = true;
};

TEST_F(ShadowlaneSession, DialogValuesAndItsDefaults) {
  ShadowlaneConfig dialog(nullptr);
  EXPECT_EQ(dialog.objectName(), QStringLiteral("ShadowlaneConfigClass"));
  EXPECT_EQ(dialog.size(), QSize(439, 250));
  const ShadowlaneSettings untouched = dialog.settings();
  EXPECT_EQ(untouched.can1Rate, 500000u);
  EXPECT_EQ(untouched.can2Rate, 125000u);
  EXPECT_EQ(untouched.canFd1Rate, 0u);
  EXPECT_EQ(untouched.canFd2Rate, 0u);
  EXPECT_EQ(untouched.ignitionPin, 0u);
  auto& f = dialog.form();
  f.comboCan1->setCurrentIndex(0);
  f.comboCan2->setCurrentIndex(5);
  f.comboCanFd1->setCurrentIndex(4);
  f.comboCanFd2->setCurrentIndex(1);
  f.comboIGNPin->setCurrentIndex(2);
  EXPECT_EQ(dialog.can1Rate(), 100000u);
  EXPECT_EQ(dialog.can2Rate(), 1000000u);
  EXPECT_EQ(dialog.canFd1Rate(), 5000000u);
  EXPECT_EQ(dialog.canFd2Rate(), 1000000u);
  EXPECT_EQ(dialog.ignitionPin(), 8u);
  f.comboCan1->setCurrentIndex(-1);  // no choice
  f.comboCanFd1->setCurrentIndex(-1);
  EXPECT_EQ(dialog.can1Rate(), 500000u);
  EXPECT_EQ(dialog.canFd1Rate(), 0u);
}

// From the code panel through the dialog to the session page and back: the
// local VCI keeps its connection (no adapter, no mailbox), the channels
// carry the dialog's choice, the session's figures come from the library,
// and the exit closes the library's session.
TEST_F(ShadowlaneSession, StartsWithTheDialogsChoiceAndEndsByTheUser) {
  auto w = Make();
  auto& ui = w->form();
  auto& state = w->remoteState();
  // Cancelled: nothing starts, the inputs are usable again.
  Start(*w, [](ShadowlaneConfig& d) { d.reject(); });
  EXPECT_EQ(binds, 0);
  EXPECT_FALSE(w->remotePage().setupRunning());
  EXPECT_TRUE(ui.Btn__Verification_Confirm->isEnabled());
  EXPECT_TRUE(ui.lineEdit_Passcode->isEnabled());

  FakeRover standing;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    state.deviceRelayClient = std::shared_ptr<Linkrover>(&standing, [](Linkrover*) {});
  }
  EXPECT_EQ(Start(*w,
                  [](ShadowlaneConfig& d) {
                    d.form().comboCan1->setCurrentIndex(0);    // 100 Kbps
                    d.form().comboCanFd2->setCurrentIndex(2);  // 2M bps
                    d.form().comboIGNPin->setCurrentIndex(2);  // pin 8
                    d.accept();
                  }),
            QObject::tr("connection established successfully"));
  EXPECT_EQ(lane.opens,
            std::vector<std::string>{std::string("10.1.2.3 ") + kRemoteSn + " -- 12345"});
  EXPECT_EQ(lane.channels, (std::vector<std::string>{"5 6,14 100000 0", "5 3,11 125000 2000000"}));
  EXPECT_EQ(lane.ignition, 8);
  EXPECT_EQ(state.relayClient(), nullptr);
  EXPECT_TRUE(outside.get(outside.echoport).empty());
  EXPECT_TRUE(outside.get(outside.mailbox).empty());
  EXPECT_EQ(outside.get(outside.records),
            (std::vector<std::pair<RecordEvent, std::string>>{{RecordEvent::Start, kRemoteSn}}));
  EXPECT_NE(Session(*w), nullptr);
  EXPECT_TRUE(state.shadowlaneMode);
  EXPECT_EQ(ui.Btn_Shadowlane->property("SN").toString(), QString::fromLatin1(kRemoteSn));
  ASSERT_TRUE(WaitUntil([&] { return ui.Tab_Stack->currentIndex() == 7; }, 3000));
  EXPECT_TRUE(WaitUntil([&] { return w->snapshot().delayB == 15; }, 5000));
  EXPECT_EQ(w->snapshot().delayC, 45);
  EXPECT_EQ(w->snapshot().trafficC, 3000u);
  EXPECT_TRUE(WaitUntil([&] { return ui.label_Remote_Num->text() == kRemoteSn; }, 3000));

  ui.Btn_Remote_End->click();
  ui.Btn_Exit_Remote_Confirm->click();
  EXPECT_EQ(lane.closed, 1);
  EXPECT_FALSE(state.shadowlaneMode);
  EXPECT_EQ(Session(*w), nullptr);
  EXPECT_TRUE(outside.get(outside.echoport).empty());
  EXPECT_EQ(outside.get(outside.records).back(),
            (std::pair<RecordEvent, std::string>{RecordEvent::End, kRemoteSn}));
  EXPECT_EQ(w->currentPage().get(), Page::Remote);
}

// Each refusal is reported and leaves no session; the library that could
// not be bound is bound by the next attempt.
TEST_F(ShadowlaneSession, FailuresLeaveNoSession) {
  auto w = Make();
  struct Case {
    const char* name;
    const char* relay;
    bool bind;
    int32_t status;
    const char* toast;
  };
  using namespace relay::shadow;
  const Case cases[] = {
      {"no relay server", "", true, 0, "VCI is not online"},
      {"library missing", "10.1.2.3", false, 0, "Failed to load Shadowlane.dll"},
      {"no J2534 library", "10.1.2.3", true, REMOTE_STATUS_LOAD_PASSTHRU_ERR,
       "Failed to load passthru"},
      {"server unreachable", "10.1.2.3", true, REMOTE_SOCKET_STATUS_CONN_ERR,
       "Failed to connect to the server"},
      {"VCI not online", "10.1.2.3", true, REMOTE_SOCKET_STATUS_NO_FIND, "VCI is not online"},
      {"wrong code", "10.1.2.3", true, REMOTE_SOCKET_STATUS_ERR_KEY, "Password error"},
      {"server gone", "10.1.2.3", true, REMOTE_SOCKET_STATUS_DISCONN, "The server is disconnected"},
      {"anything else", "10.1.2.3", true, REMOTE_SOCKET_STATUS_CONN_RET,
       "The server response timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outside.clear();
    lane.opens.clear();
    relayAddress = c.relay;
    bindOk = c.bind;
    lane.openStatus = c.status;
    EXPECT_EQ(Start(*w, &Accept), QObject::tr(c.toast));
    EXPECT_EQ(Session(*w), nullptr);
    EXPECT_EQ(lane.opens.size(), c.bind && !relayAddress.empty() ? 1u : 0u);
    EXPECT_TRUE(lane.channels.empty());
    EXPECT_TRUE(outside.get(outside.mailbox).empty());
    // This mode never switches the adapter on, so no failure switches it off.
    EXPECT_TRUE(outside.get(outside.echoport).empty());
    EXPECT_EQ(w->currentPage().get(), Page::Remote);
    EXPECT_TRUE(w->form().Btn__Verification_Confirm->isEnabled());
  }
  relayAddress = "10.1.2.3";
  bindOk = true;
  lane.openStatus = REMOTE_STATUS_NOERROR;
  EXPECT_EQ(Start(*w, &Accept), QObject::tr("connection established successfully"));
  EXPECT_NE(Session(*w), nullptr);
}

// The local VCI goes while the session runs: the monitor closes the session
// and brings the remote page back.
TEST_F(ShadowlaneSession, VciGoneEndsTheSession) {
  auto w = Make();
  ASSERT_EQ(Start(*w, &Accept), QObject::tr("connection established successfully"));
  ASSERT_EQ(w->currentPage().get(), Page::RemoteSession);
  outside.clear();
  areas.clear();
  ASSERT_TRUE(WaitUntil([&] { return w->currentPage().get() == Page::Remote; }, 5000));
  EXPECT_EQ(lane.closed, 1);
  EXPECT_EQ(Session(*w), nullptr);
  EXPECT_FALSE(w->remoteState().sessionActive);
  EXPECT_FALSE(w->remoteState().shadowlaneMode);
  EXPECT_EQ(outside.get(outside.records),
            (std::vector<std::pair<RecordEvent, std::string>>{{RecordEvent::End, kRemoteSn}}));
  EXPECT_TRUE(outside.get(outside.echoport).empty());
}

// The library outlives the window: closing the window closes its session
// (which touched neither the adapter nor the service's relay mode).
TEST_F(ShadowlaneSession, TeardownClosesTheSession) {
  auto w = Make();
  ASSERT_EQ(Start(*w, &Accept), QObject::tr("connection established successfully"));
  EXPECT_EQ(lane.closed, 0);
  w.reset();
  EXPECT_EQ(lane.closed, 1);
  EXPECT_TRUE(outside.get(outside.echoport).empty());
  EXPECT_TRUE(outside.get(outside.mailbox).empty());
}

// The relay keeper stands aside while a J2534-over-network attempt is under
// way (its button sets the mode at once) and passes a new code by.  Every
// way the attempt ends without a session gives the VCI back: the keeper
// logs in again, with the code as it is now.
TEST_F(ShadowlaneSession, CancelledOrFailedAttemptsGiveTheVciBackToTheRelayKeeper) {
  std::mutex loginLock;
  std::vector<uint32_t> keys;
  FakeRover standing;
  standing.status = relay::rover::SER_SOCKET_STATUS_WAIT_CTRL_CONN;
  auto w = Make();
  auto& ui = w->form();
  auto& state = w->remoteState();
  w->remotePage().keeper().login() = [&](const std::string&, const std::string&, uint32_t key,
                                         const std::string&, int32_t* status) {
    std::lock_guard<std::mutex> g(loginLock);
    keys.push_back(key);
    *status = relay::rover::SER_SOCKET_STATUS_WAIT_CTRL_CONN;
    return std::shared_ptr<Linkrover>(&standing, [](Linkrover*) {});
  };
  auto lastKey = [&] {
    std::lock_guard<std::mutex> g(loginLock);
    return keys.empty() ? 0u : keys.back();
  };
  {
    std::lock_guard<std::mutex> guard(state.lock);
    state.relayServerIp = "10.13.2.2";
  }
  uint32_t code = 100000;
  state.remoteKey = static_cast<int>(code);
  ASSERT_TRUE(WaitUntil([&] { return lastKey() == code; }, 5000));
  // A new code during the attempt; the keeper's pass takes the change and
  // does nothing with it.
  auto newCode = [&] {
    state.remoteKey = static_cast<int>(++code);
    state.remoteKeyChanged = true;
    EXPECT_TRUE(WaitUntil([&] { return !state.remoteKeyChanged; }, 5000));
  };
  auto failWith = [&](std::function<void()> set, std::function<void()> reset) {
    set();
    Start(*w, [&](ShadowlaneConfig& d) {
      newCode();
      d.accept();
    });
    reset();
  };
  struct Case {
    const char* name;
    std::function<void()> attempt;
  };
  const Case cases[] = {
      {"code panel cancelled",
       [&] {
         ui.lineEdit_Num_RemoteVIC->setText(QString::fromLatin1(kRemoteSn));
         ui.Btn_Shadowlane->click();
         newCode();
         ui.Btn_Cancel_Verification->click();
       }},
      {"dialog cancelled",
       [&] {
         Start(*w, [&](ShadowlaneConfig& d) {
           newCode();
           d.reject();
         });
       }},
      {"lookup fails",
       [&] { failWith([&] { relayAddress.clear(); }, [&] { relayAddress = "10.1.2.3"; }); }},
      {"open fails",
       [&] {
         failWith([&] { lane.openStatus = relay::shadow::REMOTE_SOCKET_STATUS_CONN_ERR; },
                  [&] { lane.openStatus = relay::shadow::REMOTE_STATUS_NOERROR; });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.attempt();
    EXPECT_FALSE(state.shadowlaneMode);
    EXPECT_TRUE(WaitUntil([&] { return lastKey() == code; }, 5000))
        << "the keeper stayed aside; last login with " << lastKey() << ", code " << code;
  }
  EXPECT_EQ(Session(*w), nullptr);
}

// The user ends the session while the monitor, which has found the link
// broken, is closing it: the library's session is closed once and its end
// recorded once.
TEST_F(ShadowlaneSession, ConcurrentExitsCloseOnceAndPostOneEndRecord) {
  std::atomic<bool> closing{false}, exited{false};
  lane.onClose = [&] {
    if (closing.exchange(true)) return;  // only the first close waits for the exit
    for (int i = 0; i < 250 && !exited; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  auto w = Make();
  auto& ui = w->form();
  ASSERT_EQ(Start(*w, &Accept), QObject::tr("connection established successfully"));
  ASSERT_TRUE(WaitUntil([&] { return w->snapshot().delayB == 15; }, 5000));
  outside.clear();
  lane.status = relay::shadow::REMOTE_SOCKET_STATUS_DISCONN;
  ASSERT_TRUE(WaitUntil([&] { return closing.load(); }, 8000));
  ui.Btn_Remote_End->click();
  ui.Btn_Exit_Remote_Confirm->click();
  exited = true;
  // The monitor's pass has ended.
  ASSERT_TRUE(WaitUntil([&] { return w->snapshot().delayB == -1; }, 5000));
  EXPECT_EQ(lane.closed, 1);
  EXPECT_EQ(outside.get(outside.records),
            (std::vector<std::pair<RecordEvent, std::string>>{{RecordEvent::End, kRemoteSn}}));
  EXPECT_TRUE(outside.get(outside.echoport).empty());
  EXPECT_FALSE(w->remoteState().shadowlaneMode);
  EXPECT_EQ(Session(*w), nullptr);
  w.reset();
  lane.onClose = nullptr;
}

// The set-up asks the mapping service for the relay server with the usual
// time-outs; closing the window while the service does not answer ends
// that at once.
TEST_F(ShadowlaneSession, TeardownDuringTheServerLookupToASilentServiceReturnsPromptly) {
  tools::MappingDouble mapping;
  mapping.SetRelayAddress("10.13.2.2");  // the monitor's list
  mapping.SetLookupSilent(true);
  ASSERT_TRUE(mapping.Start(WINDOW_TEST_NET "12", 0));
  test::ScopedEnv env;
  env.Setting("MappingServiceUrl",
              "http://" WINDOW_TEST_NET "12:" + std::to_string(mapping.port()));
  auto w = MakeWatched();  // the set-up's own lookup
  auto& ui = w->form();
  ASSERT_TRUE(WaitUntil([&] { return w->snapshot().record.SN[0] != '\0'; }, 5000));
  ui.Btn_Remote->click();
  ui.lineEdit_Num_RemoteVIC->setText(QString::fromLatin1(kRemoteSn));
  ui.Btn_Shadowlane->click();
  ui.lineEdit_Passcode->setText(QStringLiteral("246810"));
  QTimer::singleShot(0, w.get(), [&] {
    if (auto* dialog = w->findChild<ShadowlaneConfig*>()) dialog->accept();
  });
  ui.Btn__Verification_Confirm->click();
  ASSERT_TRUE(WaitUntil([&] { return mapping.requestCount() > 0; }, 5000));
  QElapsedTimer t;
  t.start();
  w.reset();
  EXPECT_LT(t.elapsed(), 3000) << "teardown waited for the mapping service";
}

// The library is bound by its absolute path beside the program, once; a
// path that gives nothing is tried again by the next call.  The object has
// no DoIP mode.
TEST(ControlShadowlaneLibrary, BoundOnceByPathAndWithoutDoipMode) {
  EXPECT_EQ(ControlShadowlane::bindLibraryAt("/nonexistent/Shadowlane.so"), nullptr);
  Shadowlane* object = ControlShadowlane::bindLibraryAt(test::BinPath(wire::kShadowlaneLibrary));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(ControlShadowlane::bindLibrary(), object);

  FakeLane lane;
  ControlShadowlane session([&lane] { return &lane; });
  ASSERT_TRUE(session.load());
  int32_t mode = 77;
  session.SetDoipMod(2);
  session.GetDoipMod(&mode);
  EXPECT_EQ(mode, 77);
  int32_t own = 0, peer = 0;
  session.GetPing(&own, &peer);
  EXPECT_EQ(own, 15);
  EXPECT_EQ(peer, 45);
}

}  // namespace
}  // namespace korvain::app
