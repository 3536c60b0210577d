// The pages' fills: a page that shows a stored state sets its widgets
// without running what a person's change of them would run.  For each fill,
// from a stored state unlike the widgets' defaults: the widgets show it,
// nothing under the test's root is written, no change is asked of the VCI
// and no toast is shown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "app/core/AppSettings.h"
#include "app/core/AppShared.h"
#include "app/core/Constants.h"
#include "app/core/SharedCloud.h"
#include "app/remote/AccountPages.h"
#include "app/remote/AccountState.h"
#include "app/remote/AccountStore.h"
#include "app/services/AutoStartEntry.h"
#include "app/services/LanguageSwitch.h"
#include "app/services/PageTestHost.h"
#include "app/services/SettingsView.h"
#include "app/ui/Switch.h"
#include "platform/UserFolder.h"
#include "support/ScopedEnv.h"
#include "tools/vci-sim/WifiModuleServer.h"
#include "wifi-module/Airtuner.h"
#include "wire/WifiModule.h"

// The simulated WiFi module's network (SettingsWindowTest.cpp's; the
// sanitized build of these tests uses one of its own).
#ifndef SETTINGS_TEST_NET
#define SETTINGS_TEST_NET "127.0.234."
#endif

namespace korvain::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kModuleAddress = SETTINGS_TEST_NET "6";

// What lies under `top`, never following a link: each entry's path, kind
// and mode, inode, size and modification time, and a link's target.
std::string TreeOf(const std::string& top) {
  std::vector<std::string> paths{top};
  std::error_code error;
  for (fs::recursive_directory_iterator it(top, error), end; !error && it != end;
       it.increment(error))
    paths.push_back(it->path().string());
  std::sort(paths.begin(), paths.end());
  std::string out;
  for (const std::string& path : paths) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    out += path + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
           std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
    if (S_ISLNK(st.st_mode)) out += " -> " + fs::read_symlink(path, error).string();
    out += "\n";
  }
  return out;
}

class PageFillsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Set("XDG_CONFIG_HOME", root.path() + "/config");
    env.Setting("DesktopFolder", root.path() + "/Desktop");
    language = AppSettings::instance().language();
    isEnglishLanguage = false;  // the SMS account: no automatic login at start
    vcisim::WifiModuleOptions o;
    o.bindAddress = kModuleAddress;
    module = std::make_unique<vcisim::WifiModuleServer>(o);
    ASSERT_TRUE(module->Start()) << kModuleAddress;
    accounts = std::make_unique<AccountPages>(host.ui, host, cloud, state);
  }
  void TearDown() override {
    settings.reset();
    accounts.reset();
    host.jobs.stop();
    if (module) module->Stop();
    AppSettings::instance().setLanguage(language);
  }

  // The changes asked of the VCI's WiFi module.
  size_t ChangesAsked() const {
    size_t changes = 0;
    for (const auto& r : module->Requests())
      changes += r.command == wire::WIFI_CMD_SET_ENET || r.command == wire::WIFI_CMD_SET_USB_WIFI;
    return changes;
  }

  test::TempRoot root;
  test::ScopedEnv env;
  FakeHost host;
  AppShared bus;
  SharedCloud cloud;
  AccountState state;
  std::unique_ptr<vcisim::WifiModuleServer> module;
  std::unique_ptr<SettingsView> settings;
  std::unique_ptr<AccountPages> accounts;
  QString language;
};

TEST_F(PageFillsTest, AFillShowsTheStoredStateAndRunsNoAction) {
  const struct {
    const char* what;
    std::function<void()> store;  // a state unlike the widgets' defaults
    std::function<void()> fill;
    std::function<bool()> shown;  // the widgets show it
  } fills[] = {
      {"settings: the system log, one log folder there",
       [] { fs::create_directories(platform::UserWindowsPath("C:\\ProgramData\\passThru5log")); },
       [&] { settings->loadSettings(); }, [&] { return settings->systemLogControl()->state(); }},
      {"settings: the automatic start, another installation's entry",
       [] { ASSERT_TRUE(AutoStartEntry::write(QStringLiteral("/opt/other korvain/Korvain"))); },
       [&] { settings->loadSettings(); }, [&] { return settings->autoStartControl()->state(); }},
      {"settings: the language, English stored",
       [] { ASSERT_TRUE(AppSettings::instance().setLanguage(LangEn)); },
       [&] { settings->loadSettings(); },
       [&] { return settings->languageControl()->currentIndex() == 1; }},
      {"settings: the VCI's two switches, both on",
       [&] {
         Airtuner tuner;
         ASSERT_TRUE(tuner.SetENET(kModuleAddress, true));
         ASSERT_TRUE(tuner.EnableMireldaUSBWIFI(kModuleAddress, true));
       },
       [&] {
         settings->setAirtuner(std::make_shared<Airtuner>());
         QVariantMap vci;
         vci.insert(QStringLiteral("SN"), QStringLiteral("W9CC2412A0000039"));
         vci.insert(QStringLiteral("vciIP"), QString::fromLatin1(kModuleAddress));
         bus.refreshDevice(vci);
         ASSERT_TRUE(WaitUntil(
             [&] { return settings->deviceJobs() == 0 && settings->enetControl()->isEnabled(); },
             15000));
       },
       [&] { return settings->enetControl()->state() && settings->usbWifiControl()->state(); }},
      {"account pages: remembering and the automatic login chosen",
       [] {
         const AccountStore store;
         ASSERT_TRUE(store.writeConfigList(QStringLiteral("username"),
                                           {QStringLiteral("user@example.org")}));
         ASSERT_TRUE(store.writeConfigValue(QStringLiteral("isrembered"), QStringLiteral("true")));
         ASSERT_TRUE(store.writeConfigValue(QStringLiteral("isautologin"), QStringLiteral("true")));
       },
       [&] { accounts->init(); },
       [&] {
         return host.ui.cBox_RemberPW->isChecked() && host.ui.cBox_AutoLogIn->isChecked() &&
                host.ui.lnEdit_LogInEmail->text() == QLatin1String("user@example.org");
       }},
  };
  for (const auto& f : fills) {
    SCOPED_TRACE(f.what);
    settings = std::make_unique<SettingsView>(host, bus);  // as the window made it
    ASSERT_NO_FATAL_FAILURE(f.store());
    ASSERT_FALSE(f.shown()) << "the widgets show the stored state before the fill";
    module->ClearRequests();
    const std::string before = TreeOf(root.path());
    ASSERT_NO_FATAL_FAILURE(f.fill());
    EXPECT_TRUE(f.shown());
    EXPECT_EQ(TreeOf(root.path()), before);
    EXPECT_EQ(ChangesAsked(), 0u);
    EXPECT_TRUE(host.toasts.empty());
  }
}

}  // namespace
}  // namespace korvain::app
