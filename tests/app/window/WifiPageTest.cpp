// The WiFi page in the window (offscreen) against the simulated WiFi module
// of vci-sim, run in the test process on loopback addresses of its own: the
// VCI's own WiFi name and pass phrase, the scan, the connect, refused input,
// the poll's end with the window and a silent module.  Rows and their
// password dialog on their own at the end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QListWidget>
#include <QSignalSpy>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "TempRoot.h"
#include "WindowTestSupport.h"
#include "app/services/RouterItem.h"
#include "app/services/RouterPage.h"
#include "app/services/SettingsView.h"
#include "app/services/WifiInputRules.h"
#include "app/ui/Loading.h"
#include "tools/vci-sim/WifiModuleServer.h"
#include "wifi-module/Airtuner.h"
#include "wire/WifiModule.h"

// The simulated modules' addresses; the sanitizer build of these tests, which
// may run at the same time, uses a network of its own.
#ifndef WIFI_PAGE_TEST_NET
#define WIFI_PAGE_TEST_NET "127.0.232."
#endif

namespace korvain::app {
namespace {

using vcisim::WifiFault;
using vcisim::WifiModuleOptions;
using vcisim::WifiModuleServer;

// The text commands the module decoded that begin with `prefix`, and the
// requests of one command code.
size_t TextRequests(const WifiModuleServer& m, const std::string& prefix) {
  size_t n = 0;
  for (const auto& r : m.Requests()) {
    if (r.command != wire::WIFI_CMD_TEXT || r.frame.size() <= 16) continue;
    const std::string text(reinterpret_cast<const char*>(r.frame.data()) + 16, r.frame.size() - 16);
    if (text.rfind(prefix, 0) == 0) ++n;
  }
  return n;
}
size_t Requests(const WifiModuleServer& m, uint32_t command) {
  size_t n = 0;
  for (const auto& r : m.Requests()) n += r.command == command;
  return n;
}

class WifiPage : public ::testing::Test {
 protected:
  void TearDown() override {
    w.reset();
    if (module) module->Stop();
  }

  // The module on WIFI_PAGE_TEST_NET + `host`, and the window with a VCI on
  // USB at that address.
  void Start(int host, WifiFault fault = WifiFault::None, const std::string& sn = kSn,
             const char* connType = wire::kConnUsb) {
    address = WIFI_PAGE_TEST_NET + std::to_string(host);
    WifiModuleOptions o;
    o.bindAddress = address;
    o.fault = fault;
    o.remoteKey = "123456";
    o.accessPoints = accessPoints;
    if (!wifiName.empty()) o.wifiName = wifiName;
    module = std::make_unique<WifiModuleServer>(o);
    ASSERT_TRUE(module->Start()) << address;
    ASSERT_TRUE(areas.ok());
    wire::VciDescription vci = UsbVci(sn);
    vci.vciIP = address;
    vci.connType = connType;
    areas.publish(vci);
    w = std::make_unique<Korvain>(startPos, &showByte, nullptr, quiet.get());
    w->show();  // the rows are added while the window can be seen
    page().setConnectSettleMs(300);
    ASSERT_TRUE(
        WaitUntil([&] { return form().Lable_VCIID->text() == QString::fromStdString(sn); }, 5000));
    w->RountInit();
  }

  Ui_KorvainClass& form() { return w->form(); }
  RouterPage& page() { return w->routerPage(); }
  QString Toast() {
    auto* t = w->findChild<TMessageBox*>(QString(), Qt::FindDirectChildrenOnly);
    return t ? t->tipText() : QString();
  }
  bool Busy() { return !w->findChild<Loading*>()->isHidden(); }

  // The poll has read the VCI's own WiFi.
  void WaitForWifiInfo(const char* name, const char* password) {
    ASSERT_TRUE(WaitUntil(
        [&] {
          return form().Label_WIFI_Name->text() == name &&
                 form().Lable_WIFI_Code->text() == password;
        },
        15000))
        << form().Label_WIFI_Name->text().toStdString();
  }

