// The update page and the self-upgrade against the cloud double on this
// suite's own address, with the upgrader played by korvain-standin: the
// version check's verdict for a table of server versions, the release query
// with unusable answers, the installation step's checks, the dialog's runs
// (signed, unsigned, without a key, closed mid-download, refused by another
// download) and the window's own checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTranslator>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FirmwareFixture.h"
#include "OtherUser.h"
#include "PageTestHost.h"
#include "app/core/AppShared.h"
#include "app/core/SharedCloud.h"
#include "app/core/ZipMaker.h"
#include "app/services/Drive.h"
#include "app/services/GUI_Upgrade.h"
#include "app/services/LanguageSwitch.h"
#include "app/services/SoftwareUpdatePage.h"
#include "app/ui/TMessageBox.h"
#include "app/ui/UiResources.h"
#include "app/window/Korvain.h"
#include "app/window/WindowTestSupport.h"
#include "platform/CodeSignature.h"
#include "wire/SoftwareRelease.h"

namespace korvain::app {
namespace {

namespace fs = std::filesystem;
using platform::CodeSignature;
using test::BinPath;
using test::FirmwareKeys;
using test::ReadFile;

QString Text(const char* text) { return QCoreApplication::translate("QObject", text); }

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const FirmwareKeys& keys = FirmwareKeys::Get();
    if (!keys.ok()) GTEST_SKIP() << "openssl could not make the test keys";
    cloud_ = std::make_unique<tools::CloudDouble>(keys.cert(), keys.key());
    ASSERT_TRUE(cloud_->Start(test::kUpgradeCloudAddress, 0));
    env_.Setting("CloudApiUrl", cloud_->BaseUrl());
    env_.Setting("CloudCaFile", keys.caFile());
    env_.Setting("CloudDownloadTimeoutMs", "5000");
    env_.Setting(GUI_Upgrade::kKeySetting, keys.verifyKey());
    tempDir_ = root_.path() + "/tmp";
    serverDir_ = root_.path() + "/server";
    for (const auto& d : {tempDir_, serverDir_}) fs::create_directories(d);
    env_.Set("TMPDIR", tempDir_);
    upgraderLog_ = root_.path() + "/upgrader.log";
    env_.Set("KORVAIN_STANDIN_LOG", upgraderLog_);
    env_.Set("KORVAIN_STANDIN_LIFETIME", "0");
    env_.Set("KORVAIN_STANDIN_EXIT", "0");
    isEnglishLanguage = false;
    shared_ = std::make_unique<SharedCloud>();  // after the settings point at the double
  }
  void TearDown() override {
    host_.jobs.stop();
    isEnglishLanguage = false;
    if (cloud_) cloud_->Stop();
  }

  // An installer archive: the upgrader (when asked for) and a read-me.
  static bool MakeInstaller(const std::string& path, bool withUpgrader = true) {
    std::vector<test::ZipItem> items{{"readme.txt", "Stand-in installer\n", S_IFREG | 0644}};
    if (withUpgrader)
      items.push_back(
          {wire::kUpgraderProgram, ReadFile(BinPath("korvain-standin")), S_IFREG | 0755});
    return test::MakeZip(path, items);
  }
  // Writes the detached signature "<path>.sig" with `privatePem`.
  static bool SignFile(const std::string& path, const std::string& privatePem) {
    std::string signature;
    if (!CodeSignature::Sign(privatePem, ReadFile(path), signature)) return false;
    std::ofstream(path + ".sig", std::ios::binary) << signature;
    return true;
  }
  // The double serves an installer, signed by the publisher when asked; its
  // address.
  std::string ServeInstaller(bool signedByPublisher = true) {
    const std::string path = serverDir_ + "/" + wire::kInstallerArchive;
    EXPECT_TRUE(MakeInstaller(path));
    if (signedByPublisher) {
      EXPECT_TRUE(SignFile(path, FirmwareKeys::Get().signingKey()));
    }
    cloud_->SetAppInstaller(path);
    return cloud_->BaseUrl() + "/app/" + wire::kInstallerArchive;
  }

