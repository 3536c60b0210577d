// The settings page on a host of its own: the system log's folders and links,
// the automatic start with the program in a folder whose path has blanks, the
// language with its restart question, the VCI's two switches against the
// simulated WiFi module on this suite's own address, and what the page shows
// from the event bus.  The language switch's record file last.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FirmwareFixture.h"
#include "OtherUser.h"
#include "PageTestHost.h"
#include "app/core/AppSettings.h"
#include "app/core/AppShared.h"
#include "app/core/Constants.h"
#include "app/core/FileUtils.h"
#include "app/core/SingleInstance.h"
#include "app/services/AutoStartEntry.h"
#include "app/services/LanguageSwitch.h"
#include "app/services/SettingsView.h"
#include "app/ui/Switch.h"
#include "app/ui/UiResources.h"
#include "app/ui/form/FormShell.h"
#include "app/window/WindowTestSupport.h"
#include "passthru/trace/PassThruTrace.h"
#include "platform/DataProtection.h"
#include "platform/Registry.h"
#include "platform/RootPath.h"
#include "platform/UserFolder.h"
#include "relay/common/QuorvexLogger.h"
#include "support/PrivateMounts.h"
#include "tools/vci-sim/WifiModuleServer.h"
#include "wifi-module/Airtuner.h"
#include "wire/WifiModule.h"

namespace korvain::app {
namespace {

namespace fs = std::filesystem;

// The WiFi module's address for these tests.
constexpr const char* kModuleAddress = "127.0.38.2";
constexpr const char* kSilentModuleAddress = "127.0.38.3";
constexpr const char* kSn = "W9CC2412A0000038";

// A Desktop Entry Exec value read back as its arguments: the string escapes
// first, then the quoting, then the field code "%%".
std::vector<std::string> ExecArguments(const std::string& value) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      text += next == 's'   ? ' '
              : next == 'n' ? '\n'
              : next == 't' ? '\t'
              : next == 'r' ? '\r'
                            : next;
    } else {
      text += value[i];
    }
  }
  std::vector<std::string> args;
  std::string arg;
  bool inQuotes = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inQuotes && c == '\\' && i + 1 < text.size()) {
      arg += text[++i];
    } else if (c == '"') {
      inQuotes = !inQuotes;
      any = true;
    } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      arg += '%';
      ++i;
    } else if (c == ' ' && !inQuotes) {
      if (any || !arg.empty()) args.push_back(arg);
      arg.clear();
      any = false;
    } else {
      arg += c;
    }
  }
  if (any || !arg.empty()) args.push_back(arg);
  return args;
}

class SettingsViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    language = AppSettings::instance().language();
    env.Set("XDG_CONFIG_HOME", root.path() + "/config");
    env.Setting("DesktopFolder", root.path() + "/Desktop");
    SettingsView::Options o;
    o.programPath = root.path() + "/Program Files (x86)/Korvain Serial/Korvain";
    o.askRestart = [this](QWidget*, const QString& title, const QString& text, const QString&) {
      questions.push_back((title + " / " + text).toStdString());
      return answer;
    };
    o.contactUs = [this] { ++contacts; };
    o.exitProgram = [this](int code) { exits.push_back(code); };
    page = std::make_unique<SettingsView>(host, bus, o);
  }
  void TearDown() override {
    page.reset();
    host.jobs.stop();
    AppSettings::instance().setLanguage(language);
  }

  // A log folder is the user's own.
  std::string Local(const std::string& windowsPath) {
    return platform::UserWindowsPath(windowsPath);
  }
  std::string Links() { return root.path() + "/Desktop/KorvainLogs"; }
  void ShowDevice(const std::string& sn, const std::string& ip) {
    QVariantMap map;
    map.insert(QStringLiteral("SN"), QString::fromStdString(sn));
    map.insert(QStringLiteral("vciIP"), QString::fromStdString(ip));
    bus.refreshDevice(map);
  }
  bool DeviceShown() {
    return WaitUntil([&] { return page->deviceJobs() == 0 && page->enetControl()->isEnabled(); },
                     15000);
  }

  test::TempRoot root;
  test::ScopedEnv env;
  FakeHost host;
  AppShared bus;
  std::unique_ptr<SettingsView> page;
  QString language;
  int answer = 0;
  int contacts = 0;
  std::vector<std::string> questions;
  std::vector<int> exits;
};