  // Presses the scan button and waits until the list is complete.
  void Scan(int ms = 60000) {
    QTest::mousePress(form().Btn_UpdateWifi_List, Qt::LeftButton);
    ASSERT_TRUE(form().Btn_UpdateWifi_List->isHidden());
    ASSERT_TRUE(WaitUntil([&] { return ScanOver(); }, ms));
  }
  // The scan button is back: every row of the last scan shows, or its time
  // limit has passed.
  bool ScanOver() {
    return !form().Btn_UpdateWifi_List->isHidden() && page().isListComplete() && !Busy();
  }

  // The names of the rows shown, in list order, a '*' after the connected one.
  std::vector<std::string> Rows() {
    std::vector<std::string> names;
    QListWidget* list = form().listWidge_Router_Connect;
    for (RouterItem* row : page().rows()) {
      if (list->item(row->index())->isHidden()) continue;
      names.push_back(row->name().toStdString() + (row->showsConnectButton() ? "" : "*"));
    }
    return names;
  }
  std::string FirstRow() {
    const auto rows = Rows();
    return rows.empty() ? std::string() : rows[0];
  }

  // Presses a row's "Connect"; when its dialog opens, types `key` and
  // confirms (or cancels).  The dialog's last message, if any.
  QString AnswerDialog(RouterItem* row, const QString& key, bool confirm = true) {
    CWifiPasswordInput* dialog = row->dialog();
    QTimer::singleShot(0, dialog, [dialog, key, confirm] {
      if (!dialog->isVisible()) return;
      QTest::keyClicks(dialog->form().lineEdit_Router_Pass, key);
      (confirm ? dialog->form().Btn_Confirm_Pass : dialog->form().Btn_Cancel_Pass)->click();
    });
    QTest::mousePress(row->button(), Qt::LeftButton);
    return dialog->messageText();
  }

