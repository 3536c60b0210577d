// The remote page in the window (offscreen): the technician's relay session
// from the code panel to the session page and back, its failures, the
// monitor's end of a broken session, the workshop side's relay keeper and
// verification codes (against the simulated WiFi module), and the session
// records against the mapping double.  The relay libraries and the adapter
// are stood in for by the set-up's replaceable calls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "RemoteTestSupport.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "WindowTestSupport.h"
#include "app/core/AppSettings.h"
#include "app/core/Constants.h"
#include "app/remote/ClosingSession.h"
#include "app/remote/RelayKeeper.h"
#include "app/remote/RemotePage.h"
#include "app/remote/RemoteState.h"
#include "app/remote/SessionControl.h"
#include "app/remote/SessionRecords.h"
#include "app/remote/VerificationCode.h"
#include "app/window/StatusPage.h"
#include "relay/common/MD5.h"
#include "relay/common/MappingClient.h"
#include "relay/linkharbor/Linkharbor.h"
#include "relay/linkhaven/Linkhaven.h"
#include "relay/linkrover/Linkrover.h"
#include "support/ScopedEnv.h"
#include "tools/mapping-double/MappingDouble.h"
#include "tools/vci-sim/WifiModuleServer.h"

#ifndef WINDOW_TEST_NET
#define WINDOW_TEST_NET "127.0.9."
#endif

namespace korvain::app {
namespace {

using wire::RecordEvent;

constexpr const char* kRemoteSn = "W9CC2412A00000E2";

// A technician-side relay session object; `released` counts the deleter's
// calls.
class FakeHaven : public Linkhaven {
 public:
  std::atomic<int32_t> status{relay::haven::SER_SOCKET_STATUS_NO_ERR};
  std::atomic<int32_t> doipMode{-1};
  std::function<void()> onStatus;  // on the monitor's thread, before the status is given
  void GetConnectionStatus(int32_t* s, char*, char*) override {
    if (onStatus) onStatus();
    *s = status;
  }
  void GetClientSendLength(uint64_t* length) override { *length = 2048; }
  void GetClientReadLength(uint64_t* length) override { *length = 100; }
  void GetPing(int32_t* own, int32_t* peer) override {
    *own = 12;
    *peer = 34;
  }
  void GetDoipMod(int32_t* mode) override { *mode = doipMode; }
  void SetDoipMod(int32_t mode) override { doipMode = mode; }
};

// A session object that is closed before its handles go, as the
// J2534-over-network one.
class FakeClosingHaven : public FakeHaven, public ClosingSession {
 public:
  std::atomic<int> closed{0};
  void close() override { ++closed; }
};

// A workshop relay client that reports nothing.
class QuietRover : public Linkrover {
 public:
  int32_t GetConnectionStatus(int8_t* status, char*, char*) override {
    *status = 5;
    return 0;
  }
  uint64_t GetClientSendLength() override { return 0; }
  uint64_t GetClientReadLength() override { return 0; }
  int32_t GetPing() override { return 0; }
};

// True when another thread can take `lock` within a second: nobody holds it
// for long.
bool LockIsFree(std::mutex& lock) {
  auto taken = std::async(std::launch::async, [&lock] {
    std::lock_guard<std::mutex> guard(lock);
    return true;
  });
  return taken.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
}

class RemotePageTest : public RemoteWindowFixture {
 protected:
  // The technician's relay set-up with stand-ins for the lookup, the adapter
  // and the login, and short waits.
  std::unique_ptr<Korvain> Make() {
    auto w = MakeWatched();
    StandIn(*w);
    return w;
  }
  // The same with the window's own adapter step (the quiet environment's
  // tool) in place of `outside`.
  std::unique_ptr<Korvain> MakeWithTheWindowsAdapterStep() {
    auto w = WindowFixture::Make();
    StandIn(*w);
    return w;
  }
  void StandIn(Korvain& w) {
    RelaySessionSetup& setup = w.remotePage().relaySetup();
    setup.timing().adapterWaitMs = 300;
    setup.timing().outcomeWaitMs = 600;
    setup.calls().lookup = [this](const char* sn, const char* code, char* address,
                                  const std::function<bool()>&) {
      std::lock_guard<std::mutex> g(callLock);
      lookups.push_back(std::string(sn) + "/" + code);
      std::snprintf(address, 20, "%s", relayAddress.c_str());
      return !relayAddress.empty();
    };
    setup.calls().adapterUp = [this] { return adapterUp.load(); };
    setup.calls().construct = [this](const char* server, const char* sn, const char* user,
                                     uint32_t key, int32_t* status) {
      std::lock_guard<std::mutex> g(callLock);
      logins.push_back(std::string(server) + " " + sn + " " + user + " " + std::to_string(key));
      *status = loginStatus;
      return loginObject ? std::shared_ptr<Linkhaven>(&haven, [this](Linkhaven*) { ++released; })
                         : std::shared_ptr<Linkhaven>();
    };
  }

  // The technician types the serial number and the code and confirms.
  static void StartConnect(Korvain& w, const QString& sn, const QString& code) {
    auto& ui = w.form();
    EXPECT_TRUE(WaitUntil([&] { return ui.Btn_Remote_Connect->isEnabled(); }, 5000));
    ui.lineEdit_Num_RemoteVIC->setText(sn);
    ui.Btn_Remote_Connect->click();
    EXPECT_FALSE(ui.widget_Verification->isHidden());
    ui.lineEdit_Passcode->setText(code);
    ui.Btn__Verification_Confirm->click();
  }
  // The same, and the set-up's toast once it has ended.
  QString Connect(Korvain& w, const QString& sn, const QString& code) {
    StartConnect(w, sn, code);
    EXPECT_TRUE(WaitUntil([&] { return !w.remotePage().setupRunning(); }, 5000));
    return ToastText(w);
  }