TEST_F(SettingsViewTest, SystemLogMakesAndRemovesTheFoldersAndTheirLinks) {
  // Only the relay libraries' folder: the system log is off.
  fs::create_directories(Local("C:\\ProgramData\\Quorvex"));
  page->loadSettings();
  EXPECT_FALSE(page->systemLogControl()->state());
  EXPECT_FALSE(fs::exists(Links()));

  for (int round = 0; round < 2; ++round) {
    page->systemLogControl()->setState(true);
    for (const std::string& folder : SettingsView::logFolders()) {
      const std::string local = Local(folder);
      const std::string link = Links() + "/" + fs::path(local).filename().string() + ".lnk";
      EXPECT_TRUE(fs::is_directory(local)) << local;
      ASSERT_TRUE(fs::is_symlink(link)) << link;
      EXPECT_EQ(fs::read_symlink(link), local);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(Links()), fs::directory_iterator()), 4);
    // In the user's state folder, which only the user may enter.
    const std::string state = platform::UserFolder(platform::UserFolderKind::kState);
    EXPECT_EQ(Local(SettingsView::logFolders()[0]).rfind(state + "/", 0), 0u);
    EXPECT_EQ(fs::status(state).permissions(), fs::perms::owner_all);
    page->systemLogControl()->setState(false);
    for (const std::string& folder : SettingsView::logFolders())
      EXPECT_FALSE(fs::exists(Local(folder))) << folder;
    EXPECT_FALSE(fs::exists(Links()));
  }

  // Found on when the page opens (one folder is enough): shown on, and
  // nothing is made by the showing.
  fs::create_directories(Local("C:\\ProgramData\\passThru5log"));
  page->loadSettings();
  EXPECT_TRUE(page->systemLogControl()->state());
  EXPECT_FALSE(fs::exists(Links()));
  EXPECT_FALSE(fs::exists(Local("C:\\ProgramData\\PDULogger")));
}

TEST_F(SettingsViewTest, AutoStartEntryQuotesAPathWithBlanksAndGoes) {
  const std::string entry = root.path() + "/config/autostart/Korvain.desktop";
  EXPECT_EQ(AutoStartEntry::path().toStdString(), entry);
  page->loadSettings();
  EXPECT_FALSE(page->autoStartControl()->state());

  page->autoStartControl()->setState(true);
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = test::ReadFile(entry);
  const std::string program = root.path() + "/Program Files (x86)/Korvain Serial/Korvain";
  EXPECT_NE(text.find("\nExec=\"" + program + "\" -z\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  page->loadSettings();
  EXPECT_TRUE(page->autoStartControl()->state());

  page->autoStartControl()->setState(false);
  EXPECT_FALSE(fs::exists(entry));
  page->loadSettings();
  EXPECT_FALSE(page->autoStartControl()->state());
}

// Whatever the program's path holds, the entry starts that program with "-z"
// and nothing else.
TEST_F(SettingsViewTest, AutoStartEntryKeepsEveryPathWhole) {
  for (const std::string program :
       {"/opt/Korvain Serial/Korvain", "/opt/$HOME/`id`/Korvain", "/opt/a\"b/Korvain",
        "/opt/back\\slash\\\\two/Korvain", "/opt/100%/%f/Korvain", "/opt/semi;colon/Korvain",
        "/opt/new\nline/Korvain"}) {
    ASSERT_TRUE(AutoStartEntry::write(QString::fromStdString(program)));
    EXPECT_EQ(ExecArguments(AutoStartEntry::exec().toStdString()),
              (std::vector<std::string>{program, "-z"}))
        << program;
  }
  EXPECT_TRUE(AutoStartEntry::remove());
  EXPECT_TRUE(AutoStartEntry::exec().isEmpty());
}

TEST_F(SettingsViewTest, NewLanguageIsStoredAndAsksForTheRestart) {
  AppSettings::instance().setLanguage(LangEn);
  page->loadSettings();
  EXPECT_EQ(page->languageControl()->currentIndex(), 1);
  EXPECT_EQ(page->initialLanguage(), 1);

  // The language in force again: no change, nothing asked.
  page->setLanguage(1);
  EXPECT_EQ(AppSettings::instance().language(), LangEn);
  EXPECT_TRUE(questions.empty());

  // Another one: asked; a closed question keeps it stored without a restart.
  page->languageControl()->setCurrentIndex(0);
  EXPECT_EQ(AppSettings::instance().language(), LangZh);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0],
            "Hint / Changing the language requires a restart of the app, click the Confirm button "
            "below to restart immediately");
  EXPECT_TRUE(exits.empty());
  // Reopened, the page shows the stored language; the language in force stays the first.
  page->loadSettings();
  EXPECT_EQ(page->languageControl()->currentIndex(), 0);
  EXPECT_EQ(page->initialLanguage(), 1);

  // The language in force picked again is stored, and asks nothing; the
  // other one once more, confirmed: the event loop ends with the restart code.
  page->languageControl()->setCurrentIndex(1);
  EXPECT_EQ(AppSettings("Software\\Settings\\Korvain").language(), LangEn);
  EXPECT_EQ(questions.size(), 1u);
  answer = 1;
  page->languageControl()->setCurrentIndex(0);
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_EQ(exits, std::vector<int>{kRestartExitCode});
  EXPECT_EQ(AppSettings("Software\\Settings\\Korvain").language(), LangZh);
}

