// The VCI tools, the VCI list and the start-up watcher against the real
// discovery service and the VCI simulator on a private network (two
// namespaces joined by a veth pair): the window runs in this process.  The
// watcher also on its own, with a monitor whose first pass is held back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "WindowTestSupport.h"
#include "app/core/AppShared.h"
#include "app/core/BackgroundRunner.h"
#include "app/core/StartupWatcher.h"
#include "app/core/VciListPage.h"
#include "app/core/VciMonitor.h"
#include "e2e/service_NetnsLab.h"
#include "platform/IniFile.h"
#include "support/ScopedEnv.h"

namespace korvain::app {
namespace {

#define REQUIRE_LAB(lab)                                      \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (netns)"; \
  ASSERT_TRUE((lab).ok()) << "cannot make the network namespaces"

QString Text(Korvain& w, const char* name) {
  if (auto* label = w.findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
  return QStringLiteral("<missing>");
}

TMessageBox* Toast(Korvain& w) { return w.findChild<TMessageBox*>(); }

// Makes the lab's PC link look like the VCI's USB-Ethernet function
// (0bda:8152, driver r8152, no alias) with hardware address `mac`, in a
// state folder that the service and this process read as their system's.
std::string FakeUsbLanAdapter(test::NetnsLab& lab, const std::string& mac) {
  const std::string state = lab.root() + "/netstate";
  const std::string usb = state + "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1";
  const std::string net = state + "/sys/class/net/" + lab.pcLink();
  const bool ok = test::NetnsLab::Sh("mkdir -p '" + usb + "/2-1:1.0' '" + net +
                                     "' && echo 0bda > '" + usb + "/idVendor' && echo 8152 > '" +
                                     usb + "/idProduct' && ln -s /sys/bus/usb/drivers/r8152 '" +
                                     usb + "/2-1:1.0/driver' && ln -s '" + usb + "/2-1:1.0' '" +
                                     net + "/device' && echo " + mac + " > '" + net + "/address'");
  return ok ? state : std::string();
}

// The user's "VCIINFO.ini", removed before and after.
class VciInfoFile {
 public:
  VciInfoFile() { std::remove(path.c_str()); }
  ~VciInfoFile() { std::remove(path.c_str()); }
  const std::string path = StartupWatcher::defaultIniPath();
};

// A probe that holds the monitor's first pass until released, as two slow
// name look-ups and an echo do.
class HoldFirstPass : public MonitorProbe {
 public:
  void poll(MonitorPass&) override {
    std::unique_lock<std::mutex> lock(m_);
    reached_ = true;
    cv_.wait(lock, [this] { return released_; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(m_);
      released_ = true;
    }
    cv_.notify_all();
  }
  bool reached() {
    std::lock_guard<std::mutex> lock(m_);
    return reached_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool reached_ = false, released_ = false;
};

// A known W9CC plugged in without 12 V before the program starts: the
// service never finds it.  The monitor's first pass is held back until the
// watcher has looked at the adapter several times; the watcher decides
// nothing on the unpublished set and reminds once the monitor's "0V" is out.
TEST(StartupWatcherWithAdapter, KnownVciWithoutPowerBeforeStartIsRemindedAfterTheFirstPass) {
  test::NetnsLab lab;
  REQUIRE_LAB(lab);
  ASSERT_TRUE(lab.Address("169.254.50.6/16", "169.254.5.3/16"));
  const std::string state = FakeUsbLanAdapter(lab, "00:E0:4C:36:00:56");
  ASSERT_FALSE(state.empty());
  ASSERT_TRUE(test::JoinNetns(lab.pc()));
  test::ScopedEnv env;
  env.Setting("NetStateRoot", state);
  VciInfoFile vciInfo;
  ASSERT_TRUE(
      platform::IniFile::WriteString(vciInfo.path, "00e04c360056", "SN", "W9CC2412A0000056"));

  CurrentPage page;
  AppShared bus;
  HoldFirstPass hold;
  // The monitor's network steps run beside its pass, on a runner's
  // open-ended jobs; the runner outlives the monitor.
  BackgroundRunner beside;
  VciMonitor monitor(page, nullptr, bus);
  monitor.setBesideStart(
      [&beside](std::function<void()> job) { return beside.runOpenEnded(std::move(job)); });
  monitor.addProbe(&hold);
  struct Release {  // before the monitor's join, also when the test stops early
    HoldFirstPass& hold;
    ~Release() { hold.release(); }
  } releaseAtEnd{hold};
  BackgroundRunner runner;
  QTimer powerTip, initTip;
  StartupWatcher watcher(
      runner, [&monitor] { return monitor.snapshot(); }, &powerTip, &initTip, vciInfo.path);
  QSignalSpy toasts(&watcher, &StartupWatcher::SignalsTMsg);
  monitor.start();
  ASSERT_TRUE(watcher.start());
  ASSERT_TRUE(WaitUntil([&] { return hold.reached(); }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return watcher.usbLanMac() == "00e04c360056"; }, 5000));
  QTest::qWait(500);  // passes every 50 ms while nothing is published
  EXPECT_EQ(toasts.count(), 0);
  EXPECT_FALSE(monitor.snapshot().published);

  hold.release();
  EXPECT_TRUE(WaitUntil([&] { return toasts.count() >= 3; }, 5000))
      << "no reminder once the monitor published \"" << monitor.snapshot().batteryText.toStdString()
      << "\"";
  for (const auto& call : toasts)
    EXPECT_EQ(call.at(0).toString(), StartupWatcher::initializingText());
  watcher.requestStop();
  monitor.stop();
  runner.stop();
}

// The VCI on USB: the test button makes the simulator beep (its log shows
// the request) and says so; the watcher remembers the VCI for the adapter.
// Plugged in again while the VCI has no 12 V, the VCI stays away and the
// watcher reminds the user again and again.
TEST(VciToolsWithService, TestButtonBuzzesTheVciAndTheWatcherKnowsItsAdapter) {
  test::NetnsLab lab;
  REQUIRE_LAB(lab);
  ASSERT_TRUE(lab.Address("169.254.50.5/16", "169.254.5.2/16"));
  const std::string state = FakeUsbLanAdapter(lab, "00:E0:4C:36:00:55");
  ASSERT_FALSE(state.empty());
  const std::string simLog = lab.root() + "/vci-sim.log";
  auto sim = lab.Start(lab.vci(), "vci-sim",
                       {"--bind", "169.254.5.2", "--discovery", "--wifi", "--log", simLog, "--sn",
                        "W9CC2412A0000055"});
  auto svc = lab.Start(lab.pc(), "KorvainService", {}, {"KORVAIN_SETTING_NETSTATEROOT=" + state});
  ASSERT_TRUE(test::JoinNetns(lab.pc()));
  test::ScopedEnv env;
  env.Setting("NetStateRoot", state);
  VciInfoFile vciInfo;

  QuietEnvironment quiet;
  QPoint start(0, 0);
  uint8_t showByte = 0;
  Korvain w(start, &showByte, nullptr, quiet.get());
  w.show();
  ASSERT_TRUE(WaitUntil([&] { return w.form().Btn_Test_VCI->isEnabled(); }, 15000))
      << lab.Description() << test::ReadFile(svc.out);
  EXPECT_EQ(Text(w, "Label_Vic_Connection_Value"), "USB");

  w.SlotsTMsg(QString(), 1);
  w.form().Btn_Test_VCI->click();
  EXPECT_TRUE(
      WaitUntil([&] { return Toast(w)->tipText() == QObject::tr("Execute successfully"); }, 5000));
  EXPECT_TRUE(WaitUntil(
      [&] { return test::ReadFile(simLog).find("command=15 WIFI_CMD_BUZZ") != std::string::npos; },
      2000))
      << test::ReadFile(simLog);

  // The adapter's section names the VCI.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return platform::IniFile::GetString(vciInfo.path, "00e04c360055", "SN", "") ==
               "W9CC2412A0000055";
      },
      5000))
      << test::ReadFile(vciInfo.path);
  EXPECT_EQ(w.startupWatcher().usbLanMac(), "00e04c360055");