  std::mutex callLock;
  std::vector<std::string> lookups, logins;
  std::string relayAddress = "10.1.2.3";
  std::atomic<bool> adapterUp{true};
  int32_t loginStatus = 0;
  bool loginObject = true;
  FakeHaven haven;
  std::atomic<int> released{0};
};

TEST_F(RemotePageTest, RelaySessionStartsShowsTheSessionPageAndEndsByTheUser) {
  auto w = Make();
  auto& ui = w->form();
  ui.Btn_Remote->click();
  ui.comboBox->setCurrentIndex(2);  // BMW DoIP
  // Typed in lower case, taken in upper case; the code's leading zero goes.
  EXPECT_EQ(Connect(*w, QStringLiteral("w9cc2412a00000e2"), QStringLiteral("012345")),
            QObject::tr("connection established successfully"));
  EXPECT_EQ(lookups, std::vector<std::string>{std::string(kRemoteSn) + "/12345"});
  EXPECT_EQ(logins, std::vector<std::string>{std::string("10.1.2.3 ") + kRemoteSn + " -- 12345"});
  EXPECT_EQ(haven.doipMode, 2);
  EXPECT_EQ(outside.get(outside.echoport), std::vector<std::string>{"-e"});
  EXPECT_EQ(outside.get(outside.mailbox), (std::vector<int>{17, 16}));
  EXPECT_EQ(outside.get(outside.records),
            (std::vector<std::pair<RecordEvent, std::string>>{{RecordEvent::Start, kRemoteSn}}));
  EXPECT_EQ(Session(*w).get(), &haven);
  EXPECT_TRUE(w->remoteState().sessionActive);
  EXPECT_TRUE(WaitUntil([&] { return ui.Tab_Stack->currentIndex() == 7; }, 3000));
  // The monitor's polls bring the session's figures.
  EXPECT_TRUE(WaitUntil([&] { return w->snapshot().delayB == 12; }, 5000));
  EXPECT_EQ(w->snapshot().delayC, 34);
  EXPECT_EQ(w->snapshot().trafficC, 2048u);
  // The remote button keeps the session page while it runs.
  ui.Btn_Remote->click();
  EXPECT_EQ(w->currentPage().get(), Page::RemoteSession);

  ui.Btn_Remote_End->click();
  EXPECT_FALSE(ui.widget_Exit_Remote_Confirm->isHidden());
  ui.Btn_Exit_Remote_Cancel->click();
  EXPECT_TRUE(ui.widget_Exit_Remote_Confirm->isHidden());
  EXPECT_EQ(Session(*w).get(), &haven);
  ui.Btn_Remote_End->click();
  ui.Btn_Exit_Remote_Confirm->click();
  EXPECT_EQ(outside.get(outside.echoport), (std::vector<std::string>{"-e", "-d"}));
  EXPECT_EQ(outside.get(outside.mailbox), (std::vector<int>{17, 16, 17}));
  EXPECT_EQ(outside.get(outside.records).back(),
            (std::pair<RecordEvent, std::string>{RecordEvent::End, kRemoteSn}));
  EXPECT_EQ(Session(*w), nullptr);
  EXPECT_EQ(released, 1);  // both handles let go
  EXPECT_FALSE(w->remoteState().sessionActive);
  EXPECT_EQ(w->currentPage().get(), Page::Remote);
  EXPECT_EQ(ui.Tab_Stack->currentIndex(), 1);
}

// Every failure switches the adapter off again, leaves no session, does not
// touch the mailbox and posts no record; the inputs are usable again.
TEST_F(RemotePageTest, RelaySessionFailuresUndoTheAdapterAndLeaveNoSession) {
  struct Case {
    const char* name;
    const char* relay;
    bool adapter;
    int32_t status;
    bool object;
    const char* toast;
    bool loggedIn;
  };
  const Case cases[] = {
      {"lookup finds no server", "", true, 0, true, "VCI is not online", false},
      {"adapter never comes up", "10.1.2.3", false, 0, true, "enable netcard failure", false},
      {"wrong code", "10.1.2.3", true, 5, false, "Password error", true},
      {"server refuses", "10.1.2.3", true, 4, false, "connect server timeout", true},
      // An object the library hands back without being logged in is no session.
      {"object not logged in", "10.1.2.3", true, 1, true, "connect server timeout", true},
  };
  auto w = Make();
  w->form().Btn_Remote->click();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outside.clear();
    logins.clear();
    released = 0;
    relayAddress = c.relay;
    adapterUp = c.adapter;
    loginStatus = c.status;
    loginObject = c.object;
    EXPECT_EQ(Connect(*w, QString::fromLatin1(kRemoteSn), QStringLiteral("246810")),
              QObject::tr(c.toast));
    EXPECT_EQ(outside.get(outside.echoport), (std::vector<std::string>{"-e", "-d"}));
    EXPECT_TRUE(outside.get(outside.mailbox).empty());
    EXPECT_TRUE(outside.get(outside.records).empty());
    EXPECT_EQ(logins.size(), c.loggedIn ? 1u : 0u);
    EXPECT_EQ(released, c.object && c.loggedIn ? 1 : 0);
    EXPECT_EQ(Session(*w), nullptr);
    EXPECT_EQ(w->currentPage().get(), Page::Remote);
    EXPECT_TRUE(w->form().Btn__Verification_Confirm->isEnabled());
  }
}

// The window's adapter step: a tool that does not switch the adapter on
// ends the set-up at once (nothing to undo, nothing asked, no session) and
// the window says so; one that does not switch it off at the end is told
// too, and the session ends all the same.
TEST_F(RemotePageTest, AnAdapterStepThatFailsIsToldAndGoesNoFurther) {
  ASSERT_TRUE(areas.ok());
  *quiet.echoportWorks = false;
  auto w = MakeWithTheWindowsAdapterStep();
  auto& ui = w->form();
  ui.Btn_Remote->click();
  StartConnect(*w, QString::fromLatin1(kRemoteSn), QStringLiteral("246810"));
  EXPECT_TRUE(WaitUntil([&] { return !w->remotePage().setupRunning(); }, 5000));
  EXPECT_TRUE(
      WaitUntil([&] { return ToastText(*w) == QObject::tr("enable netcard failure"); }, 3000));
  auto calls = [this] {
    std::lock_guard<std::mutex> guard(*quiet.echoportLock);
    return *quiet.echoportCalls;
  };
  EXPECT_EQ(calls(), std::vector<std::string>{"-e"});
  EXPECT_TRUE(lookups.empty());
  EXPECT_TRUE(logins.empty());
  EXPECT_EQ(Session(*w), nullptr);
  EXPECT_EQ(areas.mailbox()[wire::kMailboxCommandOffset], wire::VCI_FUNC_RELAY_OFF);
  EXPECT_TRUE(ui.Btn__Verification_Confirm->isEnabled());
  // The failure's words stay for their time.
  ASSERT_TRUE(WaitUntil([&] { return !Toast(*w)->isVisible(); }, 3000));

  *quiet.echoportWorks = true;
  EXPECT_EQ(Connect(*w, QString::fromLatin1(kRemoteSn), QStringLiteral("246810")),
            QObject::tr("connection established successfully"));
  ASSERT_EQ(Session(*w).get(), &haven);
  *quiet.echoportWorks = false;
  ui.Btn_Remote_End->click();
  ui.Btn_Exit_Remote_Confirm->click();
  EXPECT_TRUE(
      WaitUntil([&] { return ToastText(*w) == QObject::tr("disable netcard failure"); }, 3000));
  EXPECT_EQ(calls(), (std::vector<std::string>{"-e", "-e", "-d"}));
  EXPECT_EQ(Session(*w), nullptr);
  EXPECT_EQ(w->currentPage().get(), Page::Remote);
}

// The texts of the adapter step's failures in one language.
struct AdapterTexts {
  QString enableFailed, disableFailed, notOnline, outsideTheGroup, noAdapter;
};
AdapterTexts SpeakAdapterTexts(bool chinese) {
  AppSettings::instance().setLanguage(chinese ? LangZh : LangEn);
  if (chinese)
    return {QString::fromUtf8("启用网卡失败"), QString::fromUtf8("禁用网卡失败"),
            QString::fromUtf8("VCI不在线"),
            QString::fromUtf8("只有 root 和用户组“vcitech”的成员可以启用或禁用网卡"),
            QString::fromUtf8("此电脑未安装网卡“korvain quorvex”")};
  return {QStringLiteral("enable netcard failure"), QStringLiteral("disable netcard failure"),
          QStringLiteral("VCI is not online"),
          QStringLiteral("Only root and the members of the group \"vcitech\" may switch the "
                         "adapter"),
          QStringLiteral("No adapter \"korvain quorvex\" is installed on this PC")};
}

// Puts the language back as it was when the test began.
struct KeepLanguage {
  const QString language = AppSettings::instance().language();
  ~KeepLanguage() { AppSettings::instance().setLanguage(language); }
};

// A person who starts a session is told, below the system's words, why the
// adapter could not be switched on where it is something to act on: outside
// the adapter tool's group (the setting's group), a tool the guard refused,
// or no adapter installed.  The set-up goes no further.
TEST_F(RemotePageTest, APersonIsToldWhyTheAdapterStepFailed) {
  test::ScopedEnv env;
  env.Setting("ServiceGroup", "vcitech");
  AdapterToolRun refused(AdapterToolRun::Outcome::Refused);
  refused.refusal.reason = platform::GuardReason::kMissing;
  refused.refusal.place = "/opt/korvain/Echoport";
  KeepLanguage language;
  for (const bool chinese : {true, false}) {
    SCOPED_TRACE(chinese ? "zh" : "en");
    const AdapterTexts t = SpeakAdapterTexts(chinese);
    const struct {
      AdapterToolRun run;
      QString why;
    } cases[] = {
        {AdapterToolRun(AdapterToolRun::Outcome::NotAllowed), t.outsideTheGroup},
        {AdapterToolRun(AdapterToolRun::Outcome::NoAdapter), t.noAdapter},
        {refused, QStringLiteral("/opt/korvain/Echoport: ") +
                      (chinese ? QString::fromUtf8("不存在") : QStringLiteral("missing"))},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.why.toStdString());
      quiet.setOutcome("-e", c.run);
      auto w = MakeWithTheWindowsAdapterStep();
      w->form().Btn_Remote->click();
      StartConnect(*w, QString::fromLatin1(kRemoteSn), QStringLiteral("246810"));
      EXPECT_TRUE(WaitUntil([&] { return !w->remotePage().setupRunning(); }, 5000));
      const QString told = t.enableFailed + QLatin1Char('\n') + c.why;
      EXPECT_TRUE(WaitUntil([&] { return ToastText(*w) == told; }, 3000))
          << ToastText(*w).toStdString();
      EXPECT_TRUE(lookups.empty());
      EXPECT_EQ(Session(*w), nullptr);
    }
  }
}