  // The upgrader's runs as it logged them: its name, then its arguments.
  std::vector<std::vector<std::string>> UpgraderRuns() const {
    std::vector<std::vector<std::string>> runs;
    std::istringstream lines(ReadFile(upgraderLog_));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
      if (fields.size() > 1) fields.erase(fields.begin() + 1);  // the working folder
      runs.push_back(fields);
    }
    return runs;
  }
  // The private folders of the attempts, in the temporary folder.
  std::vector<std::string> PrivateFolders() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(tempDir_))
      if (e.path().filename().string().rfind("korvain-upgrade-", 0) == 0)
        found.push_back(e.path().string());
    return found;
  }

  test::TempRoot root_;
  test::ScopedEnv env_;
  std::unique_ptr<tools::CloudDouble> cloud_;
  std::unique_ptr<SharedCloud> shared_;
  FakeHost host_;
  std::string tempDir_, serverDir_, upgraderLog_;
};

TEST(SoftwareVersionRecord, SizeTextIsCutAfterTwoDecimals) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {{3000000, "2.86M"},
               {5242880, "5.00M"},
               {1048575, "0.99M"},
               {0, "0.00M"},
               {1e300, "324518534315613612949089225277440.00M"}};  // held at the float range
  for (const auto& c : cases) EXPECT_EQ(appSizeText(c.bytes), c.text) << c.bytes;
}

// The verdict against the built-in 1.1.28.2 for a table of server versions,
// each on a page of its own, in the texts of both languages: the
// button, the navigation's tip, the event bus and the description.  An
// empty version, or a text that is none, counts as no answer.
TEST_F(UpgradeTest, CheckShowsTheVerdictForEachServerVersion) {
  const struct {
    const char* version;
    bool newer;
    bool described;
    bool chinese;
  } cases[] = {
      {"1.1.29.0", true, true, false}, {"1.1.28.2", false, true, false},
      {"1.1.29", false, true, false},  // six characters: the number 1 001 029
      {"1.1.29.0", true, true, true},  {"1.1.28.2", false, true, true},
      {"1.1.29", false, true, true},   {"1.2.3", true, true, false},  // five characters: 1.2.3.0
      {"", false, false, false},       {"1.1.29<b>", false, false, false},
      {"-1.0", false, false, false},  // compared unsigned it would be the newest of all
  };
  Ui_KorvainClass& ui = host_.ui;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.chinese ? " zh" : " en"));
    QTranslator chinese;
    if (c.chinese) {
      ASSERT_TRUE(chinese.load(KorvainUi::cataloguePath(true)));
      QCoreApplication::installTranslator(&chinese);
    }
    cloud_->SetAppRelease(c.version);
    SoftwareUpdatePage page(ui, host_, *shared_);
    QObject bus;
    std::vector<bool> available;
    QObject::connect(&AppShared::instance(), &AppShared::signal, &bus,
                     [&](SharedSignal id, const QVariant& data) {
                       if (id == UpdateAvailable) available.push_back(data.toBool());
                     });
    ui.Edit_Update_Date->setPlainText(QStringLiteral("left from before"));
    page.checkAppVersion();
    ASSERT_TRUE(WaitUntil([&] { return !available.empty(); }, 15000));
    EXPECT_EQ(available, std::vector<bool>{c.newer});
    const QString update = c.chinese ? QStringLiteral("更新") : QStringLiteral("Update");
    const QString latest = c.chinese ? QStringLiteral("已是最新") : QStringLiteral("Latest");
    EXPECT_EQ(ui.Btn_Detection_Update->text(), c.newer ? update : latest);
    EXPECT_EQ(ui.Btn_Detection_Update->isEnabled(), c.newer);
    EXPECT_EQ(ui.lbl_upgradeTip->isVisibleTo(&host_.form), c.newer);
    if (c.described) {
      EXPECT_EQ(ui.label_detection_Versions->text(), QString::fromLatin1(c.version));
      EXPECT_EQ(ui.App_Name->text(),
                (c.chinese ? QStringLiteral("名称：") : QStringLiteral("Name: ")) +
                    QStringLiteral("Korvain 电脑端程序"));
      EXPECT_EQ(ui.label_detection_Size->text(), QStringLiteral("0.00M"));
      EXPECT_EQ(ui.Edit_Update_Date->toPlainText(),
                QStringLiteral("1、启动更快。\n2、修复远程会话的问题。"));
    } else {
      EXPECT_TRUE(ui.Edit_Update_Date->toPlainText().isEmpty());
    }
    QCoreApplication::removeTranslator(&chinese);
  }
}