// A user who never chose a language: the page's fill, and a pick of the
// language it shows, store nothing and tell nothing, also where nothing
// could be stored.  Only the other language
// is stored, and asks for the restart.
TEST_F(SettingsViewTest, OpeningThePageAsAFreshUserStoresNothing) {
  const std::string mine = platform::PrivateUserDataDir();
  ASSERT_FALSE(mine.empty());
  const auto stored = [] {
    std::string value;
    return platform::Registry::GetString(platform::RegHive::CurrentUser,
                                         "Software\\Settings\\Korvain", "language", value)
               ? value
               : std::string("(none)");
  };
  const auto nothingStored = [&] {
    EXPECT_EQ(stored(), "(none)");
    EXPECT_FALSE(fs::exists(mine + "/" + LanguageSwitch::kRecordFile));
    EXPECT_TRUE(host.toasts.empty());
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(exits.empty());
  };
  const int shown = AppSettings::instance().language() == LangZh ? 0 : 1;
  const struct {
    const char* what;
    bool unwritable;
  } cases[] = {{"a folder of the user's", false}, {"a folder the user cannot write", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unwritable) {
      ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
    }
    page->loadSettings();
    EXPECT_EQ(page->languageControl()->currentIndex(), shown);
    nothingStored();
    page->setLanguage(shown);  // the language it shows picked, whichever it is
    nothingStored();
    if (c.unwritable) {
      ASSERT_EQ(::chown(mine.c_str(), ::geteuid(), ::getegid()), 0);
    }
  }

  page->languageControl()->setCurrentIndex(1 - shown);
  EXPECT_EQ(stored(), shown == 0 ? "en" : "zh");
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_TRUE(host.toasts.empty());
  // Back to the language in force: stored again (it is what the next start
  // applies), nothing asked.
  page->languageControl()->setCurrentIndex(shown);
  EXPECT_EQ(stored(), shown == 0 ? "zh" : "en");
  EXPECT_EQ(questions.size(), 1u);
}

// A language that cannot be kept (the user's own folder is another user's
// here) is told in a toast, in the language in force, and nothing is asked
// or restarted: the choice goes back to the language that is kept.
TEST_F(SettingsViewTest, ALanguageThatCannotBeKeptIsToldAndRestartsNothing) {
  AppSettings::instance().setLanguage(LangEn);
  page->loadSettings();
  const std::string mine = platform::PrivateUserDataDir();
  ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
  const struct {
    bool chinese;
    const char* toast;
  } cases[] = {{false, "The language could not be saved"}, {true, "语言设置保存失败"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chinese ? "zh" : "en");
    QTranslator chinese;
    if (c.chinese) {
      ASSERT_TRUE(chinese.load(KorvainUi::cataloguePath(true)));
      QCoreApplication::installTranslator(&chinese);
    }
    host.toasts.clear();
    page->languageControl()->setCurrentIndex(0);
    ASSERT_EQ(host.toasts.size(), 1u);
    EXPECT_EQ(host.toasts[0].toStdString(), c.toast);
    EXPECT_EQ(page->languageControl()->currentIndex(), 1);
    if (c.chinese) QCoreApplication::removeTranslator(&chinese);
  }
  EXPECT_TRUE(questions.empty());
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(AppSettings::instance().language(), LangEn);
  ASSERT_EQ(::chown(mine.c_str(), ::geteuid(), ::getegid()), 0);
}