// A set-up that gives up (the mapping service finds no relay server) and
// cannot switch the adapter off again: the adapter's words stay on screen
// for their time, with the set-up's own words below them, in both
// languages.  The toast is watched as it is drawn, every few milliseconds.
TEST_F(RemotePageTest, AFailedAdapterStepAtASetUpsEndStaysOnScreen) {
  relayAddress.clear();  // "VCI is not online"
  quiet.setOutcome("-d", AdapterToolRun::Outcome::Failed);
  KeepLanguage language;
  for (const bool chinese : {true, false}) {
    SCOPED_TRACE(chinese ? "zh" : "en");
    const AdapterTexts t = SpeakAdapterTexts(chinese);
    auto w = MakeWithTheWindowsAdapterStep();
    TMessageBox* toast = Toast(*w);
    ASSERT_NE(toast, nullptr);
    w->form().Btn_Remote->click();
    StartConnect(*w, QString::fromLatin1(kRemoteSn), QStringLiteral("246810"));
    QElapsedTimer clock;
    clock.start();
    qint64 firstSeen = -1;
    bool both = false;
    std::vector<std::string> gone;  // what showed instead while the words should have stayed
    // Most of its 1.2 s (the set-up's words come within milliseconds).
    while (clock.elapsed() < 5000 && (firstSeen < 0 || clock.elapsed() < firstSeen + 700)) {
      const QString shown = toast->isVisible() ? toast->tipText() : QString();
      const bool adapter = shown.split(QLatin1Char('\n')).contains(t.disableFailed);
      if (adapter && firstSeen < 0) firstSeen = clock.elapsed();
      if (firstSeen >= 0 && !adapter) gone.push_back(shown.toStdString());
      both = both || (adapter && shown.split(QLatin1Char('\n')).contains(t.notOnline));
      QTest::qWait(5);
    }
    ASSERT_GE(firstSeen, 0) << "the adapter's failure was never shown";
    EXPECT_TRUE(gone.empty()) << "replaced by: " << gone.front();
    EXPECT_TRUE(both) << "the set-up's own words never showed with it";
    EXPECT_FALSE(w->remotePage().setupRunning());
  }
}

// One session set-up at a time.  While a relay set-up runs (its mapping
// service does not answer), the LAN page cannot be opened and its listener
// and connect start nothing; when the set-up has given up (the adapter
// off), listening works.  While this PC listens, the relay set-up cannot
// start; once the listener is closed, it can.
TEST_F(RemotePageTest, OneSessionSetUpAtATime) {
  // All of these outlive the window: its jobs and its monitor use them.
  std::atomic<bool> entered{false}, release{false};
  std::vector<uint16_t> ports;
  std::atomic<int> connects{0};
  struct Harbor : Linkharbor {
    void GetConnectionStatus(int32_t* s, char*, char*, char*) override {
      *s = relay::haven::SER_SOCKET_STATUS_CONN_OK;  // waits for its peer
    }
    void GetClientSendLength(uint64_t* l) override { *l = 0; }
    void GetClientReadLength(uint64_t* l) override { *l = 0; }
    void GetPing(int32_t* p) override { *p = 0; }
    void GetDoipMod(int32_t* m) override { *m = 0; }
    void SetDoipMod(int32_t) override {}
  } harbor;
  auto w = Make();
  auto& ui = w->form();
  auto& lan = w->remotePage().lanPage();
  lan.calls().listen = [&](uint16_t port, int32_t* status) {
    ports.push_back(port);
    *status = relay::haven::SER_SOCKET_STATUS_CONN_OK;
    return std::shared_ptr<Linkharbor>(&harbor, [](Linkharbor*) {});
  };
  lan.calls().connect = [&connects](const std::string&, uint16_t, const std::string&, uint32_t,
                                    const std::string&, int32_t* status) {
    ++connects;
    *status = relay::rover::SER_SOCKET_STATUS_CONN_ERR;
    return std::shared_ptr<Linkrover>();
  };
  w->remotePage().relaySetup().calls().lookup =
      [&entered, &release](const char*, const char*, char*, const std::function<bool()>& stopping) {
        entered = true;
        while (!release && !stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
      };
  ui.Btn_Remote->click();
  StartConnect(*w, QString::fromLatin1(kRemoteSn), QStringLiteral("246810"));
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }, 5000));

  // The LAN page stays shut, and its controls start nothing.
  EXPECT_TRUE(WaitUntil([&] { return !ui.Btn_Remote_P2P->isEnabled(); }, 3000));
  ui.Btn_Remote_P2P->click();
  EXPECT_EQ(w->currentPage().get(), Page::Remote);
  ui.lineEdit_ServerPort->setText(QStringLiteral("24000"));
  ui.lineEdit_CServerAddr->setText(QStringLiteral("10.13.3.1"));
  ui.lineEdit_CServerPort->setText(QStringLiteral("24000"));
  EXPECT_FALSE(ui.Btn_Remote_Listen->isEnabled());
  EXPECT_FALSE(ui.Btn_Remote_Conn->isEnabled());
  w->remoteState().remoteKey = 246810;
  lan.Slots_P2pListen();
  lan.Slots_P2pRmtConn();
  EXPECT_FALSE(lan.connectRunning());
  EXPECT_TRUE(ports.empty());
  EXPECT_EQ(outside.get(outside.echoport), std::vector<std::string>{"-e"});
  EXPECT_TRUE(outside.get(outside.mailbox).empty());

  // The set-up gives up: the adapter goes off, and the LAN page is usable.
  release = true;
  ASSERT_TRUE(WaitUntil([&] { return !w->remotePage().setupRunning(); }, 5000));
  EXPECT_EQ(outside.get(outside.echoport), (std::vector<std::string>{"-e", "-d"}));
  ASSERT_TRUE(WaitUntil([&] { return ui.Btn_Remote_P2P->isEnabled(); }, 3000));
  ui.Btn_Remote_P2P->click();
  ASSERT_EQ(w->currentPage().get(), Page::LanSession);
  ui.lineEdit_ServerPort->setText(QStringLiteral("24001"));
  ASSERT_TRUE(ui.Btn_Remote_Listen->isEnabled());
  ui.Btn_Remote_Listen->click();
  EXPECT_EQ(ports, std::vector<uint16_t>{24001});
  EXPECT_FALSE(ui.widget_Verification_5->isHidden());
  EXPECT_EQ(outside.get(outside.echoport), (std::vector<std::string>{"-e", "-d", "-e"}));
  EXPECT_EQ(outside.get(outside.mailbox), std::vector<int>{16});

  // Listening: no relay set-up starts, whatever refreshes meanwhile.
  ui.Btn_Return_P2PConnect->click();
  ASSERT_EQ(w->currentPage().get(), Page::Remote);
  w->statusPage().refresh();
  EXPECT_FALSE(ui.Btn_Remote_Connect->isEnabled());
  w->remotePage().ClickButtonLogin(ui.Btn_Remote_Connect);
  EXPECT_TRUE(ui.widget_Verification->isHidden());
  ui.lineEdit_Passcode->setText(QStringLiteral("246810"));
  w->remotePage().Solt_Confirm_connection();
  EXPECT_FALSE(w->remotePage().setupRunning());
  EXPECT_TRUE(ui.Btn__Verification_Confirm->isEnabled());
  EXPECT_EQ(connects, 0);

  // The listener closed, the relay set-up can start again.
  ui.Btn_CloseListen->click();
  EXPECT_EQ(outside.get(outside.echoport), (std::vector<std::string>{"-e", "-d", "-e", "-d"}));
  ASSERT_TRUE(WaitUntil([&] { return ui.Btn_Remote_Connect->isEnabled(); }, 3000));
  StandIn(*w);
  EXPECT_EQ(Connect(*w, QString::fromLatin1(kRemoteSn), QStringLiteral("246810")),
            QObject::tr("connection established successfully"));
  EXPECT_EQ(Session(*w).get(), &haven);
  w.reset();
}

