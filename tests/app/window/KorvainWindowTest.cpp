// The main window in-process, offscreen, with the service's areas made by
// the test: start-up effects, navigation, toasts and small slots, the status
// page, Qt's own texts in the window's language, and teardown while workers
// still run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "RemoteTestSupport.h"
#include "TempRoot.h"
#include "WindowTestSupport.h"
#include "app/core/AppSettings.h"
#include "app/core/Constants.h"
#include "app/core/GuardTexts.h"
#include "app/remote/RemoteState.h"
#include "app/remote/WorkshopClientProbe.h"
#include "app/services/CarouselImageWindow.h"
#include "app/services/DriverView.h"
#include "app/services/RouterPage.h"
#include "app/ui/TMessageBox.h"
#include "app/window/StatusPage.h"
#include "support/ScopedEnv.h"

// The silent WiFi modules' addresses; the sanitizer build of these tests,
// which may run at the same time, uses a network of its own.
#ifndef WINDOW_TEST_NET
#define WINDOW_TEST_NET "127.0.9."
#endif

namespace korvain::app {
namespace {

class WindowTest : public WindowFixture {
 protected:
  static QTimer* Timer(Korvain& w, const char* name) {
    return w.findChild<QTimer*>(QString::fromLatin1(name));
  }
  QString Text(Korvain& w, const char* name) {
    if (auto* label = w.findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
    auto* edit = w.findChild<QLineEdit*>(QString::fromLatin1(name));
    return edit ? edit->text() : QStringLiteral("<missing>");
  }
};

TEST_F(WindowTest, MailboxHoldsOnlyRelayOffAfterStart) {
  ASSERT_TRUE(areas.ok());
  std::memset(areas.mailbox(), 0xAB, wire::kAreaSize);
  auto w = Make();
  EXPECT_EQ(areas.mailbox()[0], wire::VCI_FUNC_RELAY_OFF);
  for (size_t i = 1; i < wire::kAreaSize; ++i) ASSERT_EQ(areas.mailbox()[i], 0) << "byte " << i;
}

TEST_F(WindowTest, AdapterToolIsSwitchedOffOnlyWithoutTheVciUsbDevice) {
  for (bool present : {false, true}) {
    quiet.echoportCalls->clear();
    quiet.usbPresent = present;
    auto w = Make();
    const std::vector<std::string> expected =
        present ? std::vector<std::string>{} : std::vector<std::string>{"-d"};
    EXPECT_EQ(*quiet.echoportCalls, expected) << "device present: " << present;
  }
}

TEST_F(WindowTest, NavigationSetsPageAndCurrentPageTogether) {
  auto w = Make();
  auto& ui = w->form();
  struct Step {
    QWidget* widget;
    Page page;
  };
  const std::vector<Step> steps = {
      {ui.Btn_Drivers, Page::Drivers},
      {ui.Btn_Setting, Page::Settings},
      {ui.Btn_Remote, Page::Remote},
      {ui.Btn_Device, Page::Device},
      {ui.lbl_TurnRegister, Page::RegisterAccount},
      {ui.Btn_Return_9, Page::Settings},
      {ui.lbl_TurnResetPW, Page::RetrievePassword},
      {ui.Btn_Return_Router, Page::Device},
      {ui.Btn_Return_2, Page::Settings},
      {ui.Btn_VCI_Cancel, Page::Device},
      {ui.Btn_Drivers, Page::Drivers},
      {ui.Btn_Firmware_Cancel, Page::Device},
  };
  for (const Step& s : steps) {
    if (auto* button = qobject_cast<QPushButton*>(s.widget))
      button->click();
    else
      QTest::mousePress(s.widget, Qt::LeftButton);
    EXPECT_EQ(ui.Tab_Stack->currentIndex(), PageIndex(s.page))
        << s.widget->objectName().toStdString();
    EXPECT_EQ(w->currentPage().get(), s.page) << s.widget->objectName().toStdString();
  }
  // A right click on a filtered label does nothing.
  QTest::mousePress(ui.lbl_TurnRegister, Qt::RightButton);
  EXPECT_EQ(w->currentPage().get(), Page::Device);
  // The monitor's refresh keeps the page the user chose.
  ui.Btn_Setting->click();
  QTest::qWait(1500);
  EXPECT_EQ(ui.Tab_Stack->currentIndex(), PageIndex(Page::Settings));
  EXPECT_EQ(ui.Tab_Stack->count(), kPageCount);
  EXPECT_EQ(ui.Tab_Stack->widget(PageIndex(Page::Settings))->objectName(), "SettingsView");
  EXPECT_EQ(ui.Tab_Stack->widget(PageIndex(Page::Drivers))->objectName(), "DriverView");
  EXPECT_EQ(ui.Tab_Stack->widget(PageIndex(Page::LanSession))->objectName(), "page_P2P_Conn");
}

TEST_F(WindowTest, ToastsArePlacedAndTimedByTheirTime) {
  auto w = Make();
  w->move(100, 50);
  struct Case {
    int ms;
    int dx;
  };
  for (const Case& c : {Case{1200, 400}, Case{1500, 280}, Case{1100, 320}, Case{2000, 400}}) {
    w->SlotsTMsg(QStringLiteral("hello"), c.ms);
    TMessageBox* toast = Toast(*w);
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->pos(), QPoint(w->geometry().x() + c.dx, w->geometry().y() + 260)) << c.ms;
    EXPECT_EQ(toast->hideTimer().interval(), c.ms);
    EXPECT_EQ(toast->tipText(), QStringLiteral("hello"));
  }
  emit w->SignalsTMsg(QStringLiteral("default"));
  EXPECT_EQ(Toast(*w)->hideTimer().interval(), 1200);
}

// The reason line of a failed adapter step over a window against the right
// edge of its screen: the toast lies within the screen and within the
// window, with no line cut off, in both languages.
TEST_F(WindowTest, AToastWithAReasonLineStaysWithinTheWindowAndTheScreen) {
  for (const bool chinese : {true, false}) {
    SCOPED_TRACE(chinese ? "zh" : "en");
    AppSettings::instance().setLanguage(chinese ? LangZh : LangEn);
    auto w = Make();
    ASSERT_NE(w->screen(), nullptr);
    const QRect screen = w->screen()->availableGeometry();
    w->move(screen.right() + 1 - w->width(), screen.top());
    ASSERT_EQ(w->geometry().right(), screen.right());
    const QString reason = adapterToolReason(AdapterToolRun(AdapterToolRun::Outcome::NotAllowed));
    ASSERT_EQ(reason.startsWith(QStringLiteral("Only")), !chinese);
    const QString text = QObject::tr("enable netcard failure") + QLatin1Char('\n') + reason;
    w->SlotsTMsg(text, 1200);
    TMessageBox* toast = Toast(*w);
    ASSERT_NE(toast, nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE((screen & w->geometry()).contains(toast->geometry()))
        << "toast at " << toast->x() << "," << toast->y() << " size " << toast->width() << "x"
        << toast->height() << " on a screen " << screen.width() << " wide";
    auto* label = toast->findChild<QLabel*>("Label_Text_Tips");
    ASSERT_NE(label, nullptr);
    EXPECT_GE(label->width(), label->sizeHint().width());
    EXPECT_GE(label->height(), label->sizeHint().height());
    EXPECT_EQ(toast->tipText(), text);
  }
}

TEST_F(WindowTest, TimerSwitchAndNavigationLock) {
  auto w = Make();
  QTimer* timer = Timer(*w, "powerTipTimer");
  ASSERT_NE(timer, nullptr);
  struct Case {
    const char* status;
    bool running;
  };
  for (const Case& c : {Case{"ON", true}, Case{"OFF", false}, Case{"ON", true}, Case{"", false},
                        Case{"ON", true}, Case{"on", false}}) {
    w->Slot_QTimerCtl(timer, QString::fromLatin1(c.status));
    EXPECT_EQ(timer->isActive(), c.running) << c.status;
  }
  auto& ui = w->form();
  w->ImmobileInterface(false);
  for (QPushButton* b :
       {ui.Btn_Device, ui.Btn_Drivers, ui.Btn_Remote, ui.Btn_Korvain, ui.Btn_Setting})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  EXPECT_TRUE(ui.Btn_Return_2->isEnabled());
  w->ImmobileInterface(true);
  EXPECT_TRUE(ui.Btn_Setting->isEnabled());
}

TEST_F(WindowTest, StatusPageShowsTheVciAndClearsWhenItLeaves) {
  ASSERT_TRUE(areas.ok());
  auto w = Make();
  auto& ui = w->form();
  wire::VciDescription vci = UsbVci();
  areas.publish(vci);
  ASSERT_TRUE(WaitUntil([&] { return Text(*w, "Lable_VCIID") == "W9CC2412A0000001"; }, 5000));
  EXPECT_EQ(Text(*w, "Label_Vic_Firmware_Value"), "V2.0.1");
  EXPECT_EQ(Text(*w, "Label_VicSystemID"), "V1.2.3");
  EXPECT_EQ(Text(*w, "Label_Vic_COMM_Library"), "V1.0.0.5");
  EXPECT_EQ(Text(*w, "Label_Vic_Connection_Value"), "USB");
  EXPECT_EQ(Text(*w, "Label_OBD_Voltage"), "12.34V");
  EXPECT_EQ(ui.Label_OBD_Voltage->palette().color(QPalette::WindowText), QColor(52, 199, 89));
  EXPECT_EQ(Text(*w, "Label_VCI_Status"), QObject::tr("Idle"));
  EXPECT_NE(Text(*w, "Lable_DevType"), "");
  EXPECT_FALSE(ui.Lable_Print_VCI->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_TRUE(ui.Btn_Reboot_VCI->isEnabled());
  EXPECT_TRUE(ui.Btn_Release->isHidden());

  // Occupied: the release button comes, and goes again with Idle.
  vci.status = 2;
  areas.publish(vci);
  ASSERT_TRUE(WaitUntil([&] { return !ui.Btn_Release->isHidden(); }, 5000));
  EXPECT_EQ(Text(*w, "Label_VCI_Status"), QObject::tr("Occupied"));
  vci.status = 1;
  areas.publish(vci);
  ASSERT_TRUE(WaitUntil([&] { return ui.Btn_Release->isHidden(); }, 5000));

  // Battery texts and colours.
  struct Battery {
    uint32_t mv;
    const char* text;
    QColor color;
  };
  for (const Battery& b :
       {Battery{11000, "11.00V", QColor(52, 199, 89)}, Battery{10999, "10.99V", QColor(255, 0, 0)},
        Battery{999, "0.99V", QColor(255, 0, 0)}, Battery{0, "0V", QColor(255, 0, 0)}}) {
    vci.vbatt = b.mv;
    areas.publish(vci);
    ASSERT_TRUE(WaitUntil([&] { return Text(*w, "Label_OBD_Voltage") == b.text; }, 5000)) << b.mv;
    EXPECT_EQ(ui.Label_OBD_Voltage->palette().color(QPalette::WindowText), b.color) << b.mv;
  }

  // A VCI behind a router has no verification code.
  vci.connType = wire::kConnRoute;
  vci.vbatt = 12000;
  areas.publish(vci);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Text(*w, "Edit_Remote_AuthCode") == QObject::tr("LAN verification codes disabled");
      },
      5000));
  EXPECT_FALSE(ui.Btn_Router_Connect->isEnabled());

