// The diagnosis host with stand-in modules: a run's loads and calls in their
// order and threads, its end seen by the timer and the entry page back;
// missing entry points; load failures (message on the GUI thread, host back
// to idle); the entry page's driver question, driver records it cannot
// read, and its offline page; the tiles;
// the newer libraries put in place; and a window closed while a module's
// entry still blocks.
#include <unistd.h>

#include <QEvent>
#include <QLabel>
#include <QMessageLogContext>
#include <QStackedWidget>
#include <QTimer>

#include "DiagnosisFixture.h"
#include "OtherUser.h"
#include "app/core/AppShared.h"
#include "app/ui/MessageYesNo.h"
#include "app/ui/QDiagCarModel.h"
#include "app/window/Korvain.h"
#include "platform/UserFolder.h"
#include "support/KeyNotAFolder.h"

namespace korvain::app {
namespace {

QString Text(const char* text) { return QCoreApplication::translate("QObject", text); }

// Warnings of the host's log category, from any thread.
class LogCapture {
 public:
  LogCapture() {
    instance_ = this;
    previous_ = qInstallMessageHandler(&LogCapture::Handle);
  }
  ~LogCapture() {
    qInstallMessageHandler(previous_);
    instance_ = nullptr;
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  bool has(const std::string& text) {
    for (const auto& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (instance_ && type == QtWarningMsg && context.category &&
        std::string(context.category) == "korvain.diagnosis") {
      std::lock_guard<std::mutex> guard(instance_->lock_);
      instance_->lines_.push_back(message.toStdString());
    }
  }
  static inline LogCapture* instance_ = nullptr;
  QtMessageHandler previous_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// Counts the left-button presses a widget gets.
class PressCounter : public QObject {
 public:
  int presses = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) ++presses;
    return false;
  }
};

using DiagnosisHostTest = DiagnosisTest;

// A click on the first tile: the set's libraries load in their order on the
// GUI thread, the display library gets its set-up calls in their order
// there, the brand module's entry runs on a worker; Btn_Korvain leads to the
// running page meanwhile and a second start starts nothing; when the user
// leaves, the timer sees the end
// within its period, ClearStackWid runs on the GUI thread and the entry
// page is back.
TEST_F(DiagnosisHostTest, ARunCallsTheModulesInOrderAndEndsWhenTheUserLeaves) {
  DiagnosisHost& host = Make();
  InstallSet();
  std::ofstream(hold_).close();
  ClickFirstTile();
  EXPECT_EQ(host.selectedBrand(), "bmw");
  EXPECT_TRUE(fake_.current.is(Page::DiagnosisRunning));
  EXPECT_EQ(host.diagState(), DiagnosisHost::kRunning);
  EXPECT_TRUE(host.diagTimer().isActive());
  EXPECT_EQ(host.diagTimer().interval(), 500);
  ASSERT_TRUE(WaitLogged(Logged("Diag.dll", "DiagEntry", "", "worker"), 10000));

  // The modules are the user's own, in the user's data folder.
  const std::string root =
      platform::UserWindowsPath("C:\\ProgramData\\Korvain\\Diagnosis\\Tarnuvo") + "/";
  const std::vector<std::string> expected = {
      Logged("Wirepal.dll", "loaded", "", "gui"),
      Logged("Sharewick.dll", "loaded", "", "gui"),
      Logged("Tallowy.dll", "loaded", "", "gui"),
      Logged("Vistamoor.dll", "loaded", "", "gui"),
      Logged("Vistamoor.dll", "SetLanguage", "cn", "gui"),
      Logged("Vistamoor.dll", "SetVehiclePath", root, "gui"),
      Logged("Vistamoor.dll", "SetGloableWidget", "page_Diag", "gui"),
      Logged("Vistamoor.dll", "MakeStackWid", "", "gui"),
      Logged("Vistamoor.dll", "SetVeh", "Bmw", "gui"),
      Logged("Vistamoor.dll", "SetVehiclePath", root + "Bmw/", "gui"),
      Logged("Diag.dll", "loaded", "", "worker"),
      Logged("Diag.dll", "DiagEntry", "", "worker"),
  };
  EXPECT_EQ(Log(), expected);
  EXPECT_NE(fake_.ui.page_Diag->findChild<QWidget*>(QStringLiteral("diagStack")), nullptr);
  // The installed versions' record is made empty.
  EXPECT_EQ(test::ReadFile(Modules().libraryPath("VehVersion.ini")), "");

  host.showDiagnosisEntry();
  EXPECT_TRUE(fake_.current.is(Page::DiagnosisRunning));
  EXPECT_EQ(host.diagState(), DiagnosisHost::kRunning);
  // A second start during the run starts nothing.
  fake_.showPage(Page::Diagnosis);
  host.Solt_Lumbrano_Entry_Daig();
  EXPECT_TRUE(fake_.current.is(Page::DiagnosisRunning));
  EXPECT_EQ(Log(), expected);

  fs::remove(hold_);
  QElapsedTimer sinceLeft;
  sinceLeft.start();
  // The timer's 500 ms, with room for a loaded machine.
  ASSERT_TRUE(WaitRunEnd(2000)) << sinceLeft.elapsed() << " ms";
  EXPECT_FALSE(host.diagTimer().isActive());
  const auto after = Log();
  ASSERT_GE(after.size(), expected.size() + 2);
  EXPECT_EQ(after[expected.size()], Logged("Diag.dll", "DiagEntry-returned", "", "worker"));
  EXPECT_EQ(after[expected.size() + 1], Logged("Vistamoor.dll", "ClearStackWid", "", "gui"));
  EXPECT_EQ(fake_.ui.page_Diag->findChild<QWidget*>(QStringLiteral("diagStack")), nullptr);
  EXPECT_TRUE(Alerts().empty());
}

// Entry points a library does not export are skipped and reported, and the
// run still ends with the entry page.
TEST_F(DiagnosisHostTest, MissingEntryPointsAreReportedAndSkipped) {
  LogCapture warnings;
  Make("C:\\Bare\\Diagnosis");
  InstallSet(/*bareDisplay=*/true, /*bareModule=*/true);
  ClickFirstTile();
  ASSERT_TRUE(WaitRunEnd(10000));
  for (const char* entry : {"SetLanguage", "SetVehiclePath", "SetGloableWidget", "MakeStackWid",
                            "SetVeh", "ClearStackWid"})
    EXPECT_TRUE(warnings.has(std::string("Vistamoor.dll does not export ") + entry)) << entry;
  EXPECT_TRUE(warnings.has("Diag.dll does not export DiagEntry"));
  EXPECT_TRUE(Alerts().empty());
  const auto lines = Log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), Logged("Diag.dll", "loaded", "", "worker")),
            lines.end());
}