// Connect stays disabled while a set-up runs, wherever the user went
// meanwhile: leaving the remote page and coming back, each way through the
// status refresh, does not make it usable, nor does the code panel open
// under the busy panel.  Once the set-up has ended, it is usable again.
TEST_F(RemotePageTest, ConnectStaysDisabledWhileASetUpRuns) {
  std::atomic<bool> entered{false}, release{false};  // outlive the window's set-up job
  auto w = Make();
  auto& ui = w->form();
  w->remotePage().relaySetup().calls().lookup =
      [&entered, &release](const char*, const char*, char*, const std::function<bool()>& stopping) {
        entered = true;
        while (!release && !stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
      };
  ui.Btn_Remote->click();
  StartConnect(*w, QString::fromLatin1(kRemoteSn), QStringLiteral("246810"));
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }, 5000));
  EXPECT_FALSE(ui.Btn_Remote_Connect->isEnabled());
  for (QPushButton* elsewhere : {ui.Btn_Device, ui.Btn_Drivers}) {
    SCOPED_TRACE(elsewhere->objectName().toStdString());
    elsewhere->click();
    w->statusPage().refresh();
    ui.Btn_Remote->click();
    w->statusPage().refresh();
    EXPECT_EQ(w->currentPage().get(), Page::Remote);
    EXPECT_FALSE(ui.Btn_Remote_Connect->isEnabled());
  }
  w->remotePage().ClickButtonLogin(ui.Btn_Remote_Connect);
  EXPECT_TRUE(ui.widget_Verification->isHidden());

  release = true;
  ASSERT_TRUE(WaitUntil([&] { return !w->remotePage().setupRunning(); }, 5000));
  EXPECT_EQ(ToastText(*w), QObject::tr("VCI is not online"));
  w->statusPage().refresh();
  EXPECT_TRUE(ui.Btn_Remote_Connect->isEnabled());
}

TEST_F(RemotePageTest, BadInputsAndTheWrongHardwareStartNothing) {
  ASSERT_TRUE(areas.ok());
  auto w = Make();
  auto& ui = w->form();
  auto& page = w->remotePage();
  ui.Btn_Remote->click();
  ASSERT_TRUE(WaitUntil([&] { return ui.Btn_Remote_Connect->isEnabled(); }, 5000));
  page.ClickButtonLogin(ui.Btn_Shadowlane);  // no VCI here
  EXPECT_EQ(ToastText(*w), QObject::tr("Please connect the VCI Device First"));
  ui.lineEdit_Num_RemoteVIC->clear();
  ui.Btn_Remote_Connect->click();
  EXPECT_EQ(ToastText(*w), QObject::tr("Please enter SN"));
  EXPECT_TRUE(ui.widget_Verification->isHidden());
  struct Case {
    const char* sn;
    const char* code;
    const char* toast;
  };
  for (const Case& c :
       {Case{"W9CC2412A00000E", "246810", "The format of the serial number is incorrect!"},
        Case{kRemoteSn, "24681", "The format of the verification code is incorrect!"}}) {
    EXPECT_EQ(Connect(*w, QString::fromLatin1(c.sn), QString::fromLatin1(c.code)),
              QObject::tr(c.toast));
    EXPECT_TRUE(ui.Btn__Verification_Confirm->isEnabled());
    EXPECT_TRUE(ui.Btn_Remote_Connect->isEnabled());
  }
  // With a VCI attached the relay session is refused before the panel opens.
  areas.publish(UsbVci());
  ASSERT_TRUE(WaitUntil([&] { return w->snapshot().record.SN[0] != '\0'; }, 5000));
  page.ClickButtonLogin(ui.Btn_Remote_Connect);
  EXPECT_EQ(ToastText(*w), QObject::tr("Please eject the VCI Device First"));
  EXPECT_TRUE(lookups.empty());
  EXPECT_TRUE(outside.get(outside.echoport).empty());
}

// A session whose relay link is lost is ended by the monitor as by the user:
// the objects go, the adapter goes off, the service leaves relay mode, the
// remote page comes back and the end is recorded.
TEST_F(RemotePageTest, RelaySessionLostIsEndedByTheMonitor) {
  auto w = Make();
  w->form().Btn_Remote->click();
  ASSERT_EQ(Connect(*w, QString::fromLatin1(kRemoteSn), QStringLiteral("246810")),
            QObject::tr("connection established successfully"));
  ASSERT_EQ(w->currentPage().get(), Page::RemoteSession);
  outside.clear();
  haven.status = relay::haven::SER_SOCKET_STATUS_CONN_ERR;
  ASSERT_TRUE(WaitUntil([&] { return w->currentPage().get() == Page::Remote; }, 8000));
  EXPECT_EQ(outside.get(outside.echoport), std::vector<std::string>{"-d"});
  EXPECT_EQ(outside.get(outside.mailbox), std::vector<int>{17});
  EXPECT_EQ(outside.get(outside.records),
            (std::vector<std::pair<RecordEvent, std::string>>{{RecordEvent::End, kRemoteSn}}));
  EXPECT_EQ(Session(*w), nullptr);
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(w->remoteState().sessionActive);
  EXPECT_EQ(w->snapshot().delayB, -1);
}

// A J2534-over-network session is closed before its handles go; without one
// only the mode is left.
TEST_F(RemotePageTest, StopShadowlaneClosesOnlyAClosingSession) {
  auto w = Make();
  auto& state = w->remoteState();
  SessionControl& sessions = w->remotePage().sessions();
  FakeClosingHaven lane;
  for (const bool held : {true, false}) {
    {
      std::lock_guard<std::mutex> guard(state.lock);
      state.pendingSession = held ? std::shared_ptr<Linkhaven>(&lane, [](Linkhaven*) {})
                                  : std::shared_ptr<Linkhaven>();
    }
    state.shadowlaneMode = true;
    sessions.stopShadowlane();
    EXPECT_FALSE(state.shadowlaneMode);
    EXPECT_EQ(lane.closed, 1);
  }
  sessions.stopShadowlane();  // not in that mode: nothing is closed
  EXPECT_EQ(lane.closed, 1);
}

// The window's teardown ends a set-up that waits for the adapter at once and
// switches the adapter off again.
TEST_F(RemotePageTest, TeardownDuringARelaySetUpEndsItsWait) {
  auto w = Make();
  w->remotePage().relaySetup().timing().adapterWaitMs = 60000;
  w->form().Btn_Remote->click();
  StartConnect(*w, QString::fromLatin1(kRemoteSn), QStringLiteral("246810"));
  ASSERT_TRUE(WaitUntil([&] { return outside.get(outside.echoport).size() == 1; }, 3000));
  QElapsedTimer t;
  t.start();
  w.reset();
  EXPECT_LT(t.elapsed(), 5000) << "teardown waited the adapter wait out";
  EXPECT_EQ(outside.get(outside.echoport), (std::vector<std::string>{"-e", "-d"}));
  EXPECT_TRUE(logins.empty());
}