  areas.clear();
  ASSERT_TRUE(WaitUntil([&] { return Text(*w, "Lable_VCIID") == "--"; }, 5000));
  EXPECT_EQ(Text(*w, "Label_OBD_Voltage"), "0V");
  EXPECT_EQ(Text(*w, "Label_VCI_Status"), QObject::tr("None"));
  EXPECT_EQ(Text(*w, "Label_Vic_Connection_Value"), "--");
  EXPECT_FALSE(ui.Btn_Reboot_VCI->isEnabled());
}

// The monitor's network steps run beside its pass.  With a mapping service
// that takes the workshop side's relay-server lookup and never answers,
// Connect is usable at start without a VCI, and a VCI that comes or goes
// shows on the status page within a few of the monitor's passes.
TEST_F(WindowTest, SilentMappingServiceHoldsUpNoMonitorPass) {
  ASSERT_TRUE(areas.ok());
  test::ScopedEnv env;
  SilentService mapping(WINDOW_TEST_NET "13");
  ASSERT_TRUE(mapping.ok());
  env.Setting("MappingServiceUrl",
              "http://" WINDOW_TEST_NET "13:" + std::to_string(mapping.port()));
  auto w = Make();
  auto& ui = w->form();
  ASSERT_TRUE(WaitUntil([&] { return mapping.reached(); }, 5000));  // the lookup waits there
  EXPECT_TRUE(WaitUntil([&] { return ui.Btn_Remote_Connect->isEnabled(); }, 5000))
      << "Connect is usable while no VCI is attached";

  // A pass takes about a second; the lookup would hold one for 30 s.
  const wire::VciDescription vci = UsbVci();
  areas.publish(vci);
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(WaitUntil([&] { return Text(*w, "Lable_VCIID") == vci.SN.c_str(); }, 8000));
  const qint64 arrived = t.elapsed();
  EXPECT_FALSE(ui.Btn_Remote_Connect->isEnabled());
  areas.clear();
  t.restart();
  ASSERT_TRUE(WaitUntil([&] { return Text(*w, "Lable_VCIID") == "--"; }, 8000))
      << "the status page still shows a VCI that has gone";
  EXPECT_EQ(Text(*w, "Label_OBD_Voltage"), "0V");
  EXPECT_TRUE(ui.Btn_Remote_Connect->isEnabled());
  std::printf("shown %lld ms after it came, cleared %lld ms after it went\n",
              static_cast<long long>(arrived), static_cast<long long>(t.elapsed()));
}

TEST_F(WindowTest, SecondStartRequestShowsTheHiddenWindow) {
  auto w = Make();
  w->hide();
  // Set as the second start does, while the window's monitor reads it.
  __atomic_store_n(&showByte, 1, __ATOMIC_RELEASE);
  ASSERT_TRUE(WaitUntil([&] { return w->isVisible(); }, 3000));
  EXPECT_EQ(__atomic_load_n(&showByte, __ATOMIC_ACQUIRE), 0);
  EXPECT_EQ(w->pos(), startPos);
}

// A workshop relay client that fills its texts to the library's limits.
class FullTextRover : public Linkrover {
 public:
  int8_t status = 0;
  int32_t GetConnectionStatus(int8_t* out, char* user, char* address) override {
    *out = status;
    std::memset(user, 'u', 63);  // the longest user text a session reports
    user[63] = '\0';
    std::memset(address, 'a', 31);
    address[31] = '\0';
    return 0;
  }
  uint64_t GetClientSendLength() override { return 2048; }
  uint64_t GetClientReadLength() override { return 100; }
  int32_t GetPing() override { return 12; }
};

TEST_F(WindowTest, WorkshopRelayClientStartsAndEndsTheSessionPage) {
  auto w = Make();
  auto& ui = w->form();
  FullTextRover rover;
  const std::shared_ptr<Linkrover> client(&rover, [](Linkrover*) {});
  // Polls the client once as the monitor does, the handle held as the relay
  // keeper holds it (the monitor may drop it meanwhile: a VCI without a code
  // keeps none).
  auto poll = [&] {
    {
      std::lock_guard<std::mutex> guard(w->remoteState().lock);
      w->remoteState().deviceRelayClient = client;
    }
    MonitorSnapshot s;
    MonitorPass pass{s, s.record, w->currentPage()};
    pass.enableNavigation = [&](bool enabled) { emit w->SignalImmobileInterface(enabled); };
    w->workshopProbe().pollClient(pass, client);
  };
  rover.status = 4;  // a technician controls the session
  poll();
  EXPECT_EQ(w->currentPage().get(), Page::RemoteSession);
  ASSERT_TRUE(WaitUntil([&] { return !ui.Btn_Device->isEnabled(); }, 2000));
  ASSERT_TRUE(WaitUntil([&] { return ui.Tab_Stack->currentIndex() == 7; }, 3000));

  rover.status = 5;  // waiting again, without a LAN client: back to the remote page
  poll();
  EXPECT_EQ(w->currentPage().get(), Page::Remote);
  EXPECT_EQ(w->remoteState().relayClient(), nullptr);
  EXPECT_TRUE(WaitUntil([&] { return ui.Btn_Device->isEnabled(); }, 2000));
}

TEST_F(WindowTest, RelayServerAddressTakesTheLibrarysLongestAnswer) {
  // 19 characters and the NUL, the most the library writes.
  auto longest = [](char* address, const std::function<bool()>&) {
    std::memset(address, '9', 19);
    address[19] = '\0';
    return true;
  };
  EXPECT_EQ(WorkshopClientProbe::relayServerLookup(longest), std::string(19, '9'));
  EXPECT_EQ(WorkshopClientProbe::relayServerLookup(
                [](char*, const std::function<bool()>&) { return false; }),
            "");
}

// A WiFi module that accepts and never says anything: it keeps every request
// waiting for its seed.  It notes when a connection came.
class SilentModule {
 public:
  explicit SilentModule(const char* address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(38882);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
    if (ok_)
      acceptor_ = std::thread([this] {
        for (;;) {
          const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c < 0) return;
          accepted_.push_back(c);
          ++connections_;
        }
      });
  }
  ~SilentModule() {
    ::shutdown(fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (int c : accepted_) ::close(c);
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::thread acceptor_;
  std::vector<int> accepted_;
  std::atomic<int> connections_{0};
};

TEST_F(WindowTest, TeardownWithWorkersStillRunningTouchesNothingOfTheWindow) {
  ASSERT_TRUE(areas.ok());
  SilentModule module(WINDOW_TEST_NET "1");
  ASSERT_TRUE(module.ok());
  wire::VciDescription vci = UsbVci("W9CC2412A0000009");
  vci.vciIP = WINDOW_TEST_NET "1";
  areas.publish(vci);
  for (int round = 0; round < 3; ++round) {
    auto w = Make();
    // A key request waits for the silent module while the monitor runs.
    w->statusPage().requestRemoteKey(vci.SN, vci.vciIP);
    ASSERT_TRUE(w->statusPage().keyRequestRunning());
    QTest::qWait(300 * round);
    w.reset();
  }
}

// The monitor's code request and the status page's one both wait for a silent
// module (one on the line, one for the client's lock); closing the window
// ends both at once instead of waiting the module's 2 s out.
TEST_F(WindowTest, TeardownDoesNotWaitForASilentWifiModule) {
  ASSERT_TRUE(areas.ok());
  SilentModule module(WINDOW_TEST_NET "3");
  ASSERT_TRUE(module.ok());
  wire::VciDescription vci = UsbVci("W9CC2412A0000010");
  vci.vciIP = WINDOW_TEST_NET "3";
  areas.publish(vci);
  auto w = Make();
  ASSERT_TRUE(WaitUntil(
      [&] { return module.connections() >= 1 && w->statusPage().keyRequestRunning(); }, 8000));
  QElapsedTimer t;
  t.start();
  w.reset();
  EXPECT_LT(t.elapsed(), 1000) << "teardown waited for the module";
}

TEST_F(WindowTest, StatusPageNeverWaitsForTheVciOnTheGuiThread) {
  ASSERT_TRUE(areas.ok());
  SilentModule module(WINDOW_TEST_NET "2");
  ASSERT_TRUE(module.ok());
  wire::VciDescription vci = UsbVci("W9CC2412401A0002");
  vci.vciIP = WINDOW_TEST_NET "2";
  areas.publish(vci);
  auto w = Make();
  ASSERT_TRUE(WaitUntil([&] { return Text(*w, "Lable_VCIID") == "W9CC2412401A0002"; }, 5000));
  // The refresh asked the silent module for the code, on the runner.
  EXPECT_TRUE(w->statusPage().keyRequestRunning());
  // The event loop goes on meanwhile: calls posted now run while the request
  // still waits on the module (it ends only after the module's seconds).
  for (int i = 0; i < 5; ++i) {
    bool ran = false, during = false;
    QTimer::singleShot(0, w.get(), [&] {
      ran = true;
      during = w->statusPage().keyRequestRunning();
    });
    ASSERT_TRUE(WaitUntil([&] { return ran; }, 30000));
    EXPECT_TRUE(during) << "the event loop was held up until the request ended";
  }
}

// Without a notification area nothing could bring a hidden window back:
// Close ends the program as the tray's Exit does.  With one it hides.
TEST_F(WindowTest, CloseHidesWithATrayAndEndsTheProgramWithout) {
  for (const bool tray : {true, false}) {
    quiet.tray = tray;
    *quiet.quits = 0;
    auto w = Make();
    w->show();
    w->form().Btn_Close->click();
    EXPECT_EQ(w->isVisible(), !tray) << "tray " << tray;
    EXPECT_EQ(*quiet.quits, tray ? 0 : 1) << "tray " << tray;
  }
}

// Back from a login page goes where the login was asked from, and the
// navigation column marks the section of the page shown.
TEST_F(WindowTest, BackFromLoginReturnsWhereItCameFromAndTheHighlightFollows) {
  for (const bool chinese : {true, false}) {
    AppSettings::instance().setLanguage(chinese ? LangZh : LangEn);
    auto w = Make();
    auto& ui = w->form();
    const std::string lang = chinese ? " (zh)" : " (en)";
    QPushButton* back = chinese ? ui.Btn_Return_11 : ui.Btn_Return_12;
    const Page login = chinese ? Page::SmsLogin : Page::EmailLogin;
    // Asked by the technician list of the remote page (no one signed in).
    ui.Btn_Remote->click();
    ui.Btn_service_vendor->click();
    EXPECT_EQ(w->currentPage().get(), login) << lang;
    EXPECT_TRUE(ui.Btn_Remote->isChecked()) << lang;
    back->click();
    EXPECT_EQ(w->currentPage().get(), Page::Remote) << lang;
    EXPECT_EQ(ui.Tab_Stack->currentIndex(), PageIndex(Page::Remote)) << lang;
    EXPECT_TRUE(ui.Btn_Remote->isChecked()) << lang;
    // Asked by the settings' account entry.
    ui.Btn_Setting->click();
    w->ClickButton_UserLogInMain();
    EXPECT_EQ(w->currentPage().get(), login) << lang;
    back->click();
    EXPECT_EQ(w->currentPage().get(), Page::Settings) << lang;
    EXPECT_TRUE(ui.Btn_Setting->isChecked()) << lang;
    // A page shown from elsewhere marks its own section.
    ui.Btn_Remote->click();
    ui.Btn_Firmware_Cancel->click();
    EXPECT_EQ(w->currentPage().get(), Page::Device) << lang;
    EXPECT_TRUE(ui.Btn_Device->isChecked()) << lang;
  }
}

// Texts the window shows that had no Chinese: the update download's
// failures, the diagnosis host's load failure and its caption, and the
// button of a plain message box (Qt's own text).  In English they read as
// written.
TEST_F(WindowTest, MessagesWithoutATranslationBeforeSpeakChinese) {
  struct Text {
    const char* source;
    const char* zh;
  };
  const Text texts[] = {{"Server response failure", "服务器响应失败"},
                        {"Unable to write to file", "无法写入文件"},
                        {"Load %1 err!", "加载 %1 失败!"},
                        {"err", "错误"}};
  for (const bool chinese : {true, false}) {
    SCOPED_TRACE(chinese ? "zh" : "en");
    AppSettings::instance().setLanguage(chinese ? LangZh : LangEn);
    auto w = Make();
    for (const Text& t : texts)
      EXPECT_EQ(QCoreApplication::translate("QObject", t.source),
                chinese ? QString::fromUtf8(t.zh) : QString::fromLatin1(t.source));
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("err"), QStringLiteral("text"),
                    QMessageBox::Ok, w.get());
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(),
              chinese ? QString::fromUtf8("确定") : QStringLiteral("OK"));
  }
}