  static constexpr const char* kSn = "W9CC2412401A0032";
  test::TempRoot root;
  ServiceAreas areas;
  QuietEnvironment quiet;
  QPoint startPos{40, 30};
  uint8_t showByte = 0;
  std::string address;
  // The module's access points (empty: its default list) and own WiFi name.
  std::vector<vcisim::AccessPoint> accessPoints;
  std::string wifiName;
  std::unique_ptr<WifiModuleServer> module;
  std::unique_ptr<Korvain> w;
};

TEST_F(WifiPage, ScanPutsTheConnectedAccessPointFirstAndConnectMovesTheNewOneThere) {
  // The module already joined "Office", which it lists second.
  Airtuner client;
  ASSERT_NO_FATAL_FAILURE(Start(1));
  EXPECT_EQ(form().Tab_Stack->currentIndex(), PageIndex(Page::RouterConnect));
  EXPECT_TRUE(form().Page_Router_Pass->isHidden());
  ASSERT_EQ(client.connect_to_ap(address, "Office", "office-pass"), "OK");
  WaitForWifiInfo("KORVAIN-VCI", "12345678");
  EXPECT_FALSE(form().Btn_Modify_Router->isHidden());
  EXPECT_FALSE(form().Btn_Reset_Router->isHidden());

  ASSERT_NO_FATAL_FAILURE(Scan());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Office*", "Workshop", "Guest Net"}));
  EXPECT_EQ(page().connectedRow(), 0);

  // "Guest Net" with its key: once the module reports it, it is the first
  // row with the mark; "Office" takes its place.
  AnswerDialog(page().rows()[2], QStringLiteral("guestguest"));
  EXPECT_EQ(Toast(), QObject::tr("Executing, please wait..."));
  ASSERT_TRUE(WaitUntil([&] { return FirstRow() == "Guest Net*"; }, 30000));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Guest Net*", "Workshop", "Office"}));
  EXPECT_EQ(page().connectedNetwork(), QStringLiteral("Guest Net"));
  EXPECT_EQ(page().accessPoints(), (std::vector<std::string>{"Guest Net", "Workshop", "Office"}));
  EXPECT_EQ(module->Status().connectedSsid, "Guest Net");
  EXPECT_TRUE(client.get_client_status(address));
  EXPECT_EQ(module->Status().passThruRestarts, 1u);  // the pass-through program restarted

  // A new scan shows the module's list with the new network first.
  ASSERT_NO_FATAL_FAILURE(Scan());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Guest Net*", "Office", "Workshop"}));
}

// The poll may read the VCI's own WiFi again while a scan runs (its name
// label was not seen yet): the scan button stays hidden until the scan's end
// brings it back with the list complete.
TEST_F(WifiPage, TheVcisWifiReadDuringAScanLeavesTheScanItsEnd) {
  ASSERT_NO_FATAL_FAILURE(Start(15));
  WaitForWifiInfo("KORVAIN-VCI", "12345678");
  QTest::mousePress(form().Btn_UpdateWifi_List, Qt::LeftButton);
  page().SlotsUpdateDeviceInfo();  // as the poll's delivery runs it
  EXPECT_TRUE(form().Btn_UpdateWifi_List->isHidden());
  ASSERT_TRUE(WaitUntil([&] { return ScanOver(); }, 60000));
  EXPECT_EQ(Rows().size(), 3u);
}

// Names from the module (anyone within radio range names an access point)
// that are markup show as written: the VCI's own WiFi name and the rows of
// a scan; the window keeps answering while it paints them.
TEST_F(WifiPage, MarkupInNetworkNamesShowsAsWritten) {
  const std::string bold = "<b>BOLD</b>";
  const std::string picture = "<img src=/dev/zero>";
  accessPoints = {{bold, "12345678"}, {picture, "12345678"}};
  wifiName = picture;
  ASSERT_NO_FATAL_FAILURE(Start(12));
  w->show();
  WaitForWifiInfo(picture.c_str(), "12345678");
  ASSERT_NO_FATAL_FAILURE(Scan());
  EXPECT_EQ(Rows(), (std::vector<std::string>{bold, picture}));
  w->grab();  // lays out and paints the page with its rows
  std::vector<QLabel*> labels{form().Label_WIFI_Name, form().Lable_WIFI_Code};
  for (RouterItem* row : page().rows())
    labels.push_back(row->findChild<QLabel*>(QStringLiteral("label_Wifi_Name")));
  for (QLabel* label : labels) {
    ASSERT_NE(label, nullptr);
    SCOPED_TRACE(label->text().toStdString());
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    label->ensurePolished();
    EXPECT_GE(label->sizeHint().width(),
              QFontMetrics(label->font()).horizontalAdvance(label->text()));
  }
  bool answered = false;
  QTimer::singleShot(0, w.get(), [&] { answered = true; });
  EXPECT_TRUE(WaitUntil([&] { return answered; }, 2000));
}

TEST_F(WifiPage, AWrongKeyFailsTheConnectionAndRowZeroOffersConnectAgain) {
  ASSERT_NO_FATAL_FAILURE(Start(2));
  WaitForWifiInfo("KORVAIN-VCI", "12345678");
  ASSERT_NO_FATAL_FAILURE(Scan());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Workshop", "Office", "Guest Net"}));
  AnswerDialog(page().rows()[0], QStringLiteral("workshop2024"));
  ASSERT_TRUE(WaitUntil([&] { return FirstRow() == "Workshop*"; }, 30000));

  AnswerDialog(page().rows()[1], QStringLiteral("not-the-key"));
  ASSERT_TRUE(WaitUntil([&] { return Toast() == QObject::tr("Connection failed!"); }, 30000));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Workshop", "Office", "Guest Net"}));
  EXPECT_TRUE(module->Status().connectedSsid.empty());

  // Joined behind the page's back: asking the module marks row 0 again.
  Airtuner client;
  ASSERT_EQ(client.connect_to_ap(address, "Workshop", "workshop2024"), "OK");
  page().checkClientConnection();
  EXPECT_TRUE(WaitUntil([&] { return FirstRow() == "Workshop*"; }, 10000));
}

// Commands given while one runs wait in the page, not on the runner, and
// reach the module one after the other.
TEST_F(WifiPage, CommandsReachTheModuleOneAfterTheOther) {
  ASSERT_NO_FATAL_FAILURE(Start(10));
  WaitForWifiInfo("KORVAIN-VCI", "12345678");
  ASSERT_NO_FATAL_FAILURE(Scan());
  // The module's requests from here on, but the reads of the VCI's own WiFi
  // (the poll's, too) and the remote key's.
  const size_t before = module->Requests().size();
  auto commands = [&] {
    std::vector<std::string> seen;
    const auto all = module->Requests();
    for (size_t i = before; i < all.size(); ++i) {
      const auto& r = all[i];
      if (r.command == wire::WIFI_CMD_TEXT)
        seen.emplace_back(reinterpret_cast<const char*>(r.frame.data()) + 16);
      else if (r.command == wire::WIFI_CMD_SET_WIFI_INFO)
        seen.emplace_back("set wifi info");
    }
    return seen;
  };
  page().setConnectSettleMs(1500);
  AnswerDialog(page().rows()[1], QStringLiteral("office-pass"));
  form().Btn_Modify_Router->click();
  QTest::keyClicks(form().lineEdit_VCI_Name, QStringLiteral("Bay-5"));
  QTest::keyClicks(form().lineEdit_VCI_Pass, QStringLiteral("12345678"));
  form().Btn_Save_Router->click();
  QTest::mousePress(form().Btn_UpdateWifi_List, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return TextRequests(*module, wire::kTextConnectToAp) == 1; }, 10000));
  // The connect runs; the save and the scan wait in the page, holding no
  // runner thread.
  EXPECT_EQ(page().waitingCommands(), 2u);
  const std::vector<std::string> expected = {
      "api get_ap_list",         "api connect_to_ap Office office-pass",
      "api get_client_status",   "api get_ap_info",
      "killall -9 Quayward.out", "set wifi info",
      "api get_ap_info",         "api get_client_status",
      "api get_ap_list"};
  ASSERT_TRUE(WaitUntil([&] { return commands().size() >= expected.size(); }, 30000))
      << ::testing::PrintToString(commands());
  EXPECT_EQ(commands(), expected);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Rows() == std::vector<std::string>{"Office*", "Workshop", "Guest Net"};
      },
      10000));
  WaitForWifiInfo("Bay-5", "12345678");
}