// One query fills the whole record in the interface's language; an answer
// that cannot be used leaves the record as it was (200), and so does an
// error status (that status) or no answer at all (0).
TEST_F(UpgradeTest, ReleaseQueryTakesOnlyUsableAnswers) {
  isEnglishLanguage = true;
  const std::string url = ServeInstaller();
  cloud_->SetAppRelease("1.1.29.0");
  SoftwareVersionRecord record;
  ASSERT_EQ(GetAuthApp(record), 1);
  EXPECT_EQ(record.name, "Korvain PC program");
  EXPECT_EQ(record.code, wire::kAppSoftwareCode);
  EXPECT_EQ(record.versionNo, "1.1.29.0");
  EXPECT_EQ(record.sizeText, appSizeText(fs::file_size(serverDir_ + "/KorvainInstall.zip")));
  EXPECT_EQ(record.updatedDate, "2024-06-03");
  EXPECT_EQ(record.url, url);
  EXPECT_EQ(record.summary, "1. Faster start-up.\n2. Fixes of the remote session.");
  ASSERT_EQ(cloud_->Requests().size(), 1u);
  EXPECT_EQ(cloud_->Requests()[0].target, std::string(wire::kLatestVersionPath) +
                                              "?langCode=EN&swSnCode=" + wire::kAppSoftwareCode);

  const struct {
    const char* answer;
    int result;
  } bad[] = {
      {"status:503", 503},
      {"malformed", 200},
      {"status:200:null", 200},
      {"status:200:[1,2]", 200},
      {"status:200:{\"name\":\"x\",\"versionNo\":\"1.1.30<b>\"}", 200},
      {"status:200:{\"name\":\"x\",\"versionNo\":\"99999999999.1\"}", 200},
      {"status:200:{\"name\":\"x\",\"versionNo\":\"1.2.3\",\"size\":\"3000000\"}", 200},
      {"status:200:{\"name\":\"x\",\"versionNo\":\"1.2.3\",\"swProduct\":\"Korvain\"}", 200},
      {"status:200:{\"name\":[\"x\"],\"versionNo\":\"1.2.3\"}", 200},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.answer);
    ASSERT_TRUE(cloud_->SetAnswer("latest", b.answer));
    SoftwareVersionRecord kept = record;
    EXPECT_EQ(GetAuthApp(kept), b.result);
    EXPECT_EQ(kept.name, record.name);
    EXPECT_EQ(kept.versionNo, record.versionNo);
    EXPECT_EQ(kept.url, record.url);
  }
  cloud_->Stop();
  SoftwareVersionRecord kept = record;
  EXPECT_EQ(GetAuthApp(kept), 0);
  EXPECT_EQ(kept.versionNo, record.versionNo);
}

// The record holder: empty before any good answer, then the last good one
// however later queries fail.
TEST_F(UpgradeTest, DriveRepeatsTheLastGoodRecord) {
  ASSERT_TRUE(cloud_->SetAnswer("latest", "status:503"));
  Drive drive;
  const SoftwareVersionRecord none = drive.latestAppVersion();
  EXPECT_TRUE(none.name.empty() && none.versionNo.empty() && none.url.empty());
  ASSERT_TRUE(cloud_->SetAnswer("latest", "ok"));
  cloud_->SetAppRelease("1.1.29.0");
  EXPECT_EQ(drive.latestAppVersion().versionNo, "1.1.29.0");
  cloud_->Stop();
  EXPECT_EQ(drive.latestAppVersion().versionNo, "1.1.29.0");
}