  // Without 12 V the VCI does not answer: it goes, and the adapter with it.
  lab.Stop(sim);
  ASSERT_TRUE(WaitUntil([&] { return Text(w, "Lable_VCIID") == QLatin1String("--"); }, 10000));
  QSignalSpy timers(&w, &Korvain::Sign_QTimerONOFF);
  QSignalSpy toasts(&w, qOverload<QString, int>(&Korvain::SignalsTMsg));
  ASSERT_TRUE(test::NetnsLab::Sh("ip -n " + lab.pc() + " link set " + lab.pcLink() + " down"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& call : timers)
          if (call.at(1).toString() == QLatin1String("OFF")) return true;
        return false;
      },
      5000))
      << "the watcher did not see the adapter go";
  EXPECT_EQ(toasts.count(), 0);

  // Plugged in again: the known W9CC gets the reminder in every pass.
  ASSERT_TRUE(test::NetnsLab::Sh("ip -n " + lab.pc() + " link set " + lab.pcLink() + " up"));
  ASSERT_TRUE(WaitUntil([&] { return toasts.count() >= 5; }, 5000));
  for (const auto& call : toasts) {
    EXPECT_EQ(call.at(0).toString(), StartupWatcher::initializingText());
    EXPECT_EQ(call.at(1).toInt(), StartupWatcher::kToastMs);
  }

  // While the VCI's own USB function is up, a VCI behind a router is not
  // to stay selected: the monitor clears the selection in every pass.
  lab.Stop(svc);
  ServiceAreas areas;  // in the lab's root, as the service made them
  ASSERT_TRUE(areas.ok());
  wire::VciDescription route = UsbVci("W9CC2412R0000077");
  route.connType = wire::kConnRoute;
  areas.publish(route);
  wire::WriteSelection(areas.mailbox(), route.SN);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return wire::ReadSelection(areas.mailbox()).empty() && w.snapshot().record.connCode == 3;
      },
      5000));
}