// A VCI on WiFi: the scan button does nothing and the page offers no scan,
// edit or reset.  Editions of type 12 and 13 are never read.  The monitor's
// code 10 changes nothing.
TEST_F(WifiPage, VcisWhoseWifiIsNotConfiguredHereOfferNothing) {
  struct Case {
    const char* sn;
    const char* connType;
  };
  int host = 3;
  for (const Case& c : {Case{kSn, wire::kConnWifi}, Case{"W9CC241258R00032", wire::kConnUsb},
                        Case{"W9CC24123ZY00032", wire::kConnRj45}}) {
    SCOPED_TRACE(std::string(c.sn) + " " + c.connType);
    ASSERT_NO_FATAL_FAILURE(Start(host++, WifiFault::None, c.sn, c.connType));
    QTest::qWait(2500);  // two passes of the poll
    emit w->signalSendRouteCmd(10, 0, QString(), QString());
    if (std::string(c.connType) == wire::kConnWifi) {
      QTest::mousePress(form().Btn_UpdateWifi_List, Qt::LeftButton);
      QTest::qWait(300);
      EXPECT_FALSE(Busy());
      EXPECT_TRUE(form().Btn_UpdateWifi_List->isHidden());
      EXPECT_EQ(TextRequests(*module, "api"), 0u);
    } else {
      EXPECT_EQ(Requests(*module, wire::WIFI_CMD_GET_WIFI_INFO), 0u);
      EXPECT_TRUE(form().Label_WIFI_Name->text().isEmpty());
      EXPECT_TRUE(form().Lable_WIFI_Code->text().isEmpty());
    }
    EXPECT_TRUE(form().Btn_Modify_Router->isHidden());
    EXPECT_TRUE(form().Btn_Reset_Router->isHidden());
    EXPECT_TRUE(page().rows().empty());
    TearDown();
  }
}