// A library of the set that is missing or not signed by the publisher ends
// the start with its message, shown on the GUI thread, and the host is idle
// again (the navigation leads to the entry page); a brand module that
// cannot be had ends the run with its message, also on the GUI thread.
TEST_F(DiagnosisHostTest, LoadFailuresShowTheirMessageOnTheGuiThreadAndLeaveTheHostIdle) {
  const test::FirmwareKeys& keys = test::FirmwareKeys::Get();
  const std::string stranger = root_.path() + "/stranger.pem";
  ASSERT_TRUE(platform::CodeSignature::GenerateKeyPair(stranger, root_.path() + "/stranger.pub"));
  (void)keys;
  const struct {
    const char* library;  // spoiled: missing, or signed by someone else
    bool missing;
    const char* message;
    bool timerStarted;
  } cases[] = {
      {"Wirepal.dll", true, "Load Wirepal.dll err!", false},
      {"Sharewick.dll", true, "Load Sharewick.dll err!", false},
      {"Tallowy.dll", false, "Load Tallowy.dll err!", false},
      {"Vistamoor.dll", true, "Load Vistamoor.dll err!", false},
      {"Diag.dll", false, "Load Diag.dll err!", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    DiagnosisHost& host = Make("C:\\Failing" + std::to_string(++n) + "\\Diagnosis");
    InstallSet();
    const std::string spoiled = std::string(c.library) == "Diag.dll"
                                    ? Modules().brandModulePath("Bmw")
                                    : Modules().libraryPath(c.library);
    if (c.missing)
      fs::remove(spoiled);
    else
      Place(spoiled, false, stranger);
    const size_t alertsBefore = Alerts().size();
    ClickFirstTile();
    if (c.timerStarted) {
      ASSERT_TRUE(WaitRunEnd(10000));
    }
    const auto alerts = Alerts();
    ASSERT_EQ(alerts.size(), alertsBefore + 1);
    EXPECT_EQ(alerts.back().text, QString::fromLatin1(c.message));
    EXPECT_EQ(alerts.back().caption, QStringLiteral("err"));
    EXPECT_TRUE(alerts.back().onGuiThread);
    EXPECT_EQ(host.diagState(), DiagnosisHost::kIdle);
    EXPECT_FALSE(host.diagTimer().isActive());
    host.showDiagnosisEntry();
    EXPECT_TRUE(fake_.current.is(Page::Diagnosis));
    const auto lines = Log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), Logged(c.library, "loaded", "", "gui")) +
                  std::count(lines.begin(), lines.end(), Logged(c.library, "loaded", "", "worker")),
              0);
    ASSERT_TRUE(WaitJobsDone(15000));
    fs::remove(log_);
  }
}

