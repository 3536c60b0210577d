// The settings page in the window (offscreen): it reads its stores when it
// opens and only shows them, and a new language, confirmed in the real
// question dialog, is stored and ends the event loop with the restart code;
// the window made next shows the other language and theme.  A VCI attached at start shows in the
// device switches (the simulated WiFi module in this process).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <filesystem>

#include "TestProcess.h"
#include "WindowTestSupport.h"
#include "app/core/AppSettings.h"
#include "app/core/Constants.h"
#include "app/services/AutoStartEntry.h"
#include "app/services/LanguageSwitch.h"
#include "app/services/SettingsView.h"
#include "app/ui/AlertDialog.h"
#include "app/ui/Switch.h"
#include "app/ui/UiResources.h"
#include "platform/UserFolder.h"
#include "support/ScopedEnv.h"
#include "tools/vci-sim/WifiModuleServer.h"
#include "wifi-module/Airtuner.h"
#include "wire/WifiModule.h"

// The simulated WiFi module's network; the sanitized build of these tests,
// which may run at the same time, uses one of its own.
#ifndef SETTINGS_TEST_NET
#define SETTINGS_TEST_NET "127.0.234."
#endif

namespace korvain::app {
namespace {

class SettingsWindowTest : public WindowFixture {
 protected:
  void SetUp() override { language = AppSettings::instance().language(); }
  void TearDown() override { AppSettings::instance().setLanguage(language); }

  // Runs the event loop until it ends; `during` runs in it first, and every
  // question dialog that comes up is confirmed.
  static int RunEventLoop(const std::function<void()>& during) {
    QTimer confirm;
    QObject::connect(&confirm, &QTimer::timeout, [] {
      if (auto* dialog = qobject_cast<AlertDialog*>(QApplication::activeModalWidget()))
        dialog->firstButton()->click();
    });
    confirm.start(50);
    QTimer guard;  // a loop that never ends fails instead of hanging
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    guard.start(60000);
    QTimer::singleShot(0, during);
    return QApplication::exec();
  }