TEST_F(WifiPage, SavingSetsTheVcisOwnWifiAndResetRestoresTheFactoryOne) {
  ASSERT_NO_FATAL_FAILURE(Start(6));
  WaitForWifiInfo("KORVAIN-VCI", "12345678");
  EXPECT_FALSE(form().Btn_Reset_Router->isEnabled());

  // Editing: the fields replace the labels, in both languages, also when the
  // page refreshes the labels meanwhile.
  for (bool chinese : {false, true}) {
    chinese ? w->ClickButton_SwitchChinese() : w->ClickButton_SwitchEnglish();
    form().Btn_Modify_Router->click();
    page().SlotsUpdateDeviceInfo();
    EXPECT_TRUE(form().Label_WIFI_Name->isHidden());
    EXPECT_TRUE(form().Lable_WIFI_Code->isHidden());
    EXPECT_FALSE(form().lineEdit_VCI_Pass->isHidden());
    EXPECT_TRUE(form().lineEdit_VCI_Pass->text().isEmpty());
  }

  QTest::keyClicks(form().lineEdit_VCI_Name, QStringLiteral("Bay-3"));
  QTest::keyClicks(form().lineEdit_VCI_Pass, QStringLiteral("bay3pass"));  // 8 characters
  form().Btn_Save_Router->click();
  EXPECT_TRUE(form().lineEdit_VCI_Pass->isHidden());
  EXPECT_FALSE(form().Lable_WIFI_Code->isHidden());
  WaitForWifiInfo("Bay-3", "bay3pass");
  EXPECT_EQ(module->Status().wifiName, "Bay-3");
  EXPECT_EQ(module->Status().wifiPassword, "bay3pass");
  EXPECT_TRUE(form().Btn_Reset_Router->isEnabled());

  form().Btn_Reset_Router->click();
  EXPECT_EQ(Toast(), QObject::tr("Resetting, please wait..."));
  EXPECT_FALSE(form().Btn_Reset_Router->isEnabled());
  WaitForWifiInfo("KORVAIN-VCI", "12345678");
  EXPECT_EQ(module->Status().configResets, 1u);
}

// Input the module would refuse, or the page's own rules, gives its message
// at once and sends nothing; a valid save afterwards is the only one the
// module sees.
TEST_F(WifiPage, RefusedInputGivesItsMessageAndSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(Start(7));
  WaitForWifiInfo("KORVAIN-VCI", "12345678");
  struct Save {
    const char* name;
    const char* password;
    QString message;
  };
  for (const Save& s : {Save{"Bay-3", "1234567",
                             QObject::tr("The password contains less than 8 "
                                         "characters")},
                        Save{"", "12345678", QObject::tr("The name or password is empty")},
                        Save{"Bay,3", "12345678",
                             QObject::tr("The name may not contain %1").arg(QStringLiteral("','"))},
                        Save{"A-name-of-thirty-three-characters", "12345678",
                             QObject::tr("The name is too long (at most %1 bytes)").arg(32)}}) {
    form().Btn_Modify_Router->click();
    QTest::keyClicks(form().lineEdit_VCI_Name, QString::fromUtf8(s.name));
    QTest::keyClicks(form().lineEdit_VCI_Pass, QString::fromUtf8(s.password));
    form().Btn_Save_Router->click();
    EXPECT_EQ(Toast(), s.message) << s.name;
    EXPECT_TRUE(form().lineEdit_VCI_Name->isHidden()) << s.name;
    EXPECT_EQ(form().Label_WIFI_Name->text(), "KORVAIN-VCI") << s.name;
  }

  ASSERT_NO_FATAL_FAILURE(Scan());
  RouterItem* row = page().rows()[1];
  struct Key {
    const char* key;
    QString message;
  };
  for (const Key& k :
       {Key{"", QObject::tr("Password is empty, please enter the password!")},
        Key{"office;pass", QObject::tr("The password may not contain %1").arg("';'")},
        Key{"$(reboot)", QObject::tr("The password may not contain %1").arg("'$'")},
        Key{"k\\ey", QObject::tr("The password may not contain %1").arg("'\\'")},
        Key{"0123456789012345678901234567890123456789012345678901234567890123456789",
            QObject::tr("The password is too long (at most %1 bytes)").arg(64)}}) {
    EXPECT_EQ(AnswerDialog(row, QString::fromLatin1(k.key)), k.message) << k.key;
    EXPECT_TRUE(row->dialog()->password().isEmpty()) << k.key;
  }

  form().Btn_Modify_Router->click();
  QTest::keyClicks(form().lineEdit_VCI_Name, QStringLiteral("Bay-4"));
  QTest::keyClicks(form().lineEdit_VCI_Pass, QStringLiteral("12345678"));
  form().Btn_Save_Router->click();
  WaitForWifiInfo("Bay-4", "12345678");
  EXPECT_EQ(Requests(*module, wire::WIFI_CMD_SET_WIFI_INFO), 1u);
  EXPECT_EQ(TextRequests(*module, wire::kTextConnectToAp), 0u);
}