// The entry page: the driver question once per process when the J2534
// package is not installed (Yes: the driver page, with the bus's reload),
// the registry read at every click while it is; the offline page without
// internet and no tiles; the tiles built at the first click with internet
// and not again.
TEST_F(DiagnosisHostTest, EntryPageAsksForTheDriverOnceAndBuildsTheTilesOnce) {
  SetDriverInstalled(false);
  {
    DiagnosisHost& host = Make();
    answer_ = true;
    QObject bus;
    std::vector<int> sent;
    QObject::connect(&AppShared::instance(), &AppShared::signal, &bus,
                     [&](SharedSignal id, const QVariant&) { sent.push_back(id); });
    host.showDiagnosisEntry();
    ASSERT_EQ(Questions().size(), 1u);
    EXPECT_EQ(Questions()[0].text, Text("No driver is detected:J2534.Plz download."));
    EXPECT_EQ(Questions()[0].caption, QStringLiteral("beside"));
    EXPECT_TRUE(fake_.current.is(Page::Drivers));
    EXPECT_EQ(sent, std::vector<int>{ReloadDrivers});
    EXPECT_EQ(host.driverCheckState(), 2);
    host.showDiagnosisEntry();  // asked once, whatever the answer
    EXPECT_EQ(Questions().size(), 1u);
    EXPECT_TRUE(fake_.current.is(Page::Diagnosis));
  }
  {
    DiagnosisHost& host = Make();
    answer_ = false;
    internet_ = false;
    host.showDiagnosisEntry();
    EXPECT_EQ(Questions().size(), 2u);
    ASSERT_TRUE(WaitUntil([&] { return fake_.current.is(Page::DiagnosisNoInternet); }, 5000));
    EXPECT_EQ(fake_.ui.label_Tips->text(),
              Text("No internet connection, please \ncheck your network connection."));
    EXPECT_TRUE(fake_.ui.CarModel_01->brandKey().isEmpty());

    internet_ = true;
    SetDriverInstalled(true);
    host.showDiagnosisEntry();
    EXPECT_TRUE(fake_.current.is(Page::Diagnosis));
    ASSERT_TRUE(WaitUntil([&] { return !fake_.ui.CarModel_01->brandKey().isEmpty(); }, 5000));
    EXPECT_EQ(fake_.ui.CarModel_01->brandKey(), QStringLiteral("bmw"));
    EXPECT_EQ(fake_.ui.CarModel_01->cursor().shape(), Qt::PointingHandCursor);
    const std::string brandFolder =
        platform::UserWindowsPath("C:\\ProgramData\\Korvain\\Tarnuvo\\bmw");
    EXPECT_TRUE(fs::is_directory(brandFolder));
    // In the user's data folder, which only the user may enter.
    EXPECT_EQ(fs::status(platform::UserFolder(platform::UserFolderKind::kData)).permissions(),
              fs::perms::owner_all);
    // Another click scans again (the brand folder comes back) but builds no tile.
    fake_.ui.CarModel_01->setName(QStringLiteral("changed"));
    fs::remove(brandFolder);
    host.showDiagnosisEntry();
    ASSERT_TRUE(WaitUntil([&] { return fs::is_directory(brandFolder); }, 5000));
    EXPECT_EQ(fake_.ui.CarModel_01->form().CarModel_Name->text(), QStringLiteral("changed"));
    EXPECT_EQ(Questions().size(), 2u);
  }
}