// The switches of the VCI through the page: set, then read when the VCI comes
// again; a state read is shown, never written back.
TEST_F(SettingsViewTest, DeviceSwitchesSetThenGetAgainstTheModule) {
  vcisim::WifiModuleOptions o;
  o.bindAddress = kModuleAddress;
  vcisim::WifiModuleServer module(o);
  ASSERT_TRUE(module.Start()) << kModuleAddress;
  page->setAirtuner(std::make_shared<Airtuner>());

  ShowDevice(kSn, kModuleAddress);
  ASSERT_TRUE(DeviceShown());
  EXPECT_TRUE(page->enetControl()->isVisibleTo(page.get()));
  EXPECT_FALSE(page->enetControl()->state());
  EXPECT_FALSE(page->usbWifiControl()->state());

  for (Switch* control : {page->enetControl(), page->usbWifiControl()}) {
    QTest::mouseClick(control, Qt::LeftButton);
    EXPECT_TRUE(control->state());
    EXPECT_FALSE(control->isEnabled());  // until the VCI has answered
    ASSERT_TRUE(WaitUntil([&] { return page->deviceJobs() == 0; }, 15000));
    EXPECT_TRUE(control->isEnabled());
  }
  EXPECT_TRUE(module.Status().ethernet);
  EXPECT_TRUE(module.Status().usbWifi);

  // The VCI goes: hidden and off, nothing told to it.
  module.ClearRequests();
  ShowDevice("", "");
  EXPECT_FALSE(page->enetControl()->isVisibleTo(page.get()));
  EXPECT_FALSE(page->usbWifiControl()->isVisibleTo(page.get()));
  EXPECT_FALSE(page->enetControl()->state());

  // It comes again: both read as on.
  ShowDevice(kSn, kModuleAddress);
  ASSERT_TRUE(DeviceShown());
  EXPECT_TRUE(page->enetControl()->state());
  EXPECT_TRUE(page->usbWifiControl()->state());
  EXPECT_TRUE(page->usbWifiControl()->isVisibleTo(page.get()));
  std::vector<uint32_t> commands;
  for (const auto& r : module.Requests()) commands.push_back(r.command);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), wire::WIFI_CMD_GET_ENET), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), wire::WIFI_CMD_GET_USB_WIFI), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), wire::WIFI_CMD_SET_ENET), 0);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), wire::WIFI_CMD_SET_USB_WIFI), 0);
  module.Stop();
}

// The VCI is asked on the runner: the page is back at once with its switches
// waiting, and an answer that comes after the page has gone touches nothing.
TEST_F(SettingsViewTest, SilentVciIsAskedOffTheGuiThreadAndOutlivedByThePage) {
  vcisim::WifiModuleOptions o;
  o.bindAddress = kSilentModuleAddress;
  o.fault = vcisim::WifiFault::Silence;
  vcisim::WifiModuleServer module(o);
  ASSERT_TRUE(module.Start()) << kSilentModuleAddress;
  auto tuner = std::make_shared<Airtuner>();
  page->setAirtuner(tuner);

  ShowDevice(kSn, kSilentModuleAddress);
  EXPECT_EQ(page->deviceJobs(), 1);
  EXPECT_FALSE(page->enetControl()->isEnabled());
  ASSERT_TRUE(module.WaitForConnections(1, 10000));
  EXPECT_EQ(page->deviceJobs(), 1);
  page.reset();
  tuner->Cancel();
  EXPECT_TRUE(WaitUntil([&] { return host.jobs.pending() == 0; }, 15000));
  module.Stop();
}

TEST_F(SettingsViewTest, BusShowsTheUserAndTheNewVersionBadge) {
  auto* title = page->accountWidget()->findChild<QLabel*>(QStringLiteral("title"));
  auto* subtitle = page->accountWidget()->findChild<QLabel*>(QStringLiteral("subTitle"));
  ASSERT_TRUE(title && subtitle);
  EXPECT_TRUE(page->updateBadge()->isHidden());

  AppShared::sendSignal(&bus, UserChanged, QStringLiteral("Li Lei"));
  EXPECT_EQ(title->text(), "Li Lei");
  EXPECT_EQ(title->styleSheet(), "QLabel { color: #E50113; }");
  EXPECT_EQ(subtitle->text(), "Logged in");
  AppShared::sendSignal(&bus, UserChanged, QString());
  EXPECT_EQ(title->text(), "Log in / Register");
  EXPECT_EQ(title->styleSheet(), "QLabel { color: #000; }");
  EXPECT_EQ(subtitle->text(), "Sign in to your account for a better user experience");

  AppShared::sendSignal(&bus, UpdateAvailable, true);
  EXPECT_FALSE(page->updateBadge()->isHidden());
  AppShared::sendSignal(&bus, UpdateAvailable, 7);  // not a bool: ignored
  EXPECT_FALSE(page->updateBadge()->isHidden());
  AppShared::sendSignal(&bus, UpdateAvailable, false);
  EXPECT_TRUE(page->updateBadge()->isHidden());
}

TEST_F(SettingsViewTest, RowClicksAskTheWindowOrShowTheContacts) {
  ASSERT_EQ(page->listWidget()->count(), 11);
  QSignalSpy sent(&bus, &AppShared::signal);
  for (int row = 0; row < page->listWidget()->count(); ++row) page->onRowClicked(row);
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0][0].value<SharedSignal>(), LoginRequested);
  EXPECT_EQ(sent[1][0].value<SharedSignal>(), CheckUpdateRequested);
  EXPECT_EQ(contacts, 1);
}