// The poll rereads a WiFi name that does not come, once a second, until the
// window goes; then it ends without waiting its second out.
TEST_F(WifiPage, PollEndsWithTheWindow) {
  ASSERT_NO_FATAL_FAILURE(Start(8, WifiFault::HeadOnly));  // every answer empty
  ASSERT_TRUE(
      WaitUntil([&] { return Requests(*module, wire::WIFI_CMD_GET_WIFI_INFO) >= 3; }, 10000));
  QElapsedTimer t;
  t.start();
  w.reset();
  EXPECT_LT(t.elapsed(), 3000) << "teardown waited for the poll";
  const size_t reads = Requests(*module, wire::WIFI_CMD_GET_WIFI_INFO);
  QTest::qWait(2500);
  EXPECT_EQ(Requests(*module, wire::WIFI_CMD_GET_WIFI_INFO), reads);
}

// A module that accepts and then says nothing: each request fails after its
// 2 s wait for the seed.  The connect ends in "Connection failed!", the scan
// in an empty list, each well within the time the module may take, while the
// window's event loop keeps running.
TEST_F(WifiPage, SilentModuleFailsConnectAndScanWhileTheWindowStaysResponsive) {
  ASSERT_NO_FATAL_FAILURE(Start(9));
  WaitForWifiInfo("KORVAIN-VCI", "12345678");
  ASSERT_NO_FATAL_FAILURE(Scan());
  module->SetFault(WifiFault::NoSeed);

  auto responsiveUntil = [&](const std::function<bool()>& done, int ms) {
    QElapsedTimer total;
    total.start();
    while (!done() && total.elapsed() < ms) {
      QElapsedTimer step;
      step.start();
      QTest::qWait(50);
      if (step.elapsed() > 1000) ADD_FAILURE() << "the event loop was held up";
    }
    return done();
  };
  AnswerDialog(page().rows()[1], QStringLiteral("office-pass"));
  // get_ap_list, connect_to_ap, get_client_status, get_ap_info: 4 x 2 s.
  EXPECT_TRUE(responsiveUntil([&] { return Toast() == QObject::tr("Connection failed!"); }, 40000));
  EXPECT_EQ(FirstRow(), "Workshop");

  QTest::mousePress(form().Btn_UpdateWifi_List, Qt::LeftButton);
  EXPECT_TRUE(responsiveUntil([&] { return ScanOver(); }, 40000));
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(page().accessPoints().empty());
}

// The VCI is unplugged while the page shows its networks and a row's
// password dialog is open: the networks, their "Connect" buttons and the
// dialog go (nothing is sent), as the other pages clear.  Back, the VCI's
// networks can be listed again.
TEST_F(WifiPage, NetworksAndTheirConnectButtonsGoWithTheVci) {
  ASSERT_NO_FATAL_FAILURE(Start(13));
  WaitForWifiInfo("KORVAIN-VCI", "12345678");
  ASSERT_NO_FATAL_FAILURE(Scan());
  ASSERT_FALSE(Rows().empty());

  RouterItem* row = page().rows()[1];
  CWifiPasswordInput* dialog = row->dialog();
  bool opened = false;
  QTimer::singleShot(0, dialog, [&] {
    opened = dialog->isVisible();
    QTest::keyClicks(dialog->form().lineEdit_Router_Pass, QStringLiteral("office-pass"));
    areas.clear();
  });
  // A dialog left open is cancelled here, and fails below, rather than hang.
  QTimer::singleShot(20000, dialog, [dialog] { dialog->form().Btn_Cancel_Pass->click(); });
  QElapsedTimer open;
  open.start();
  QTest::mousePress(row->button(), Qt::LeftButton);  // returns when the dialog has closed
  EXPECT_TRUE(opened);
  EXPECT_LT(open.elapsed(), 15000) << "the password dialog outlived the VCI";
  EXPECT_TRUE(WaitUntil([&] { return Rows().empty(); }, 8000));
  for (RouterItem* r : page().rows()) EXPECT_TRUE(r->showsConnectButton()) << r->index();
  EXPECT_TRUE(page().accessPoints().empty());
  EXPECT_EQ(page().connectedRow(), -1);
  EXPECT_TRUE(WaitUntil([&] { return form().Btn_UpdateWifi_List->isHidden(); }, 5000));
  EXPECT_TRUE(form().Label_WIFI_Name->text().isEmpty());
  EXPECT_NE(Toast(), QObject::tr("Executing, please wait..."));  // no connect was asked for
  EXPECT_EQ(page().waitingCommands(), 0u);

  wire::VciDescription vci = UsbVci(kSn);
  vci.vciIP = address;
  areas.publish(vci);
  WaitForWifiInfo("KORVAIN-VCI", "12345678");
  ASSERT_NO_FATAL_FAILURE(Scan());
  EXPECT_FALSE(Rows().empty());
}