// The relay server lookups ask the mapping service with the usual time-outs
// (a minute to connect, half a minute for the answer): the monitor's (the
// list of relay servers) and the relay set-up's.  Closing the window while
// either waits for a service that does not answer ends it at once; the
// set-up switches the adapter off again.
TEST_F(RemotePageTest, TeardownDuringALookupToASilentMappingServiceReturnsPromptly) {
  test::ScopedEnv env;
  const std::string base = "http://" WINDOW_TEST_NET "11:";
  {
    SilentService mapping(WINDOW_TEST_NET "11");
    ASSERT_TRUE(mapping.ok());
    env.Setting("MappingServiceUrl", base + std::to_string(mapping.port()));
    auto w = MakeWatched();
    ASSERT_TRUE(WaitUntil([&] { return mapping.reached(); }, 5000));
    QElapsedTimer t;
    t.start();
    w.reset();
    EXPECT_LT(t.elapsed(), 3000) << "teardown waited for the monitor's lookup";
  }
  // The monitor gets its list; the set-up's lookup goes unanswered.
  tools::MappingDouble mapping;
  mapping.SetRelayAddress("10.13.2.2");
  mapping.SetLookupSilent(true);
  ASSERT_TRUE(mapping.Start(WINDOW_TEST_NET "11", 0));
  env.Setting("MappingServiceUrl", base + std::to_string(mapping.port()));
  outside.clear();
  auto w = MakeWatched();  // the set-up's own lookup
  w->form().Btn_Remote->click();
  StartConnect(*w, QString::fromLatin1(kRemoteSn), QStringLiteral("246810"));
  ASSERT_TRUE(WaitUntil([&] { return mapping.requestCount() > 0; }, 5000));
  QElapsedTimer t;
  t.start();
  w.reset();
  EXPECT_LT(t.elapsed(), 3000) << "teardown waited for the set-up's lookup";
  EXPECT_EQ(outside.get(outside.echoport), (std::vector<std::string>{"-e", "-d"}));
  EXPECT_TRUE(outside.get(outside.mailbox).empty());
}

// Closing the window with a relay session (running, or set up and not yet
// shown) undoes it as a failed session is: the object is released, the
// adapter goes off and the service leaves relay mode.
TEST_F(RemotePageTest, TeardownDuringARelaySessionLeavesRelayModeOff) {
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "session running" : "session set up, not yet shown");
    outside.clear();
    released = 0;
    auto w = Make();
    if (shown) {
      w->form().Btn_Remote->click();
      ASSERT_EQ(Connect(*w, QString::fromLatin1(kRemoteSn), QStringLiteral("246810")),
                QObject::tr("connection established successfully"));
      ASSERT_EQ(outside.get(outside.mailbox).back(), wire::VCI_FUNC_RELAY_ON);
    } else {
      std::lock_guard<std::mutex> guard(w->remoteState().lock);
      w->remoteState().pendingSession =
          std::shared_ptr<Linkhaven>(&haven, [this](Linkhaven*) { ++released; });
    }
    w.reset();
    EXPECT_EQ(released, 1);
    ASSERT_FALSE(outside.get(outside.echoport).empty());
    EXPECT_EQ(outside.get(outside.echoport).back(), "-d");
    ASSERT_FALSE(outside.get(outside.mailbox).empty());
    EXPECT_EQ(outside.get(outside.mailbox).back(), wire::VCI_FUNC_RELAY_OFF);
  }
}