// "SaveLanguageSetting.ini" (the user's own): a recorded language that
// differs fetches the pictures and the release again; Chinese records itself,
// English never does, and no file is ever made.
TEST(LanguageRecord, ADifferentRecordedLanguageRenewsWhatFollowsIt) {
  const struct {
    const char* record;  // null: no file
    bool chinese;
    bool renewed;
    const char* after;
  } cases[] = {
      {nullptr, true, false, nullptr}, {nullptr, false, false, nullptr},
      {"1", true, true, "0"},          {"0", false, true, "0"},
      {"0", true, false, "0"},         {"1", false, false, "1"},
      {"x", true, true, "0"},          {"", false, true, ""},
  };
  QWidget window;
  Ui_KorvainClass ui;
  KorvainUi::FormShell shell(window, ui);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.record ? c.record : "no file") + (c.chinese ? ", zh" : ", en"));
    test::TempRoot dir;
    const std::string record = dir.path() + "/SaveLanguageSetting.ini";
    if (c.record) std::ofstream(record) << c.record;
    int renewals = 0, always = 0;
    LanguageSwitch::Steps steps;
    steps.initAdvertising = steps.signOut = steps.startAppVersionCheck =
        steps.checkInternet = [&] { ++renewals; };
    steps.dropLoginToken = steps.showInternetState = steps.refreshBrandIcons =
        steps.retranslateAccessPoints = steps.checkClientConnection = [&] { ++always; };
    LanguageSwitch language(shell, ui, nullptr, steps, dir.path());
    language.apply(c.chinese);
    EXPECT_EQ(renewals, c.renewed ? 4 : 0);
    EXPECT_EQ(always, 5);
    EXPECT_EQ(language.chinese(), c.chinese);
    EXPECT_EQ(isEnglishLanguage.load(), !c.chinese);
    EXPECT_EQ(ui.label_Versions->text().toStdString(),
              c.chinese ? "版本：1.1.28.2" : "Version: 1.1.28.2");
    if (c.after)
      EXPECT_EQ(test::ReadFile(record), c.after);
    else
      EXPECT_FALSE(fs::exists(record));
  }
  {
    SCOPED_TRACE("the program's own record: the user's");
    test::TempRoot root;
    const std::string record = platform::PrivateUserDataDir() + "/SaveLanguageSetting.ini";
    std::ofstream(record) << "1";
    int renewals = 0;
    LanguageSwitch::Steps steps;
    steps.initAdvertising = [&] { ++renewals; };
    LanguageSwitch(shell, ui, nullptr, steps).apply(true);
    EXPECT_EQ(renewals, 1);
    EXPECT_EQ(test::ReadFile(record), "0");
  }
  isEnglishLanguage = false;
  qApp->setStyleSheet(QString());
}

// A link at the record's name, even to a file of the user's own, is no
// record: what it points at is neither read (nothing renewed) nor written,
// and the link stays a link.
TEST(LanguageRecord, ALinkAtItsNameIsNeitherReadNorWritten) {
  QWidget window;
  Ui_KorvainClass ui;
  KorvainUi::FormShell shell(window, ui);
  test::TempRoot dir;
  const std::string record = dir.path() + "/SaveLanguageSetting.ini";
  const std::string target = dir.path() + "/elsewhere.ini";
  std::ofstream(target) << "1";
  ASSERT_EQ(::symlink(target.c_str(), record.c_str()), 0);
  int renewals = 0;
  LanguageSwitch::Steps steps;
  steps.initAdvertising = [&] { ++renewals; };
  LanguageSwitch language(shell, ui, nullptr, steps, dir.path());
  EXPECT_EQ(language.loadLanguageSetting(), -2);
  language.apply(true);
  EXPECT_EQ(renewals, 0);
  language.saveLanguageSetting();
  EXPECT_EQ(test::ReadFile(target), "1");
  EXPECT_TRUE(fs::is_symlink(record));
  isEnglishLanguage = false;
  qApp->setStyleSheet(QString());
}

// What a folder holds, as lstat sees each entry (type, mode, owner, a
// file's bytes, a link's target), never following a link.
std::string TreeOf(const std::string& top) {
  std::string out;
  std::error_code error;
  std::vector<std::string> paths{top};
  for (fs::recursive_directory_iterator it(top, error), end; !error && it != end;
       it.increment(error))
    paths.push_back(it->path().string());
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    out += path + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
           std::to_string(st.st_gid);
    if (S_ISLNK(st.st_mode)) out += " -> " + fs::read_symlink(path, error).string();
    if (S_ISREG(st.st_mode)) out += " \"" + test::ReadFile(path) + "\"";
    out += "\n";
  }
  return out;
}