// After the window has moved, its dialogs open centred over it where it
// stands now: a row's password dialog, Contact Us and the 12 V reminder.
TEST_F(WifiPage, DialogsOpenOverTheWindowWhereverItStands) {
  ASSERT_NO_FATAL_FAILURE(Start(14));
  WaitForWifiInfo("KORVAIN-VCI", "12345678");
  ASSERT_NO_FATAL_FAILURE(Scan());
  w->move(startPos + QPoint(230, 170));
  QApplication::processEvents();

  // Where the modal dialog that `open` brings up stands; it is then closed.
  auto placeOfModal = [&](const std::function<void()>& open) {
    QRect where;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&where] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        where = dialog->geometry();
        dialog->reject();
      }
    });
    poll.start(20);
    open();
    EXPECT_TRUE(WaitUntil([&] { return where.isValid(); }, 5000));
    return where;
  };
  const QPoint centre = w->geometry().center();
  auto centredOverWindow = [&](const QRect& dialog) {
    const bool centred = std::abs(dialog.center().x() - centre.x()) <= 1 &&
                         std::abs(dialog.center().y() - centre.y()) <= 1;
    if (!centred)
      ADD_FAILURE() << "dialog " << dialog.x() << "," << dialog.y() << " " << dialog.width() << "x"
                    << dialog.height() << ", window centre " << centre.x() << "," << centre.y();
    return centred;
  };

  const QRect password =
      placeOfModal([&] { QTest::mousePress(page().rows()[1]->button(), Qt::LeftButton); });
  EXPECT_TRUE(centredOverWindow(password)) << password.x() << "," << password.y();
  const QRect contact =
      placeOfModal([&] { w->settingsView().onRowClicked(SettingsView::ContactRow); });
  EXPECT_TRUE(centredOverWindow(contact)) << contact.x() << "," << contact.y();
  const QRect reminder = placeOfModal([&] {
    auto* timer = w->findChild<QTimer*>(QStringLiteral("powerTipTimer"));
    ASSERT_NE(timer, nullptr);
    timer->start(1);
  });
  EXPECT_TRUE(centredOverWindow(reminder)) << reminder.x() << "," << reminder.y();
  EXPECT_EQ(page().waitingCommands(), 0u);
}

// Names and keys from elsewhere than the dialog's field (a network's name from
// the scan, the VCI's own pass phrase): control characters are named as such.
TEST(WifiInput, RefusalsNameTheLimitOrTheCharacter) {
  struct Case {
    QString got;
    QString expected;
  };
  const QString control = QObject::tr("a control character");
  for (const Case& c : {
           Case{connectRefusal(QStringLiteral("Caf;e"), QStringLiteral("key")),
                QObject::tr("The VCI cannot connect to a network whose name contains %1")
                    .arg(QStringLiteral("';'"))},
           Case{connectRefusal(QStringLiteral("Bad\aNet"), QStringLiteral("key")),
                QObject::tr("The VCI cannot connect to a network whose name contains %1")
                    .arg(control)},
           Case{connectRefusal(QStringLiteral("Guest Net"), QStringLiteral("it's-me")), QString()},
           Case{connectRefusal(QStringLiteral("Guest Net"), QString()), QString()},
           Case{vciWifiRefusal(QStringLiteral("Bay 3"), QStringLiteral("pass\x01word")),
                QObject::tr("The password may not contain %1").arg(control)},
           Case{vciWifiRefusal(QStringLiteral("Bay 3"), QString(65, QLatin1Char('p'))),
                QObject::tr("The password is too long (at most %1 bytes)").arg(64)},
           Case{vciWifiRefusal(QStringLiteral("Bay;3"), QStringLiteral("semi;colon")), QString()},
       })
    EXPECT_EQ(c.got.toStdString(), c.expected.toStdString());
}