// What Qt draws itself speaks the window's language: the driver page's file
// dialog (Qt's own here) with its labels, buttons and columns, its date
// column as wide as the dates of the folder it lists, and a line edit's
// context menu.
TEST_F(WindowTest, QtsOwnDialogAndMenuFollowTheLanguage) {
  struct Texts {
    bool chinese;
    const char* lookIn;
    const char* fileName;
    const char* open;
    const char* cancel;
    const char* name;
    const char* date;
    const char* copy;
    const char* paste;
    const char* selectAll;
  };
  const Texts cases[] = {
      {true, "查找范围：", "文件名称(&N)：", "打开", "取消", "名称", "修改日期", "复制(&C)",
       "粘贴(&P)", "全选"},
      {false, "Look in:", "File &name:", "Open", "Cancel", "Name", "Date Modified", "&Copy",
       "&Paste", "Select All"},
  };
  for (const Texts& c : cases) {
    SCOPED_TRACE(c.chinese ? "zh" : "en");
    AppSettings::instance().setLanguage(c.chinese ? LangZh : LangEn);
    auto w = Make();
    auto* drivers = w->findChild<DriverView*>();
    ASSERT_NE(drivers, nullptr);

    // Read once the folder is listed with its dates whole (or 10 s on),
    // then closed.
    QString lookIn, fileName, name, date;
    QStringList buttons;
    int dateWidth = -1, dateNeeds = -1;
    QElapsedTimer shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      if (!shown.isValid()) shown.start();
      auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
      if (!view) return dialog->reject();
      dateWidth = view->header()->sectionSize(3);
      dateNeeds = static_cast<QAbstractItemView*>(view)->sizeHintForColumn(3);
      const bool listed = view->model()->rowCount(view->rootIndex()) > 0;
      if ((!listed || dateWidth < dateNeeds) && shown.elapsed() < 10000) return;
      lookIn = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"))->text();
      fileName = dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text();
      for (QAbstractButton* b :
           dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->buttons())
        buttons << b->text();
      name = view->model()->headerData(0, Qt::Horizontal).toString();
      date = view->model()->headerData(3, Qt::Horizontal).toString();
      dialog->reject();
    });
    poll.start(20);
    drivers->installLocalDriver();  // back once the dialog is closed
    poll.stop();
    EXPECT_EQ(lookIn, QString::fromUtf8(c.lookIn));
    EXPECT_EQ(fileName, QString::fromUtf8(c.fileName));
    buttons.sort();
    QStringList expected{QString::fromUtf8(c.open), QString::fromUtf8(c.cancel)};
    expected.sort();
    EXPECT_EQ(buttons, expected) << buttons.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(name, QString::fromUtf8(c.name));
    EXPECT_EQ(date, QString::fromUtf8(c.date));
    EXPECT_GT(dateNeeds, 0);
    EXPECT_GE(dateWidth, dateNeeds);

    std::unique_ptr<QMenu> menu(w->form().lineEdit_Num_RemoteVIC->createStandardContextMenu());
    QStringList actions;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) actions << a->text().section(QLatin1Char('\t'), 0, 0);
    for (const char* text : {c.copy, c.paste, c.selectAll})
      EXPECT_TRUE(actions.contains(QString::fromUtf8(text)))
          << text << " in " << actions.join(QStringLiteral(", ")).toStdString();
  }
}

// Hidden to the tray or minimized, the window turns no carousel and runs
// no page timer; shown again, both run.
TEST_F(WindowTest, CarouselAndPageTimersRunOnlyWhileTheWindowCanBeSeen) {
  auto w = Make();
  auto running = [&] {
    auto* strip = w->findChild<CarouselImageWindow*>();
    return std::vector<bool>{strip && strip->rotating(), w->routerPage().rowTimerRunning()};
  };
  const std::vector<bool> both{true, true}, none{false, false};
  EXPECT_EQ(running(), none) << "not shown yet";
  w->show();
  EXPECT_EQ(running(), both) << "shown";
  w->showMinimized();
  QApplication::processEvents();
  EXPECT_EQ(running(), none) << "minimized";
  w->showNormal();
  QApplication::processEvents();
  EXPECT_EQ(running(), both) << "shown again";
  w->ClickButton_Close();  // to the tray
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(running(), none) << "in the tray";
  w->show();
  EXPECT_EQ(running(), both) << "back from the tray";
}

}  // namespace
}  // namespace korvain::app