  QString language;
};

TEST_F(SettingsWindowTest, NewLanguageIsStoredRestartsWith100AndApplies) {
  AppSettings::instance().setLanguage(LangEn);
  std::filesystem::create_directories(platform::UserWindowsPath("C:\\ProgramData\\passThru5log"));
  {
    auto w = Make();
    EXPECT_FALSE(w->isChinese());
    EXPECT_EQ(qApp->styleSheet(), KorvainUi::loadTheme(false));
    w->form().Btn_Setting->click();
    ASSERT_EQ(w->form().Tab_Stack->currentWidget(), &w->settingsView());
    EXPECT_EQ(w->currentPage().get(), Page::Settings);
    // Read as the page opened: a log folder is there, English applies.
    EXPECT_TRUE(w->settingsView().systemLogControl()->state());
    EXPECT_EQ(w->settingsView().languageControl()->currentIndex(), 1);

    QComboBox* combo = w->settingsView().languageControl();
    EXPECT_EQ(RunEventLoop([combo] { combo->setCurrentIndex(0); }), kRestartExitCode);
    EXPECT_EQ(AppSettings("Software\\Settings\\Korvain").language(), LangZh);
  }
  // The next start.
  auto w = Make();
  EXPECT_TRUE(w->isChinese());
  EXPECT_FALSE(isEnglishLanguage.load());
  EXPECT_EQ(qApp->styleSheet(), KorvainUi::loadTheme(true));
  EXPECT_EQ(w->form().label_Versions->text().toStdString(), "版本：1.1.28.2");
  w->form().Btn_Setting->click();
  EXPECT_EQ(w->settingsView().languageControl()->currentIndex(), 0);
  EXPECT_EQ(w->settingsView().initialLanguage(), 0);
}

// Settings opened and left twice, and so again in a new window (as a new
// user would), with one log folder (the J2534 trace's) and the automatic
// start entry of another installation: the page shows both on, and nothing
// is made or rewritten -- no other log folder, no desktop links, the entry
// as it was, in its place.
TEST_F(SettingsWindowTest, OpeningAndLeavingSettingsMakesAndRewritesNothing) {
  test::ScopedEnv env;
  env.Set("XDG_CONFIG_HOME", root.path() + "/config");
  env.Setting("DesktopFolder", root.path() + "/Desktop");
  const std::string trace = platform::UserWindowsPath("C:\\ProgramData\\passThru5log");
  std::filesystem::create_directories(trace);
  ASSERT_TRUE(AutoStartEntry::write(QStringLiteral("/opt/other korvain/Korvain")));
  const std::string entry = AutoStartEntry::path().toStdString();
  const std::string text = test::ReadFile(entry);
  struct stat was {};
  ASSERT_EQ(::stat(entry.c_str(), &was), 0);

  for (int window = 0; window < 2; ++window) {
    auto w = Make();
    for (int visit = 0; visit < 2; ++visit) {
      SCOPED_TRACE("window " + std::to_string(window) + ", visit " + std::to_string(visit));
      w->form().Btn_Setting->click();
      ASSERT_EQ(w->currentPage().get(), Page::Settings);
      EXPECT_TRUE(w->settingsView().systemLogControl()->state());
      EXPECT_TRUE(w->settingsView().autoStartControl()->state());
      w->form().Btn_Device->click();
      ASSERT_EQ(w->currentPage().get(), Page::Device);
    }
  }
  for (const std::string& folder : SettingsView::logFolders()) {
    const std::string local = platform::UserWindowsPath(folder);
    EXPECT_EQ(std::filesystem::exists(local), local == trace) << local;
  }
  EXPECT_FALSE(std::filesystem::exists(root.path() + "/Desktop"));
  EXPECT_EQ(test::ReadFile(entry), text);
  struct stat now {};
  ASSERT_EQ(::stat(entry.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
  EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
}

// A VCI attached when the program starts (also every restart after a
// language switch): the monitor reads it before the settings page listens,
// and the bus tells of a VCI only when it changes.  The page reads the one
// the bus already holds: both switches show the module's state.
TEST_F(SettingsWindowTest, DeviceSwitchesShowAVciAttachedAtStart) {
  vcisim::WifiModuleOptions o;
  o.bindAddress = SETTINGS_TEST_NET "5";
  vcisim::WifiModuleServer module(o);
  ASSERT_TRUE(module.Start()) << o.bindAddress;
  {
    Airtuner tuner;
    ASSERT_TRUE(tuner.SetENET(o.bindAddress.c_str(), true));
    ASSERT_TRUE(tuner.EnableMireldaUSBWIFI(o.bindAddress.c_str(), true));
  }
  ASSERT_TRUE(module.Status().ethernet && module.Status().usbWifi);
  module.ClearRequests();

  wire::VciDescription vci = UsbVci("W9CC2412A0000031");
  vci.vciIP = o.bindAddress;
  areas.publish(vci);
  // The monitor's first read came before the pages were built.
  AppShared::instance().refreshDevice(descriptionMap(wire::FormatDescription(vci)));

  auto w = Make();
  SettingsView& page = w->settingsView();
  EXPECT_TRUE(WaitUntil(
      [&] {
        return page.deviceJobs() == 0 && page.enetControl()->isEnabled() &&
               page.enetControl()->state() && page.usbWifiControl()->state();
      },
      10000))
      << "ENET " << page.enetControl()->state() << ", USB WiFi " << page.usbWifiControl()->state();
  size_t enet = 0, usbWifi = 0;
  for (const auto& r : module.Requests()) {
    enet += r.command == wire::WIFI_CMD_GET_ENET;
    usbWifi += r.command == wire::WIFI_CMD_GET_USB_WIFI;
  }
  EXPECT_GE(enet, 1u);
  EXPECT_GE(usbWifi, 1u);
  EXPECT_TRUE(page.enetControl()->isVisibleTo(&page));

  w.reset();
  module.Stop();
  AppShared::instance().refreshDevice(QVariantMap());
}

}  // namespace
}  // namespace korvain::app