// Driver records this process may not read (a hive folder another group
// may write, which the store refuses, as a member's window finds a hive it
// cannot enter), the J2534 package installed or not: the entry says that
// they cannot be read, with the place, asks nothing about a missing driver
// and shows the entry page; the records are read again at the next entry,
// which asks only for a package that is missing.
TEST_F(DiagnosisHostTest, DriverRecordsThatCannotBeReadAreToldNotTakenForAMissingDriver) {
  if (::geteuid() != 0) GTEST_SKIP() << "a hive folder of another group needs root to make";
  const std::string hive = root_.path() + "/registry/HKEY_LOCAL_MACHINE";
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "installed" : "not installed");
    SetDriverInstalled(installed);
    const size_t alerts = Alerts().size(), questions = Questions().size();
    ASSERT_EQ(::chown(hive.c_str(), 0, test::kNogroup), 0);
    ASSERT_EQ(::chmod(hive.c_str(), 0775), 0);
    DiagnosisHost& host = Make();
    host.showDiagnosisEntry();
    EXPECT_EQ(Questions().size(), questions);
    ASSERT_EQ(Alerts().size(), alerts + 1);
    const Dialog told = Alerts().back();
    EXPECT_TRUE(told.text.startsWith(
        Text("The records of the installed driver packages cannot be read") + QLatin1Char('\n')))
        << told.text.toStdString();
    EXPECT_NE(told.text.indexOf(QString::fromStdString(hive)), -1) << told.text.toStdString();
    EXPECT_EQ(told.caption, Text("err"));
    EXPECT_TRUE(told.onGuiThread);
    EXPECT_TRUE(fake_.current.is(Page::Diagnosis));
    EXPECT_EQ(host.driverCheckState(), 1);

    ASSERT_EQ(::chmod(hive.c_str(), 0755), 0);
    host.showDiagnosisEntry();
    EXPECT_EQ(Alerts().size(), alerts + 1);
    EXPECT_EQ(Questions().size(), questions + (installed ? 0 : 1));
  }
}

// The J2534 package installed, its key or the folder of every package's
// key replaced by something that is not what the store keeps (a link,
// root's own, to an intact copy; a file): the entry says the records
// cannot be read, with the place, and asks nothing about a missing driver.
// Put back, the package is found again and nothing is asked.
TEST_F(DiagnosisHostTest, AKeyThatIsThereButNoFolderIsNotAMissingDriver) {
  SetDriverInstalled(true);
  const std::string packages =
      root_.path() + "/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Korvain/DrivceApp";
  const std::string copy = root_.path() + "/copy";
  DiagnosisHost& host = Make();
  for (const test::KeyNotAFolder& c : test::KeysNotAFolder(packages, "J2534_0404")) {
    SCOPED_TRACE(c.label);
    const size_t alerts = Alerts().size(), questions = Questions().size();
    ASSERT_TRUE(c.PutIn(copy));
    host.showDiagnosisEntry();
    EXPECT_EQ(Questions().size(), questions) << "no \"No driver is detected\"";
    ASSERT_EQ(Alerts().size(), alerts + 1);
    const Dialog told = Alerts().back();
    EXPECT_TRUE(told.text.startsWith(
        Text("The records of the installed driver packages cannot be read") + QLatin1Char('\n')))
        << told.text.toStdString();
    EXPECT_NE(told.text.indexOf(QString::fromStdString(c.at + ": not a folder")), -1)
        << told.text.toStdString();
    EXPECT_TRUE(fake_.current.is(Page::Diagnosis));

    ASSERT_TRUE(c.PutBack(copy));
    host.showDiagnosisEntry();
    EXPECT_EQ(Alerts().size(), alerts + 1);
    EXPECT_EQ(Questions().size(), questions);
  }
}