// The rows and their dialog on their own.
class RouterRow : public ::testing::Test {
 protected:
  RouterRow() : frame(&window), row(&frame, &list, 3) {
    row.setName(QStringLiteral("Workshop"));
    row.showConnectButton();  // the form's own text is the untranslated source here
  }

  // Presses the button; answers the dialog if it opens.  Whether it opened.
  bool Press(const QString& key, bool confirm) {
    bool opened = false;
    CWifiPasswordInput* dialog = row.dialog();
    QTimer::singleShot(0, dialog, [&opened, dialog, key, confirm] {
      opened = dialog->isVisible();
      QTest::keyClicks(dialog->form().lineEdit_Router_Pass, key);
      (confirm ? dialog->form().Btn_Confirm_Pass : dialog->form().Btn_Cancel_Pass)->click();
    });
    QTest::mousePress(row.button(), Qt::LeftButton);
    QTest::qWait(20);
    return opened;
  }

  QWidget window;
  QWidget frame;
  QListWidget list;
  RouterItem row;
  QSignalSpy commands{&row, &RouterItem::signalSendRouteCmd};
  QSignalSpy tips{&row, &RouterItem::signalSendRouteTip};
};

TEST_F(RouterRow, ConnectAsksForTheKeyAndCancelOrTheMarkSendNothing) {
  EXPECT_TRUE(Press(QStringLiteral("workshop2024"), true));
  ASSERT_EQ(commands.count(), 1);
  EXPECT_EQ(commands[0],
            (QList<QVariant>{1, 3, QStringLiteral("Workshop"), QStringLiteral("workshop2024")}));
  // Cancel after an earlier confirmation sends nothing.
  EXPECT_TRUE(Press(QStringLiteral("other"), false));
  EXPECT_EQ(commands.count(), 1);
  // The connected mark opens no dialog.
  row.showConnected(1);
  EXPECT_EQ(commands.count(), 2);  // code 32
  EXPECT_FALSE(Press(QString(), false));
  EXPECT_EQ(commands.count(), 2);
  EXPECT_EQ(commands[1], (QList<QVariant>{32, 3, QString(), QString()}));
  // A new language leaves the mark as it is.
  row.retranslate();
  EXPECT_TRUE(row.button()->text().isEmpty());
  EXPECT_FALSE(row.showsConnectButton());
  // An empty name keeps the one shown.
  row.setName(QString());
  EXPECT_EQ(row.name(), QStringLiteral("Workshop"));
}

TEST_F(RouterRow, AFailedConnectionIsToldOnceAtTheNextTick) {
  ASSERT_TRUE(Press(QStringLiteral("workshop2024"), true));
  row.setFailed(true);
  ASSERT_TRUE(tips.wait(2000));
  EXPECT_EQ(tips[0], (QList<QVariant>{QObject::tr("Connection failed!"), 2000}));
  QTest::qWait(1200);
  EXPECT_EQ(tips.count(), 1);
}

TEST_F(RouterRow, PasswordFieldTakesOnlyTheRouterCharacters) {
  QLineEdit* field = row.dialog()->form().lineEdit_Router_Pass;
  struct Case {
    const char* typed;
    const char* kept;
  };
  for (const Case& c :
       {Case{"ab cd", "abcd"}, Case{"a\"b'c", "abc"}, Case{"x{|}y", "xy"},
        Case{"+,-./:;<=>?@[\\]^_", "+,-./:;<=>?@[\\]^_"}, Case{"`~!#$%&*()", "`~!#$%&*()"}}) {
    field->clear();
    QTest::keyClicks(field, QString::fromLatin1(c.typed));
    EXPECT_EQ(field->text().toStdString(), c.kept) << c.typed;
  }
  QString outsideAscii = QString::fromUtf8("p\xc3\xa4ss");
  int at = 0;
  EXPECT_EQ(field->validator()->validate(outsideAscii, at), QValidator::Invalid);
}

}  // namespace
}  // namespace korvain::app