// A VCI behind the user's router: listed, connected (the service makes it
// current) and disconnected from the VCI list page.
TEST(VciToolsWithService, RouterVciListedConnectedAndDisconnected) {
  test::NetnsLab lab;
  REQUIRE_LAB(lab);
  ASSERT_TRUE(lab.Address("192.168.1.20/24", "192.168.1.50/24"));
  const std::string state = lab.root() + "/netstate";
  ASSERT_TRUE(
      test::NetnsLab::Sh("mkdir -p '" + state + "/sys/class/net/" + lab.pcLink() + "/wireless'"));
  const std::string sn = "W9CC2412R0000077";
  auto sim = lab.Start(lab.vci(), "vci-sim", {"--bind", "192.168.1.50", "--discovery", "--sn", sn});
  auto svc = lab.Start(lab.pc(), "KorvainService", {}, {"KORVAIN_SETTING_NETSTATEROOT=" + state});

  QuietEnvironment quiet;
  QPoint start(0, 0);
  uint8_t showByte = 0;
  Korvain w(start, &showByte, nullptr, quiet.get());
  w.show();
  auto& ui = w.form();
  VciListPage& page = w.vciListPage();
  ui.Btn_More_VCI->click();
  // Refreshed until the service has found the VCI.
  for (int round = 0; round < 8 && page.rowCount() == 0; ++round) {
    QTest::mousePress(ui.Label_RefreshLanVCIList, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !ui.Label_RefreshLanVCIList->isHidden(); }, 5000));
  }
  ASSERT_EQ(page.rowCount(), 1) << test::ReadFile(svc.out);
  EXPECT_EQ(page.row(0)->sn(), sn);

  ClickRow(ui.listWidge__More_VCI, 0);
  ui.Btn_VCI_Connect->click();
  EXPECT_EQ(lab.Mailbox().substr(wire::kSelectionOffset, wire::kSelectionSize), sn);
  // Back on the device page the service's current VCI is the one chosen.
  ui.Btn_VCI_Cancel->click();
  EXPECT_TRUE(
      WaitUntil([&] { return Text(w, "Lable_VCIID") == QString::fromStdString(sn); }, 10000))
      << lab.Description();
  EXPECT_EQ(Text(w, "Label_Vic_Connection_Value"), "ROUTE");

  ASSERT_TRUE(ui.Btn_More_VCI->isEnabled());
  ui.Btn_More_VCI->click();
  ASSERT_TRUE(page.row(0)->isConnected());
  QTest::mouseClick(page.row(0)->form().pushButton_2, Qt::LeftButton);
  EXPECT_EQ(lab.Mailbox().substr(wire::kSelectionOffset, wire::kSelectionSize),
            std::string(wire::kSelectionSize, '\0'));
  EXPECT_FALSE(page.row(0)->isConnected());
}

}  // namespace
}  // namespace korvain::app