// In the window, the driver question stands 250 px right of and 165 px
// below the window's position, where the window stands when it is asked.
TEST_F(DiagnosisHostTest, TheDriverQuestionStandsBesideTheWindowWhereverItStands) {
  SetDriverInstalled(false);
  QuietEnvironment quiet;
  QPoint startPos(40, 30);
  uint8_t showByte = 0;
  auto window = std::make_unique<Korvain>(startPos, &showByte, nullptr, quiet.get());
  window->show();
  window->move(startPos + QPoint(230, 170));
  QApplication::processEvents();

  QString asked;
  QPoint where;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<MessageYesNo*>(QApplication::activeModalWidget())) {
      asked = dialog->form().label_MesSesTxt->text();
      where = dialog->pos();
      dialog->reject();
    }
  });
  poll.start(20);
  window->form().Btn_Korvain->click();
  ASSERT_TRUE(WaitUntil([&] { return !asked.isEmpty(); }, 5000));
  EXPECT_EQ(asked, Text("No driver is detected:J2534.Plz download."));
  EXPECT_EQ(where, window->pos() + QPoint(250, 165))
      << where.x() << "," << where.y() << ", window at " << window->pos().x() << ","
      << window->pos().y();
}

// A brand tile shows its picture's own card on the page's ground: around
// it, at the tile's corners, the page shows through (no white square).
TEST_F(DiagnosisHostTest, BrandTilesShowNoSquareOfTheirOwn) {
  DiagnosisHost& host = Make();
  host.scanBrandModules();
  QDiagCarModel* tile = fake_.ui.CarModel_01;
  ASSERT_EQ(tile->brandKey(), QStringLiteral("bmw"));
  QWidget* page = tile->parentWidget();
  const QImage shot = page->grab().toImage();
  const QRect r = tile->geometry();
  const QColor ground = shot.pixelColor(r.topLeft() - QPoint(4, 4));
  for (const QPoint p : {r.topLeft() + QPoint(2, 2), r.topRight() + QPoint(-2, 2),
                         r.bottomLeft() + QPoint(2, -2), r.bottomRight() + QPoint(-2, -2)})
    EXPECT_EQ(shot.pixelColor(p), ground)
        << p.x() << "," << p.y() << ": " << shot.pixelColor(p).name().toStdString() << " on "
        << ground.name().toStdString();
  // The picture itself is there.
  const QColor middle = shot.pixelColor(r.center());
  EXPECT_NE(middle, ground);
}

// Only the first tile carries a brand; a press on another arrives and
// changes nothing: no page switch, no run, no selected brand.
TEST_F(DiagnosisHostTest, OnlyTheFirstTileStartsARun) {
  DiagnosisHost& host = Make();
  host.scanBrandModules();
  fake_.showPage(Page::Diagnosis);
  for (QDiagCarModel* tile : {fake_.ui.CarModel_02, fake_.ui.CarModel_05, fake_.ui.CarModel_08}) {
    PressCounter counter;
    tile->installEventFilter(&counter);
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_EQ(counter.presses, 1);
    EXPECT_TRUE(tile->brandKey().isEmpty());
    EXPECT_TRUE(fake_.current.is(Page::Diagnosis));
    EXPECT_EQ(host.diagState(), DiagnosisHost::kIdle);
    EXPECT_TRUE(host.selectedBrand().empty());
    EXPECT_FALSE(host.diagTimer().isActive());
  }
  // Also when asked for a brand no tile has.
  host.Solt_Lumbrano_Entry_Daig();
  EXPECT_TRUE(fake_.current.is(Page::Diagnosis));
  EXPECT_EQ(host.diagState(), DiagnosisHost::kIdle);
}