// Root started with a member's HOME and XDG_* variables (sudo -E, su without
// "-"), the member's links in place -- the language record a link to a file
// only root may read, the autostart folder, state/Quorvex and passThru5log
// links to a folder only root may enter, the configuration base a link to a
// folder holding a root folder named korvain -- runs the real writers (the
// language record, a relay log, the J2534 trace, the data protection key,
// the automatic start, a desktop link, the single-instance files) without
// KORVAIN_ROOT: the member's folders and what lies behind its links stay as
// they were (contents, modes, owners), and root's files go to root's own
// folders.  The machine's folders (/root, /run, /var/lib/korvain) are
// temporary ones, in a mount namespace of the test's own.
TEST(UserFoldersOfRoot, AMembersEnvironmentLeavesTheMembersFoldersAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, the member's folders and a mount namespace";
  constexpr uid_t kMember = 65534;
  QWidget window;
  Ui_KorvainClass ui;
  KorvainUi::FormShell shell(window, ui);
  isEnglishLanguage = false;

  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;  // "~" is the member's home
  } environments[] = {
      {"HOME", {{"HOME", "~"}}},
      {"HOME and every XDG variable",
       {{"HOME", "~"},
        {"XDG_CONFIG_HOME", "~/cfglink"},
        {"XDG_DATA_HOME", "~/.local/share"},
        {"XDG_STATE_HOME", "~/.local/state"},
        {"XDG_CACHE_HOME", "~/.cache"},
        {"XDG_RUNTIME_DIR", "~/run"},
        {"TMPDIR", "~/tmp"}}},
      {"the member's own configuration folder, no HOME",
       {{"XDG_CONFIG_HOME", "~/.config"}, {"XDG_STATE_HOME", "~/.local/state"}}},
  };
  for (const auto& e : environments) {
    SCOPED_TRACE(e.what);
    test::TempRoot temp;
    const std::string t = temp.path(), home = t + "/home", secret = t + "/secret";
    const std::string machine = t + "/machine", rootHome = machine + "/root";
    // The member's home, its folders and links; what only root may read or
    // enter, and a shared folder holding root's "korvain".
    for (const std::string& dir :
         {home, home + "/.config", home + "/.config/korvain", home + "/.local",
          home + "/.local/state", home + "/.local/state/korvain", home + "/.local/share",
          home + "/.cache", home + "/run", home + "/tmp", home + "/Desktop"})
      ASSERT_TRUE(fs::create_directory(dir)) << dir;
    fs::create_directories(secret + "/rootdir");
    fs::create_directories(t + "/shared/korvain");
    std::ofstream(secret + "/root-only") << "root only";
    std::ofstream(secret + "/rootdir/kept") << "kept";
    std::ofstream(t + "/shared/korvain/kept") << "kept";
    ASSERT_EQ(::chmod((secret + "/root-only").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((secret + "/rootdir").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((t + "/shared").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((t + "/shared/korvain").c_str(), 0755), 0);
    const std::pair<std::string, std::string> links[] = {
        {home + "/.config/korvain/SaveLanguageSetting.ini", secret + "/root-only"},
        {home + "/.config/autostart", secret + "/rootdir"},
        {home + "/.local/state/korvain/Quorvex", secret + "/rootdir"},
        {home + "/.local/state/korvain/passThru5log", secret + "/rootdir"},
        {home + "/cfglink", t + "/shared"},
    };
    for (const auto& [link, target] : links)
      ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    ASSERT_EQ(std::system(("chown -hR 65534:65534 '" + home + "'").c_str()), 0);
    // Root's own folders: its record, and the log and trace folders, are there.
    ASSERT_TRUE(fs::create_directory(machine));
    for (const char* dir :
         {"/.config", "/.config/korvain", "/.local", "/.local/state", "/.local/state/korvain",
          "/.local/state/korvain/Quorvex", "/.local/state/korvain/passThru5log"})
      fs::create_directories(rootHome + dir);
    std::ofstream(rootHome + "/.config/korvain/SaveLanguageSetting.ini") << "1";
    const std::string before = TreeOf(home) + TreeOf(secret) + TreeOf(t + "/shared");
    ASSERT_NE(before.find(std::to_string(kMember) + ":"), std::string::npos);

    std::string out, why;
    if (!test::InPrivateMounts(
            [&]() -> std::string {
              if (!test::ReplaceMachineFolders(machine, why)) return why;
              for (const char* variable :
                   {"KORVAIN_ROOT", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                    "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR", "KORVAIN_SETTING_DESKTOPFOLDER"})
                ::unsetenv(variable);
              for (const auto& [name, value] : e.env)
                ::setenv(name.c_str(), (home + value.substr(1)).c_str(), 1);
              std::string failures;
              LanguageSwitch(shell, ui, nullptr).saveLanguageSetting();
              relay::QuorvexLogger::OpenNew("Linkhaven");
              relay::QuorvexLogger::Write("op", "%s", "root's session");
              if (relay::QuorvexLogger::CurrentPath().empty()) failures += "no relay log\n";
              relay::QuorvexLogger::Install(nullptr);
              if (!passthru::trace::Start()) failures += "no trace\n";
              passthru::trace::Stop();
              std::string blob;
              if (!platform::DataProtection::Protect("secret", blob)) failures += "no key\n";
              if (!AutoStartEntry::write(QStringLiteral("/opt/korvain/Korvain")))
                failures += "no automatic start\n";
              if (!createShortcut(QStringLiteral("Quorvex"), QStringLiteral("KorvainLogs"),
                                  QStringLiteral("/root/.local/state/korvain/Quorvex")))
                failures += "no desktop link\n";
              std::string unusable;
              if (!SingleInstance::Acquire(0, &unusable))
                failures += "no single instance: " + unusable + "\n";
              return failures;
            },
            out, why))
      GTEST_SKIP() << why;
    EXPECT_EQ(out, "");
    EXPECT_EQ(TreeOf(home) + TreeOf(secret) + TreeOf(t + "/shared"), before);

    // Root's files in root's folders, the sessions and the key root's alone.
    EXPECT_EQ(test::ReadFile(rootHome + "/.config/korvain/SaveLanguageSetting.ini"), "0");
    const struct {
      std::string folder;
      const char* name;  // the start of the name
      unsigned mode;
    } mine[] = {
        {rootHome + "/.local/state/korvain/Quorvex", "Linkhaven", 0600},
        {rootHome + "/.local/state/korvain/passThru5log", "passThru5log_", 0600},
        {rootHome + "/.config/korvain", "DataProtection.key", 0600},
        {rootHome + "/.config/autostart", "Korvain.desktop", 0644},
        {rootHome + "/Desktop/KorvainLogs", "Quorvex.lnk", 0777},
        {machine + "/run/user/0/korvain", SingleInstance::kSegmentName, 0600},
    };
    for (const auto& m : mine) {
      std::error_code error;
      int found = 0;
      for (const auto& entry : fs::directory_iterator(m.folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(m.name, 0) != 0) continue;
        ++found;
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << name;
        EXPECT_EQ(st.st_mode & 0777, m.mode) << name;
      }
      EXPECT_GE(found, 1) << m.folder << "/" << m.name;
    }
  }
  isEnglishLanguage = false;
}

// The lines of `after` that `before` lacks ("+ ") and those it lost ("- "),
// each cut at 200 characters.
std::string ChangedLines(const std::string& before, const std::string& after) {
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, 200));
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> was = lines(before), is = lines(after);
  std::vector<std::string> added, lost;
  std::set_difference(is.begin(), is.end(), was.begin(), was.end(), std::back_inserter(added));
  std::set_difference(was.begin(), was.end(), is.begin(), is.end(), std::back_inserter(lost));
  std::string text;
  for (const std::string& line : added) text += "+ " + line + "\n";
  for (const std::string& line : lost) text += "- " + line + "\n";
  return text;
}