// The user ends the session while the monitor, which has just found the
// link broken, ends it too: one of them ends it, once.
TEST_F(RemotePageTest, UserExitDuringTheMonitorsEndPostsOneEndRecord) {
  std::atomic<bool> polling{false}, exited{false};
  haven.onStatus = [&] {
    if (haven.status == relay::haven::SER_SOCKET_STATUS_NO_ERR) return;
    polling = true;
    for (int i = 0; i < 250 && !exited; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  auto w = Make();
  auto& ui = w->form();
  ui.Btn_Remote->click();
  ASSERT_EQ(Connect(*w, QString::fromLatin1(kRemoteSn), QStringLiteral("246810")),
            QObject::tr("connection established successfully"));
  ASSERT_TRUE(WaitUntil([&] { return w->snapshot().delayB == 12; }, 5000));
  outside.clear();
  haven.status = relay::haven::SER_SOCKET_STATUS_CONN_ERR;
  ASSERT_TRUE(WaitUntil([&] { return polling.load(); }, 8000));
  ui.Btn_Remote_End->click();
  ui.Btn_Exit_Remote_Confirm->click();
  exited = true;
  // The monitor's pass has ended.
  ASSERT_TRUE(WaitUntil([&] { return w->snapshot().delayB == -1; }, 5000));
  EXPECT_EQ(outside.get(outside.records),
            (std::vector<std::pair<RecordEvent, std::string>>{{RecordEvent::End, kRemoteSn}}));
  EXPECT_EQ(outside.get(outside.mailbox), std::vector<int>{wire::VCI_FUNC_RELAY_OFF});
  EXPECT_EQ(released, 1);
  w.reset();
  haven.onStatus = nullptr;
}

// ------------------------------------------------------------ the relay keeper

class RelayKeeperTest : public ::testing::Test {
 protected:
  RelayKeeperTest() : keeper(state, [this] { return vci; }) {
    std::snprintf(vci.SN, sizeof vci.SN, "%s", "W9CC2412A0000001");
    std::snprintf(vci.key, sizeof vci.key, "%s", "DK1");
    keeper.login() = [this](const std::string& server, const std::string& sn, uint32_t key,
                            const std::string& deviceKey, int32_t* status) {
      lockFree = lockFree && LockIsFree(state.lock);
      logins.push_back(server + " " + sn + " " + std::to_string(key) + " " + deviceKey);
      *status = loginStatus;
      return std::shared_ptr<Linkrover>(&rover, [this](Linkrover*) { ++released; });
    };
  }
  std::shared_ptr<Linkrover> Client() { return state.relayClient(); }

  RemoteState state;
  VciRecord vci;
  RelayKeeper keeper;
  QuietRover rover;
  std::vector<std::string> logins;
  int32_t loginStatus = relay::rover::SER_SOCKET_STATUS_WAIT_CTRL_CONN;
  int released = 0;
  bool lockFree = true;
};

TEST_F(RelayKeeperTest, LogsInWhenAllowedAndKeepsOnlyALoggedInClient) {
  keeper.pass();  // no relay server yet
  {
    std::lock_guard<std::mutex> guard(state.lock);
    state.relayServerIp = "10.13.2.2";
  }
  keeper.pass();  // no code yet
  state.remoteKey = 246810;
  state.remoteDisabled = true;
  keeper.pass();
  EXPECT_TRUE(logins.empty());

  state.remoteDisabled = false;
  loginStatus = relay::rover::SER_SOCKET_STATUS_CONN_ERR;  // an object, but not logged in
  keeper.pass();
  EXPECT_EQ(logins, std::vector<std::string>{"10.13.2.2 W9CC2412A0000001 246810 DK1"});
  EXPECT_EQ(Client(), nullptr);
  EXPECT_EQ(released, 1);

  loginStatus = relay::rover::SER_SOCKET_STATUS_WAIT_CTRL_CONN;
  keeper.pass();
  EXPECT_EQ(Client().get(), &rover);
  keeper.pass();  // held: no new login
  EXPECT_EQ(logins.size(), 2u);

  // A new code: a new login with it replaces the client.
  state.remoteKey = 135790;
  state.remoteKeyChanged = true;
  keeper.pass();
  EXPECT_EQ(logins.back(), "10.13.2.2 W9CC2412A0000001 135790 DK1");
  EXPECT_EQ(released, 2);
  EXPECT_FALSE(state.remoteKeyChanged);
  EXPECT_TRUE(lockFree) << "a login ran under the session lock";
}

TEST_F(RelayKeeperTest, OtherSessionsOnThisPcKeepItFromLoggingIn) {
  {
    std::lock_guard<std::mutex> guard(state.lock);
    state.relayServerIp = "10.13.2.2";
  }
  state.remoteKey = 246810;
  QuietRover lan;
  FakeHaven technician;
  struct Case {
    const char* name;
    std::function<void(bool)> set;
    bool clearsCodeChange;
  };
  const Case cases[] = {
      {"LAN client",
       [&](bool on) {
         std::lock_guard<std::mutex> guard(state.lock);
         state.p2pClient = on ? std::shared_ptr<Linkrover>(&lan, [](Linkrover*) {}) : nullptr;
       },
       true},
      {"J2534 over the network", [&](bool on) { state.shadowlaneMode = on; }, true},
      {"technician session",
       [&](bool on) {
         std::lock_guard<std::mutex> guard(state.lock);
         state.remoteSession =
             on ? std::shared_ptr<Linkhaven>(&technician, [](Linkhaven*) {}) : nullptr;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(true);
    state.remoteKeyChanged = true;
    keeper.pass();
    EXPECT_TRUE(logins.empty());
    EXPECT_EQ(state.remoteKeyChanged.load(), !c.clearsCodeChange);
    c.set(false);
  }
  keeper.pass();
  EXPECT_EQ(logins.size(), 1u);
}

// The keeper runs on the window's runner; closing the window while it logs
// in waits for that bounded login only, then releases the client.
TEST_F(RemotePageTest, TeardownWhileTheRelayKeeperLogsIn) {
  ASSERT_TRUE(areas.ok());
  wire::VciDescription vci = UsbVci("W9CC2412A0000011");
  areas.publish(vci);
  std::atomic<int> entered{0}, releasedClients{0};
  QuietRover rover;
  auto w = Make();
  w->remotePage().keeper().login() = [&](const std::string&, const std::string&, uint32_t,
                                         const std::string&, int32_t* status) {
    ++entered;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // as a slow server
    *status = relay::rover::SER_SOCKET_STATUS_WAIT_CTRL_CONN;
    return std::shared_ptr<Linkrover>(&rover, [&](Linkrover*) { ++releasedClients; });
  };
  ASSERT_TRUE(WaitUntil([&] { return w->snapshot().record.SN[0] != '\0'; }, 5000));
  {
    std::lock_guard<std::mutex> guard(w->remoteState().lock);
    w->remoteState().relayServerIp = "10.13.2.2";
  }
  w->remoteState().remoteKey = 246810;
  ASSERT_TRUE(WaitUntil([&] { return entered > 0; }, 5000));
  w.reset();
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(releasedClients, 1);
}

// ------------------------------------------------------------ verification codes

class VerificationCodeTest : public RemotePageTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(areas.ok());
    vcisim::WifiModuleOptions options;
    options.bindAddress = moduleAddress();
    options.remoteKey = "000000";  // a VCI without a code of its own
    module = std::make_unique<vcisim::WifiModuleServer>(options);
    std::string error;
    ASSERT_TRUE(module->Start(&error)) << error;
  }
  // Each fixture's module listens on an address of its own: tests run side by side.
  virtual std::string moduleAddress() const { return WINDOW_TEST_NET "5"; }
  std::unique_ptr<vcisim::WifiModuleServer> module;
};

TEST_F(VerificationCodeTest, PersistentCodeIsGivenBackAndTemporaryCodesAreRandom) {
  const std::string sn = "W9CC2412A0000012";
  // A persistent code kept from before: the monitor gives it to the VCI,
  // which has none (it reports 000000).
  ASSERT_TRUE(VerificationCode::writePersistent(sn, "246810"));
  const std::string folder = VerificationCode::privateFolder();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder + "/longTimeCode.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.rfind(root.path(), 0), 0u) << folder;

  wire::VciDescription vci = UsbVci(sn);
  vci.vciIP = WINDOW_TEST_NET "5";
  areas.publish(vci);
  auto w = Make();
  auto& ui = w->form();
  ui.Btn_Remote->click();
  ASSERT_TRUE(WaitUntil([&] { return ui.Edit_Remote_AuthCode->text() == "246810"; }, 8000))
      << ui.Edit_Remote_AuthCode->text().toStdString();
  EXPECT_EQ(module->Status().remoteKey, "246810");
  ASSERT_TRUE(WaitUntil([&] { return ui.Btn_SetAuthCode->isEnabled(); }, 5000));

  // To a temporary code: a new one of six digits, never starting with 0.
  auto& page = w->remotePage();
  ui.Btn_SetAuthCode->click();
  EXPECT_FALSE(ui.Btn_SetAuthCode->isEnabled());
  ASSERT_TRUE(page.codeChangeRunning());
  ASSERT_TRUE(WaitUntil([&] { return !page.codeChangeRunning(); }, 8000));
  EXPECT_EQ(ui.Btn_SetAuthCode->text(), QObject::tr("Temporary verification code"));
  EXPECT_TRUE(ui.Btn_SetAuthCode->isEnabled());
  const QString temporary = ui.Edit_Remote_AuthCode->text();
  EXPECT_EQ(temporary.toStdString(), module->Status().remoteKey);
  EXPECT_EQ(temporary.size(), 6);
  EXPECT_NE(temporary.at(0), QLatin1Char('0'));
  EXPECT_EQ(ToastText(*w), QObject::tr("Successfully modified"));
  EXPECT_TRUE(w->remoteState().remoteKeyChanged);
  EXPECT_EQ(VerificationCode::readPersistent(sn), "246810");

  // Back to the persistent code.
  ui.Btn_SetAuthCode->click();
  ASSERT_TRUE(page.codeChangeRunning());
  ASSERT_TRUE(WaitUntil([&] { return !page.codeChangeRunning(); }, 8000));
  EXPECT_EQ(ui.Edit_Remote_AuthCode->text(), "246810");
  EXPECT_EQ(ui.Btn_SetAuthCode->text(), QObject::tr("Persistent verification code"));

  // Remote assistance off and on again.
  ui.Btn_Disable_Remote->click();
  EXPECT_TRUE(w->remoteState().remoteDisabled);
  EXPECT_EQ(ui.Btn_Disable_Remote->text(), QObject::tr("Remote On"));
  EXPECT_EQ(ui.Edit_Remote_AuthCode->text(), QObject::tr("Remote assistance has been disabled"));
  ui.Btn_SetAuthCode->click();  // no code change while it is off
  EXPECT_FALSE(page.codeChangeRunning());
  ui.Btn_Disable_Remote->click();
  EXPECT_FALSE(w->remoteState().remoteDisabled);
  EXPECT_EQ(ui.Btn_Disable_Remote->text(), QObject::tr("Remote Off"));
  EXPECT_TRUE(WaitUntil([&] { return ui.Edit_Remote_AuthCode->text() == "246810"; }, 3000));

  // The VCI goes: the switch is forced back on.
  ui.Btn_Disable_Remote->click();
  areas.clear();
  EXPECT_TRUE(WaitUntil([&] { return !w->remoteState().remoteDisabled; }, 5000));
  EXPECT_EQ(ui.Btn_Disable_Remote->text(), QObject::tr("Remote Off"));
}

// A VCI that cannot be reached never names its code: the page shows "--"
// and the switch waits, whatever refreshes meanwhile; neither a click nor
// the slot gives the VCI a code or keeps one.
TEST_F(RemotePageTest, NoCodeIsSwitchedWhileTheVciHasNotNamedOne) {
  ASSERT_TRUE(areas.ok());
  const std::string sn = "W9CC2412A0000013";
  wire::VciDescription vci = UsbVci(sn);
  vci.vciIP = WINDOW_TEST_NET "6";  // nothing listens there
  areas.publish(vci);
  auto w = Make();
  auto& ui = w->form();
  ASSERT_TRUE(WaitUntil([&] { return w->snapshot().record.SN[0] != '\0'; }, 5000));
  for (const Page page : {Page::Device, Page::Remote}) {
    w->showPage(page);
    w->statusPage().refresh();
    EXPECT_EQ(ui.Edit_Remote_AuthCode->text(), "--");
    EXPECT_FALSE(ui.Btn_SetAuthCode->isEnabled());
  }
  ui.Btn_SetAuthCode->click();
  w->remotePage().Slot_verification_code();
  EXPECT_FALSE(w->remotePage().codeChangeRunning());
  EXPECT_EQ(ui.Btn_SetAuthCode->text(), QObject::tr("Persistent verification code"));
  EXPECT_TRUE(VerificationCode::readPersistent(sn).empty());
}

// The button names the code the field shows, and the field shows the code
// the VCI holds.  While a switch runs, the caption and the code on show stay
// the old pair.  A switch that fails without an answer (the module closes
// every connection) gives the caption of the code in force before it back,
// in both directions, and shows no code until the VCI, asked again (and
// given none), names the one it holds.
class CodeSwitchTest : public VerificationCodeTest {
 protected:
  std::string moduleAddress() const override { return WINDOW_TEST_NET "14"; }

  // The captions and the failure's toast, in the language of the windows
  // made from now on.
  struct Texts {
    QString persistent, temporary, failed;
  };
  static Texts Speak(bool chinese) {
    AppSettings::instance().setLanguage(chinese ? LangZh : LangEn);
    if (chinese)
      return {QString::fromUtf8("长期验证码"), QString::fromUtf8("临时验证码"),
              QString::fromUtf8("执行失败")};
    return {QStringLiteral("Persistent verification code"),
            QStringLiteral("Temporary verification code"), QStringLiteral("Execution failed")};
  }

  // A switch to a temporary code that the VCI takes (started by a click, or
  // by `start`): the new code shows under its caption, into `code`.
  void SwitchToTemporary(Korvain& w, const Texts& t, QString& code,
                         const std::function<void()>& start = nullptr) {
    auto& ui = w.form();
    if (start)
      start();
    else
      ui.Btn_SetAuthCode->click();
    ASSERT_TRUE(WaitUntil([&] { return !w.remotePage().codeChangeRunning(); }, 15000));
    code = ui.Edit_Remote_AuthCode->text();
    ASSERT_EQ(code.toStdString(), module->Status().remoteKey);
    EXPECT_EQ(ui.Btn_SetAuthCode->text(), t.temporary);
  }
  // A switch with the module failing as `fault`: while it runs, the caption
  // `old` and the code `shown` stay on show; once it has failed, the caption
  // `old` over no code, and the button usable again.
  void FailingSwitch(Korvain& w, vcisim::WifiFault fault, const Texts& t, const QString& old,
                     const QString& shown) {
    auto& ui = w.form();
    module->SetFault(fault);
    ui.Btn_SetAuthCode->click();
    ASSERT_TRUE(w.remotePage().codeChangeRunning());
    EXPECT_EQ(ui.Btn_SetAuthCode->text(), old);
    EXPECT_EQ(ui.Edit_Remote_AuthCode->text(), shown);
    ASSERT_TRUE(WaitUntil([&] { return !w.remotePage().codeChangeRunning(); }, 15000));
    EXPECT_EQ(ToastText(w), t.failed);
    EXPECT_EQ(ui.Btn_SetAuthCode->text(), old);
    EXPECT_FALSE(ui.Btn_SetAuthCode->isEnabled());
    EXPECT_EQ(ui.Edit_Remote_AuthCode->text(), "--");
  }
  // While "--" shows, the switch waits: a click, or the slot, starts nothing
  // (also when the module has just come back, before the VCI is asked).
  static void ClickWhileNoCodeShows(Korvain& w) {
    auto& ui = w.form();
    ASSERT_EQ(ui.Edit_Remote_AuthCode->text(), "--");
    const QString caption = ui.Btn_SetAuthCode->text();
    ui.Btn_SetAuthCode->click();
    w.remotePage().Slot_verification_code();
    EXPECT_FALSE(w.remotePage().codeChangeRunning());
    EXPECT_EQ(ui.Btn_SetAuthCode->text(), caption);
  }
};

TEST_F(CodeSwitchTest, AFailedSwitchKeepsTheCaptionOfTheCodeInForce) {
  const std::string sn = "W9CC2412A0000014";
  ASSERT_TRUE(VerificationCode::writePersistent(sn, "428615"));
  wire::VciDescription vci = UsbVci(sn);
  vci.vciIP = moduleAddress();
  areas.publish(vci);
  for (const bool chinese : {true, false}) {
    SCOPED_TRACE(chinese ? "zh" : "en");
    const Texts t = Speak(chinese);
    module->SetFault(vcisim::WifiFault::None);
    auto w = Make();
    auto& ui = w->form();
    QPushButton* button = ui.Btn_SetAuthCode;
    ui.Btn_Remote->click();
    ASSERT_TRUE(WaitUntil([&] { return ui.Edit_Remote_AuthCode->text() == "428615"; }, 15000));
    ASSERT_TRUE(WaitUntil([&] { return button->isEnabled(); }, 5000));
    EXPECT_EQ(button->text(), t.persistent);

    // To a temporary code, with the module failing: the persistent code stays.
    ASSERT_NO_FATAL_FAILURE(
        FailingSwitch(*w, vcisim::WifiFault::Close, t, t.persistent, QStringLiteral("428615")));
    module->SetFault(vcisim::WifiFault::None);
    ASSERT_NO_FATAL_FAILURE(ClickWhileNoCodeShows(*w));
    ASSERT_TRUE(WaitUntil([&] { return ui.Edit_Remote_AuthCode->text() == "428615"; }, 15000));
    EXPECT_EQ(button->text(), t.persistent);
    EXPECT_TRUE(WaitUntil([&] { return button->isEnabled(); }, 5000));

    QString temporary;
    ASSERT_NO_FATAL_FAILURE(SwitchToTemporary(*w, t, temporary));
    ASSERT_NE(temporary, QStringLiteral("428615"));

    // Back, with the module failing: the temporary code stays in force.
    ASSERT_NO_FATAL_FAILURE(FailingSwitch(*w, vcisim::WifiFault::Close, t, t.temporary, temporary));
    ASSERT_NO_FATAL_FAILURE(ClickWhileNoCodeShows(*w));
    // The module answers again: asked, the VCI names the temporary code,
    // which the page shows under its caption.
    module->SetFault(vcisim::WifiFault::None);
    ASSERT_TRUE(WaitUntil([&] { return ui.Edit_Remote_AuthCode->text() == temporary; }, 15000))
        << ui.Edit_Remote_AuthCode->text().toStdString() << " key " << w->remoteState().remoteKey
        << " module " << module->Status().remoteKey;
    EXPECT_EQ(button->text(), t.temporary);
    EXPECT_EQ(module->Status().remoteKey, temporary.toStdString());

    // Back to the persistent code, which the VCI takes: the one it had.
    ASSERT_TRUE(WaitUntil([&] { return button->isEnabled(); }, 5000));
    button->click();
    ASSERT_TRUE(WaitUntil([&] { return !w->remotePage().codeChangeRunning(); }, 15000));
    EXPECT_EQ(module->Status().remoteKey, "428615");
    EXPECT_EQ(ui.Edit_Remote_AuthCode->text(), "428615");
    EXPECT_EQ(button->text(), t.persistent);
  }
}

// A kept code that begins with 0 is shown and copied as the six digits it
// is (the VCI reports it back as a number), in the field and after a switch
// to a temporary code and back; the switch keeps it, not the built-in
// default.
class ShortCodeTest : public CodeSwitchTest {
 protected:
  std::string moduleAddress() const override { return WINDOW_TEST_NET "16"; }
};

TEST_F(ShortCodeTest, AKeptCodeBeginningWithZeroShowsAndCopiesAsItsSixDigits) {
  const std::string sn = "W9CC2412A0000016";
  ASSERT_TRUE(VerificationCode::writePersistent(sn, "012345"));
  wire::VciDescription vci = UsbVci(sn);
  vci.vciIP = moduleAddress();
  areas.publish(vci);
  auto w = Make();
  auto& ui = w->form();
  QPushButton* button = ui.Btn_SetAuthCode;
  const auto copied = [&] {
    QGuiApplication::clipboard()->clear();
    ui.Btn_CodeCopy->click();
    return QGuiApplication::clipboard()->text();
  };
  ui.Btn_Remote->click();
  ASSERT_TRUE(WaitUntil([&] { return ui.Edit_Remote_AuthCode->text() == "012345"; }, 15000))
      << ui.Edit_Remote_AuthCode->text().toStdString();
  EXPECT_EQ(copied(), "012345");
  ASSERT_TRUE(WaitUntil([&] { return button->isEnabled(); }, 5000));
  for (int i = 0; i < 2; ++i) {  // to a temporary code, and back
    button->click();
    ASSERT_TRUE(w->remotePage().codeChangeRunning());
    ASSERT_TRUE(WaitUntil([&] { return !w->remotePage().codeChangeRunning(); }, 15000));
    ASSERT_TRUE(button->isEnabled());
  }
  EXPECT_EQ(module->Status().remoteKey, "012345");
  EXPECT_EQ(ui.Edit_Remote_AuthCode->text(), "012345");
  EXPECT_EQ(copied(), "012345");
  EXPECT_EQ(VerificationCode::readPersistent(sn), "012345");
}

// A read of the code asked before a switch is never taken after it.  The
// monitor's and the device page's reads, asked when the VCI came, are held
// until a switch back to the persistent code has failed (the module sends
// no seed) after a switch to a temporary code that worked: the page shows
// no code until the VCI, asked again, names the one it holds, the
// temporary code, under its caption.
class StaleCodeReadTest : public CodeSwitchTest {
 protected:
  std::string moduleAddress() const override { return WINDOW_TEST_NET "15"; }
};

TEST_F(StaleCodeReadTest, AReadAskedBeforeASwitchIsNeverTakenAfterIt) {
  const std::string sn = "W9CC2412A0000015";
  ASSERT_TRUE(VerificationCode::writePersistent(sn, "428615"));
  wire::VciDescription vci = UsbVci(sn);
  vci.vciIP = moduleAddress();
  for (const bool chinese : {true, false}) {
    SCOPED_TRACE(chinese ? "zh" : "en");
    const Texts t = Speak(chinese);
    areas.clear();
    module->SetFault(vcisim::WifiFault::None);
    auto w = Make();
    auto& ui = w->form();
    auto& page = w->remotePage();
    QPushButton* button = ui.Btn_SetAuthCode;
    page.codeTiming().attempts = 1;  // a failure is told after one attempt
    // Reads are counted, and held until released (also when the test ends
    // early, before the window goes).
    auto reads = std::make_shared<std::atomic<int>>(0);
    struct Release {
      std::promise<void> promise;
      bool done = false;
      void operator()() {
        if (!done) promise.set_value();
        done = true;
      }
      ~Release() { (*this)(); }
    } release;
    std::shared_future<void> released = release.promise.get_future().share();
    w->remoteState().keyTurns->setReadHook([reads, released] {
      ++*reads;
      released.wait();
    });

    areas.publish(vci);  // on the device page: it and the monitor read the code
    ASSERT_TRUE(WaitUntil([&] { return *reads == 2; }, 15000)) << *reads;
    EXPECT_EQ(module->Status().remoteKey, "428615");  // given by the monitor's read
    ui.Btn_Remote->click();
    w->statusPage().refresh();
    EXPECT_EQ(ui.Edit_Remote_AuthCode->text(), "--");
    EXPECT_FALSE(button->isEnabled());  // no code known yet: the switch waits

    // To a temporary code (the page's own operation, as no read has
    // answered), which the VCI takes, and back, with the module sending no
    // seed.
    QString temporary;
    ASSERT_NO_FATAL_FAILURE(
        SwitchToTemporary(*w, t, temporary, [&page] { page.setRemoteCode(true); }));
    ASSERT_NO_FATAL_FAILURE(
        FailingSwitch(*w, vcisim::WifiFault::NoSeed, t, t.temporary, temporary));

    // The reads asked before the switches answer now.  The sign they have
    // been dealt with: the device page's read is back, and the monitor has
    // taken its answer and asked the VCI again.
    release();
    ASSERT_TRUE(
        WaitUntil([&] { return *reads > 2 && !w->statusPage().keyRequestRunning(); }, 15000))
        << "the monitor never asked again; the page shows "
        << ui.Edit_Remote_AuthCode->text().toStdString() << " under "
        << button->text().toStdString();
    EXPECT_EQ(ui.Edit_Remote_AuthCode->text(), "--");
    EXPECT_EQ(button->text(), t.temporary);

    // The module answers again: the page shows the code the VCI holds.
    module->SetFault(vcisim::WifiFault::None);
    ASSERT_TRUE(WaitUntil([&] { return ui.Edit_Remote_AuthCode->text() != "--"; }, 15000));
    EXPECT_EQ(ui.Edit_Remote_AuthCode->text(), temporary);
    EXPECT_EQ(button->text(), t.temporary);
    EXPECT_EQ(module->Status().remoteKey, temporary.toStdString());
  }
}

// ------------------------------------------------------------ session records

class SessionRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = root.path() + "/ca";
    const std::string script = "'" + test::BinPath("make-test-ca.sh") + "' '" + dir + "' " +
                               std::string(kAddress) + " >/dev/null 2>&1";
    if (std::system(script.c_str()) != 0) GTEST_SKIP() << "no test certificates";
    caFile = dir + "/ca.pem";
    // The double's threads read the patterns too: set before they start.
    env.Setting("MappingCaFile", caFile);
    env.Setting("MappingRecordStartAuth", "rec-start:%s");
    env.Setting("MappingRecordEndAuth", "rec-end:%s");
    service = std::make_unique<tools::MappingDouble>(dir + "/server.pem", dir + "/server.key");
    ASSERT_TRUE(service->Start(kAddress, 0));
    env.Setting("MappingServiceUrl",
                "https://" + std::string(kAddress) + ":" + std::to_string(service->port()));
  }
  static std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  static constexpr const char* kAddress = WINDOW_TEST_NET "8";
  test::ScopedEnv env;
  test::TempRoot root;
  std::string caFile;
  std::unique_ptr<tools::MappingDouble> service;
};

