// The settings page in the window (offscreen): it reads its stores when it
// opens, and a new language, confirmed in the real question dialog, is
// stored and ends the event loop with the restart code; the window made next
// shows the other language and theme.  A VCI attached at start shows in the
// device switches (the simulated WiFi module in this process).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <filesystem>

#include "WindowTestSupport.h"
#include "app/core/AppSettings.h"
#include "app/core/Constants.h"
#include "app/services/LanguageSwitch.h"
#include "app/services/SettingsView.h"
#include "app/ui/AlertDialog.h"
#include "app/ui/Switch.h"
#include "app/ui/UiResources.h"
#include "platform/UserFolder.h"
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