// The folder `path` covered by an empty one (a mount namespace of the
// test's own only), with its entry `keep` bound back in place read-only;
// false when that fails.
bool CoverKeepingReadOnly(const std::string& path, const std::string& keep) {
  const int held = ::open((path + "/" + keep).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::string kept = path + "/" + keep;
  const bool ok =
      held >= 0 && test::CoverWithEmptyFolder(path) && ::mkdir(kept.c_str(), 0755) == 0 &&
      test::BindMount("/proc/self/fd/" + std::to_string(held), kept) &&
      ::mount(nullptr, kept.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  if (held >= 0) ::close(held);
  return ok;
}

// Root's main window (korvain-window-driver, a real Qt program, offscreen,
// with its fonts through fontconfig) started with a member's environment,
// or with the machine's folders named as its XDG folders, switches the
// system log and the automatic start on: nothing appears outside root's
// home, /run/user/0 and the shared temporary folder.  The member's
// fonts.conf names the member's font folder and a cache folder behind the
// member's link to a folder only root may enter, and TMPDIR is such a link
// too: the member's folders and what lies behind its links stay as they
// were, and so do /etc/xdg, /var/cache and /var/log (empty folders here,
// fontconfig's system cache kept read-only).  Root's automatic start lies
// in root's home.  The machine's /root, /run and /var/lib/korvain are
// temporary folders, in a mount namespace of the test's own.
TEST(UserFoldersOfRoot, RootsWindowWritesOnlyInRootsFoldersWhateverItsEnvironmentSays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, the member's folders and a mount namespace";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;  // "~" is the member's home
  } environments[] = {
      {"the member's",
       {{"HOME", "~"},
        {"XDG_CONFIG_HOME", "~/.config"},
        {"XDG_DATA_HOME", "~/.local/share"},
        {"XDG_STATE_HOME", "~/.local/state"},
        {"XDG_CACHE_HOME", "~/.cache"},
        {"TMPDIR", "~/tmp"}}},
      {"the machine's folders",
       {{"HOME", "/root"},
        {"XDG_CONFIG_HOME", "/etc/xdg"},
        {"XDG_CACHE_HOME", "/var/cache"},
        {"XDG_STATE_HOME", "/var/log"}}},
  };
  for (const auto& e : environments) {
    SCOPED_TRACE(e.what);
    test::TempRoot temp;
    const std::string t = temp.path(), home = t + "/home", secret = t + "/secret";
    const std::string machine = t + "/machine", programs = t + "/programs";
    ASSERT_TRUE(test::CopyBuiltPrograms(programs, {"korvain-window-driver"}));
    const std::vector<std::string> sanitizers = test::SanitizerOptionsFor(t + "/sanitizers");
    for (const std::string& dir :
         {home, home + "/.config", home + "/.config/fontconfig", home + "/.local",
          home + "/.local/share", home + "/.local/state", home + "/.cache", home + "/fonts", secret,
          secret + "/rootdir", machine})
      ASSERT_TRUE(fs::create_directory(dir)) << dir;
    ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
    ASSERT_EQ(::chmod((secret + "/rootdir").c_str(), 0700), 0);
    std::ofstream(home + "/.config/fontconfig/fonts.conf")
        << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
           "<fontconfig>\n  <dir>"
        << home << "/fonts</dir>\n  <cachedir>" << home << "/fccache</cachedir>\n</fontconfig>\n";
    for (const char* link : {"/fccache", "/tmp"})
      ASSERT_EQ(::symlink((secret + "/rootdir").c_str(), (home + link).c_str()), 0) << link;
    ASSERT_EQ(std::system(("chown -hR 65534:65534 '" + home + "'").c_str()), 0);
    const std::string commands = t + "/commands", out = t + "/window.out";
    std::ofstream(commands) << "click Btn_Setting\nswitch syslog 1\nswitch autostart 1\n";

    std::string failures, why;
    if (!test::InPrivateMounts(
            [&]() -> std::string {
              if (!test::ReplaceMachineFolders(machine, why)) return why;
              if (!test::CoverWithEmptyFolder("/etc/xdg") ||
                  !test::CoverWithEmptyFolder("/var/log") ||
                  !CoverKeepingReadOnly("/var/cache", "fontconfig"))
                return "the machine's folders cannot be covered here";
              const auto trees = [&] {
                return TreeOf(home) + TreeOf(secret) + TreeOf("/etc/xdg") + TreeOf("/var/log") +
                       TreeOf("/var/cache");
              };
              const std::string before = trees();
              // The window's whole environment: the test's settings (no
              // host on the internet) and sanitizer options, and the
              // environment under test.
              std::vector<std::string> keep = sanitizers;
              for (char** entry = environ; *entry; ++entry)
                if (std::string(*entry).rfind("KORVAIN_SETTING_", 0) == 0) keep.push_back(*entry);
              ::clearenv();
              for (const std::string& entry : keep) ::putenv(const_cast<char*>(entry.c_str()));
              ::setenv("PATH", "/usr/bin:/bin", 1);
              ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
              for (const auto& [name, value] : e.env)
                ::setenv(name.c_str(), (value[0] == '~' ? home + value.substr(1) : value).c_str(),
                         1);
              const pid_t window =
                  test::Spawn({programs + "/korvain-window-driver", commands}, out);
              std::string result;
              if (!test::PollUntil(
                      [&] {
                        return test::ReadFile(out).find("switched autostart") != std::string::npos;
                      },
                      60000, 50))
                result += "the window did not switch the automatic start on\n";
              std::ofstream(commands, std::ios::app) << "quit\n";
              if (test::ReapChild(window, 30000) != 0) result += "the window did not end well\n";
              const std::string after = trees();
              if (after != before) result += "changed:\n" + ChangedLines(before, after);
              return result;
            },
            failures, why))
      GTEST_SKIP() << why;
    EXPECT_EQ(failures, "") << test::ReadFile(out);
    EXPECT_TRUE(fs::exists(machine + "/root/.config/autostart/Korvain.desktop"));
  }
}

}  // namespace
}  // namespace korvain::app