TEST_F(SessionRecordsTest, StartAndEndRecordsCarryTheirOwnDigest) {
  EXPECT_TRUE(SessionRecords::post(RecordEvent::Start, kRemoteSn));
  EXPECT_TRUE(SessionRecords::post(RecordEvent::End, kRemoteSn));
  const auto records = service->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].body, std::string("{\"event\":\"start\",\"sn\":\"") + kRemoteSn + "\"}");
  EXPECT_EQ(records[1].body, std::string("{\"event\":\"end\",\"sn\":\"") + kRemoteSn + "\"}");
  EXPECT_TRUE(records[0].authorized);
  EXPECT_TRUE(records[1].authorized);
  const std::string start = Lower(relay::MD5(std::string("rec-start:") + kRemoteSn).hexdigest());
  EXPECT_EQ(relay::RecordAuthorization(RecordEvent::Start, kRemoteSn), start);
  EXPECT_NE(relay::RecordAuthorization(RecordEvent::End, kRemoteSn), start);
  // A serial number with quotes stays one JSON text.
  EXPECT_TRUE(SessionRecords::post(RecordEvent::End, "A\"B,\"event\":\"start"));
  EXPECT_EQ(service->records().back().sn, "A\"B,\"event\":\"start");
  EXPECT_EQ(service->records().back().event, "end");
}

TEST_F(SessionRecordsTest, AnythingButCode200IsALostRecord) {
  struct Case {
    int status;
    const char* body;
  };
  for (const Case& c :
       {Case{500, "{\"code\":200}"}, Case{200, "not json"}, Case{200, "{\"code\":\"200\"}"},
        Case{200, "{\"code\":401}"}, Case{200, "[200]"}}) {
    service->SetRecordAnswer(c.status, c.body);
    EXPECT_FALSE(SessionRecords::post(RecordEvent::Start, kRemoteSn)) << c.status << c.body;
  }
  service->SetRecordAnswer(0, "");
  // The service's certificate must check out: without its CA nothing is sent.
  env.ClearSetting("MappingCaFile");
  const size_t before = service->records().size();
  EXPECT_FALSE(SessionRecords::post(RecordEvent::Start, kRemoteSn));
  EXPECT_EQ(service->records().size(), before);
}

}  // namespace
}  // namespace korvain::app