// The installation step: only an archive whose signature verifies with the
// publisher's key is unpacked (a stale unpack folder goes first), and only
// the upgrader at its top is run, from the unpack folder with that folder as
// its one argument.
TEST_F(UpgradeTest, InstallRunsOnlyAVerifiedUpgrader) {
  const std::string otherKey = root_.path() + "/other.pem";
  ASSERT_TRUE(CodeSignature::GenerateKeyPair(otherKey, root_.path() + "/other.pub"));
  const std::string publisher = FirmwareKeys::Get().signingKey();
  const struct {
    const char* name;
    std::function<bool(const std::string& zip)> make;
    const char* exitCode;
    const char* failure;  // null: the upgrader ran and succeeded
    bool runs;
  } cases[] = {
      {"signed", [&](auto& z) { return MakeInstaller(z) && SignFile(z, publisher); }, "0", nullptr,
       true},
      {"unsigned", [&](auto& z) { return MakeInstaller(z); }, "0", "File verification failure",
       false},
      {"tampered",
       [&](auto& z) {
         if (!MakeInstaller(z) || !SignFile(z, publisher)) return false;
         std::ofstream(z, std::ios::binary | std::ios::app) << "x";
         return true;
       },
       "0", "File verification failure", false},
      {"signed by another key", [&](auto& z) { return MakeInstaller(z) && SignFile(z, otherKey); },
       "0", "File verification failure", false},
      {"signed, no archive",
       [&](auto& z) {
         std::ofstream(z, std::ios::binary) << "not a zip archive";
         return SignFile(z, publisher);
       },
       "0", "Extract zip file failed", false},
      {"signed, no upgrader",
       [&](auto& z) { return MakeInstaller(z, false) && SignFile(z, publisher); }, "0",
       "Copy upgrade file failed", false},
      {"the upgrader fails", [&](auto& z) { return MakeInstaller(z) && SignFile(z, publisher); },
       "3", "Start upgrade process failed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = tempDir_ + "/" + c.name;
    const std::string unpack = dir + "/" + wire::kInstallerUnpackFolder;
    fs::create_directories(unpack);
    std::ofstream(unpack + "/stale.txt") << "from an earlier attempt";
    const std::string zip = dir + "/" + wire::kInstallerArchive;
    ASSERT_TRUE(c.make(zip));
    fs::remove(upgraderLog_);
    env_.Set("KORVAIN_STANDIN_EXIT", c.exitCode);
    const char* failure = GUI_Upgrade::installRelease(zip, FirmwareKeys::Get().verifyKey(), 1 << 30,
                                                      [] { return false; });
    EXPECT_STREQ(failure, c.failure);
    const auto runs = UpgraderRuns();
    if (c.runs) {
      EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{wire::kUpgraderProgram, unpack}}));
      EXPECT_FALSE(fs::exists(unpack + "/stale.txt"));
      EXPECT_TRUE(fs::exists(unpack + "/readme.txt"));
    } else {
      EXPECT_TRUE(runs.empty());
    }
  }
}

// An archive whose folder is reached through another user's link (in a
// sticky folder that user's group may write) is unpacked, but its upgrader
// never runs: the failure says which link and why.  Reached through root's
// link, the same archive's upgrader runs.
TEST_F(UpgradeTest, AnUpgraderBehindAnotherUsersLinkIsRefusedWithTheReason) {
  const std::string shared = root_.path() + "/shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chown(shared.c_str(), 0, test::kNogroup), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01770), 0);
  const std::string link = shared + "/link";
  fs::create_symlink(tempDir_, link);
  const std::string publisher = FirmwareKeys::Get().signingKey();
  for (const uid_t owner : {test::kNobody, uid_t{0}}) {
    SCOPED_TRACE(owner == 0 ? "root's link" : "another user's link");
    ASSERT_EQ(::lchown(link.c_str(), owner, owner == 0 ? 0 : test::kNogroup), 0);
    const std::string dir = tempDir_ + "/attempt-" + std::to_string(owner);
    fs::create_directories(dir);
    const std::string zip = std::string("/") + wire::kInstallerArchive;
    ASSERT_TRUE(MakeInstaller(dir + zip) && SignFile(dir + zip, publisher));
    fs::remove(upgraderLog_);
    platform::GuardRefusal refused;
    const char* failure = GUI_Upgrade::installRelease(
        link + "/attempt-" + std::to_string(owner) + zip, FirmwareKeys::Get().verifyKey(), 1 << 30,
        [] { return false; }, &refused);
    if (owner == 0) {
      EXPECT_EQ(failure, nullptr);
      EXPECT_EQ(UpgraderRuns().size(), 1u);
      continue;
    }
    EXPECT_STREQ(failure, "Copy upgrade file failed");
    EXPECT_EQ(refused.Describe(), link + ": a symbolic link that another user owns");
    EXPECT_TRUE(UpgraderRuns().empty());
  }
}

class DialogTest : public UpgradeTest {
 protected:
  void SetUp() override {
    UpgradeTest::SetUp();
    if (IsSkipped()) return;
    GUI_Upgrade::Timings timings;
    timings.startMs = timings.preparingMs = timings.closeMs = timings.closedMs = 10;
    HttpServer::Limits limits;
    limits.pollMs = 20;
    upgrader_ = new GUI_Upgrade(&host_.form, {*shared_, host_.jobs, timings, limits});
    QObject::connect(upgrader_, &GUI_Upgrade::sig_updateFailed, [this] { ++failed_; });
  }
  void TearDown() override {
    host_.jobs.stop();
    delete upgrader_;
    UpgradeTest::TearDown();
  }