// Newer libraries fetched before replace the installed ones at a run start,
// before the set is loaded, when both are there and signed; one alone is
// left for later; unsigned ones are deleted and never put in place.
TEST_F(DiagnosisHostTest, NewerLibrariesArePutInPlaceOnlyInSignedPairs) {
  const struct {
    const char* name;
    bool comm, display;  // which "_Down" file is there
    bool signedByPublisher;
    bool swapped;
  } cases[] = {
      {"both signed", true, true, true, true},
      {"display only", false, true, true, false},
      {"both unsigned", true, true, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture warnings;
    Make("C:\\Swap" + std::to_string(++n) + "\\Diagnosis");
    InstallSet();
    const std::string signer = c.signedByPublisher ? Publisher() : std::string();
    // The newer display library is the bare build, so its load shows.
    if (c.comm) Place(Modules().libraryPath("Tallowy_Down.dll"), false, signer);
    if (c.display) Place(Modules().libraryPath("Vistamoor_Down.dll"), true, signer);
    const std::string bare = test::ReadFile(test::BinPath("diag-module-standin-bare.so"));
    ClickFirstTile();
    ASSERT_TRUE(WaitRunEnd(10000));
    EXPECT_EQ(test::ReadFile(Modules().libraryPath("Vistamoor.dll")) == bare, c.swapped);
    EXPECT_EQ(warnings.has("Vistamoor.dll does not export SetLanguage"), c.swapped);
    if (c.swapped) {
      for (const char* gone : {"Tallowy_Down.dll", "Vistamoor_Down.dll", "Vistamoor_Down.dll.sig"})
        EXPECT_FALSE(fs::exists(Modules().libraryPath(gone))) << gone;
      EXPECT_TRUE(fs::exists(Modules().libraryPath("Vistamoor.dll.sig")));
    } else if (!c.signedByPublisher) {
      EXPECT_FALSE(fs::exists(Modules().libraryPath("Tallowy_Down.dll")));
      EXPECT_FALSE(fs::exists(Modules().libraryPath("Vistamoor_Down.dll")));
    } else {
      EXPECT_TRUE(fs::exists(Modules().libraryPath("Vistamoor_Down.dll")));
    }
    ASSERT_TRUE(WaitJobsDone(15000));
  }
}

// The real window: Btn_Korvain leads to the tiles, the first tile starts a
// run, and closing the window while the module's entry still blocks does
// not wait for it (the entry ends later on its own thread).
TEST_F(DiagnosisHostTest, TheWindowRunsTheModuleAndClosesWhileItsEntryBlocks) {
  Make();  // for the paths; the window has its own host
  InstallSet();
  std::ofstream(hold_).close();
  QuietEnvironment quiet;
  Korvain::Environment env = quiet.get();
  env.internetCheck = [] { return true; };
  QPoint startPos(40, 30);
  uint8_t showByte = 0;
  auto window = std::make_unique<Korvain>(startPos, &showByte, nullptr, env);
  window->form().Btn_Korvain->click();
  EXPECT_EQ(window->form().Tab_Stack->currentIndex(), PageIndex(Page::Diagnosis));
  ASSERT_TRUE(WaitUntil(
      [&] { return window->form().CarModel_01->brandKey() == QStringLiteral("bmw"); }, 5000));
  QTest::mouseClick(window->form().CarModel_01, Qt::LeftButton);
  EXPECT_EQ(window->form().Tab_Stack->currentIndex(), PageIndex(Page::DiagnosisRunning));
  ASSERT_TRUE(WaitLogged(Logged("Diag.dll", "DiagEntry", "", "worker"), 15000));
  window->form().Btn_Korvain->click();
  EXPECT_EQ(window->form().Tab_Stack->currentIndex(), PageIndex(Page::DiagnosisRunning));

  window.reset();  // returns although the entry has not
  const auto lines = Log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       Logged("Diag.dll", "DiagEntry-returned", "", "worker")),
            0);
  fs::remove(hold_);
  EXPECT_TRUE(WaitLogged(Logged("Diag.dll", "DiagEntry-returned", "", "worker"), 5000));
}

}  // namespace
}  // namespace korvain::app