  GUI_Upgrade* upgrader_ = nullptr;
  int failed_ = 0;
};

TEST_F(DialogTest, SignedReleaseRunsTheUpgraderFromItsPrivateFolder) {
  upgrader_->slot_update(QString::fromStdString(ServeInstaller()));
  ASSERT_TRUE(WaitUntil([&] { return !UpgraderRuns().empty() && !upgrader_->busy(); }, 20000));
  const auto folders = PrivateFolders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ((fs::status(folders[0]).permissions() & fs::perms::all), fs::perms::owner_all);
  const std::string unpack = folders[0] + "/" + wire::kInstallerUnpackFolder;
  EXPECT_EQ(UpgraderRuns(),
            (std::vector<std::vector<std::string>>{{wire::kUpgraderProgram, unpack}}));
  // Left for the upgrader; the button stays taken.
  EXPECT_TRUE(fs::exists(folders[0] + "/" + wire::kInstallerArchive));
  EXPECT_TRUE(fs::exists(unpack + "/readme.txt"));
  EXPECT_EQ(failed_, 0);
}

TEST_F(DialogTest, UnsignedReleaseIsNotRunAndLeavesNothing) {
  // Where the toast's place over the window lies on the test's screen (800
  // px wide): a toast that would not fit there moves onto it.
  host_.form.move(20, 70);
  upgrader_->slot_update(QString::fromStdString(ServeInstaller(false)));
  ASSERT_TRUE(WaitUntil([&] { return failed_ == 1; }, 20000));
  TMessageBox* toast = upgrader_->failureToast();
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->tipText(), Text("File verification failure") + "!!!");
  // Over the window, where its other 2000 ms toasts appear, not at the
  // screen's corner.
  const QRect window = host_.form.geometry();
  EXPECT_EQ(toast->pos(), window.topLeft() + QPoint(400, 260));
  EXPECT_TRUE(window.contains(toast->geometry()))
      << toast->geometry().x() << "," << toast->geometry().y();
  EXPECT_TRUE(UpgraderRuns().empty());
  EXPECT_TRUE(PrivateFolders().empty());
}

// Without a key that can be used nothing is fetched or run; the dialog says
// why and the button comes back.
TEST_F(DialogTest, WithoutAUsablePublisherKeyNothingIsFetched) {
  const std::string writable = root_.path() + "/writable.pub";
  fs::copy_file(FirmwareKeys::Get().verifyKey(), writable);
  fs::permissions(writable, fs::perms(0666));
  const struct {
    std::string key;
    const char* why;
  } cases[] = {
      {"",
       "No publisher key is configured: the new version cannot be verified and is not installed"},
      {writable,
       "The publisher key cannot be used: the new version cannot be verified and is not "
       "installed"},
  };
  const QString url = QString::fromStdString(ServeInstaller());
  int expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    env_.Setting(GUI_Upgrade::kKeySetting, c.key);
    upgrader_->slot_update(url);
    EXPECT_EQ(failed_, ++expected);
    EXPECT_EQ(upgrader_->titleText(), Text(c.why));
    ASSERT_TRUE(upgrader_->dialog());
    EXPECT_TRUE(upgrader_->dialog()->isVisible());
  }
  QTest::qWait(50);
  EXPECT_EQ(cloud_->RequestCount(), 0u);
  EXPECT_TRUE(PrivateFolders().empty());
}

// Closing the dialog while the archive arrives ends the download: no
// partial file stays, and the client is free for the next download.
TEST_F(DialogTest, ClosingTheDialogMidDownloadLeavesNoPartialFile) {
  upgrader_->slot_update(QString::fromStdString(cloud_->BaseUrl() + "/dl/drip?size=100000"));
  auto partialFiles = [&] {
    int parts = 0;
    for (const auto& folder : PrivateFolders())
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".part-") != std::string::npos) ++parts;
    return parts;
  };
  ASSERT_TRUE(WaitUntil([&] { return partialFiles() == 1; }, 20000));
  ASSERT_TRUE(upgrader_->dialog());
  upgrader_->dialog()->close();
  ASSERT_TRUE(WaitUntil([&] { return failed_ == 1; }, 20000));
  EXPECT_TRUE(PrivateFolders().empty());
  EXPECT_FALSE(upgrader_->busy());

  auto next = shared_->downloadUrl(cloud_->BaseUrl() + "/dl/good?size=10", root_.path() + "/n");
  ASSERT_TRUE(next);
  ASSERT_TRUE(WaitUntil([&] { return next->status() != DOWNLOAD_RUNNING; }, 20000));
  EXPECT_EQ(next->status(), DOWNLOAD_DONE);
}

// While another download holds the client the upgrade's download fails at
// once, reads nothing of the other's status and leaves it running.
TEST_F(DialogTest, RefusedDownloadFailsWithoutTakingAnothersStatus) {
  auto held = shared_->downloadUrl(cloud_->BaseUrl() + "/dl/drip?size=100", root_.path() + "/h");
  ASSERT_TRUE(held);
  ASSERT_TRUE(cloud_->WaitForRequests(1, 10000));
  upgrader_->slot_update(QString::fromStdString(ServeInstaller()));
  ASSERT_TRUE(WaitUntil([&] { return failed_ == 1; }, 20000));
  EXPECT_EQ(upgrader_->titleText(), Text("File download failure") + "!!!");
  EXPECT_EQ(held->status(), DOWNLOAD_RUNNING);
  for (const auto& r : cloud_->Requests()) EXPECT_NE(r.path, "/app/KorvainInstall.zip");
  EXPECT_TRUE(PrivateFolders().empty());
  held->cancel();
  EXPECT_TRUE(WaitUntil([&] { return held->status() != DOWNLOAD_RUNNING; }, 20000));
}

// The page's button starts an upgrade of the release the server offers now;
// a check while it runs keeps the button taken.
TEST_F(UpgradeTest, ButtonStaysTakenWhileAnUpgradeRuns) {
  ServeInstaller();
  cloud_->SetAppRelease("1.1.29.0");
  SoftwareUpdatePage page(host_.ui, host_, *shared_);
  QPushButton* button = host_.ui.Btn_Detection_Update;
  page.ClickButton_Software_Update();
  EXPECT_FALSE(button->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return page.upgrader() && page.upgrader()->busy(); }, 15000));
  page.UpdateStyle(false);  // a newer release, while the download is due
  EXPECT_EQ(button->text(), Text("Update"));
  EXPECT_FALSE(button->isEnabled());
  ASSERT_TRUE(page.upgrader()->dialog());
  page.upgrader()->dialog()->close();
  EXPECT_TRUE(WaitUntil([&] { return button->isEnabled(); }, 15000));
}

// The window asks 2 s after its construction and again at the settings
// page's request, which shows the update page at once.
TEST_F(UpgradeTest, WindowChecksAtStartAndOnTheBusRequest) {
  auto latestRequests = [&] {
    size_t n = 0;
    for (const auto& r : cloud_->Requests())
      if (r.target.find(wire::kAppSoftwareCode) != std::string::npos) ++n;
    return n;
  };
  cloud_->SetAppRelease("1.1.29.0");
  QPoint startPos(40, 30);
  uint8_t showByte = 0;
  QuietEnvironment quiet;
  Korvain window(startPos, &showByte, nullptr, quiet.get());
  Ui_KorvainClass& ui = window.form();
  ASSERT_TRUE(WaitUntil([&] { return ui.lbl_upgradeTip->isVisibleTo(&window); }, 20000));
  EXPECT_EQ(latestRequests(), 1u);
  EXPECT_EQ(ui.Btn_Detection_Update->text(), Text("Update"));
  EXPECT_TRUE(ui.Btn_Detection_Update->isEnabled());

  cloud_->SetAppRelease("1.1.28.2");
  AppShared::sendSignal(&AppShared::instance(), CheckUpdateRequested);
  EXPECT_EQ(ui.Tab_Stack->currentIndex(), PageIndex(Page::SoftwareUpdate));
  ASSERT_TRUE(WaitUntil([&] { return ui.Btn_Detection_Update->text() == Text("Latest"); }, 20000));
  EXPECT_EQ(latestRequests(), 2u);
  EXPECT_FALSE(ui.lbl_upgradeTip->isVisibleTo(&window));
  EXPECT_FALSE(ui.Btn_Detection_Update->isEnabled());
}

}  // namespace
}  // namespace korvain::app
