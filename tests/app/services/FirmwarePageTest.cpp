// The firmware page on a form of its own with a small host: the rows it
// shows for a table of cloud answers, the battery gate of the upgrade, and a
// job that fails in its first row as the page shows it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "FirmwareFixture.h"
#include "PageTestHost.h"
#include "app/core/PageHost.h"
#include "app/core/SharedCloud.h"
#include "app/services/FirmwareCheck.h"
#include "app/services/FirmwarePage.h"
#include "app/window/WindowTestSupport.h"
#include "ui_KorvainClass.h"

namespace korvain::app {
namespace {

const QString kNew = QStringLiteral("New version update is available!");
const QString kLatest = QStringLiteral("Congrats,it is already the latest version!");
const QString kSorry = QStringLiteral(
    "Sorry, unable to retrieve the current version information. Please try again later.");
const QString kNoSystem = QStringLiteral("No system available");
const QString kBlue = QStringLiteral("#02A7F0");

void Fill(VciRecord& r, const wire::VciDescription& d) {
  fillVciRecord(wire::FormatDescription(d), r);
}

class PageTest : public test::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    if (IsSkipped()) return;
    SetShortTimings();
    shared_ = std::make_unique<SharedCloud>();  // after the settings point at the double
    check_ = std::make_unique<FirmwareCheck>(*shared_);
    page_ = std::make_unique<FirmwarePage>(
        host_.ui, host_,
        FirmwarePage::Parts{*shared_, *check_,
                            [this](const std::string& image, const std::string& sn,
                                   ST_APP_INFO_HTTP& info) { return Fetch(image, sn, info); }});
    vci_ = UsbVci(test::kW9738K);
    vci_.softVer = "SYS V1.2.3";
    vci_.DllVersion = "APP V1.0.0.5";
    vci_.FirmwareVersion = "MT V2.0.1";
    vci_.vciIP = "169.254.1.5";
    host_.showPage(Page::Device);
  }
  void TearDown() override {
    Hold(false);
    host_.jobs.stop();  // the page outlives the runner's jobs, as in the window
    // The page's questions, which the runner leaves behind, ask this
    // fixture: they end once released.
    test::PollUntil([] { return BackgroundRunner::openEndedRunning() == 0; }, 10000, 5);
    page_.reset();
    check_.reset();
    FirmwareTest::TearDown();
  }

  // The cloud's answers by image name; an image not in the table fails.
  // While `held_`, an answer waits (a slow web API).
  bool Fetch(const std::string& image, const std::string&, ST_APP_INFO_HTTP& info) {
    std::unique_lock<std::mutex> guard(lock_);
    asked_.push_back(image);
    answerGo_.wait(guard, [this] { return !held_; });
    const auto found = answers_.find(image);
    if (found == answers_.end()) return true;  // the query failed: the record stays
    info.versionNo = found->second;
    info.updatedDate = "2024-05-20";
    return true;
  }
  void Hold(bool held) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      held_ = held;
    }
    answerGo_.notify_all();
  }
  size_t Asked() {
    std::lock_guard<std::mutex> guard(lock_);
    return asked_.size();
  }
  void Answer(const std::string& image, const std::string& version) {
    std::lock_guard<std::mutex> guard(lock_);
    answers_[image] = version;
  }
  // The cloud has a newer build of each of the W9738K's three images.
  void AnswerEveryImageNewer() {
    for (const char* image : {"KorvainMT7628Firmware", "KorvainMT7628App", "KorvainW9TFirmWare"})
      Answer(image, "V9.0.0");
  }

  // Opens the page for `vci_` and waits for the cloud's answers.
  bool Open() {
    Fill(host_.snap.record, vci_);
    {
      std::lock_guard<std::mutex> guard(lock_);
      asked_.clear();
    }
    host_.ui.Tab_Stack->setCurrentIndex(PageIndex(Page::Device));
    page_->Firmware_Init();
    return WaitUntil([&] { return host_.ui.Tab_Stack->currentIndex() == 3; }, 10000);
  }
  QLabel* Tip(int row) const {
    return row == 0   ? host_.ui.label_MT7628Tip
           : row == 1 ? host_.ui.label_CommLibTip
                      : host_.ui.label_VCITip;
  }
  QLabel* Current(int row) const {
    return row == 0   ? host_.ui.label_MT7628VersionData
           : row == 1 ? host_.ui.label_CommLibVersionData
                      : host_.ui.label_VCIVersionData;
  }
  QLabel* Latest(int row) const {
    return row == 0   ? host_.ui.label_MT7628_Latest
           : row == 1 ? host_.ui.label_CommLib_latest
                      : host_.ui.label_VCI_latest;
  }
  bool Visible(QWidget* w) const { return w->isVisibleTo(&host_.form); }

  FakeHost host_;
  std::unique_ptr<SharedCloud> shared_;
  std::unique_ptr<FirmwareCheck> check_;
  std::unique_ptr<FirmwarePage> page_;
  wire::VciDescription vci_;
  std::mutex lock_;
  std::condition_variable answerGo_;
  bool held_ = false;
  std::map<std::string, std::string> answers_;
  std::vector<std::string> asked_;
};

TEST_F(PageTest, RowsForATableOfCloudAnswers) {
  struct Case {
    const char* name;
    std::string sn, softVer, portNumber;
    std::string latest[3];  // "!": the query fails
    QString tips[3];
    QString current0, latest0;
  };
  const Case cases[] = {
      {"all current, letters ignored",
       test::kW9738K,
       "SYS V1.2.3",
       "W9CC",
       {"V1.2.3", "v1.0.0.5", "2.0.1"},
       {kLatest, kLatest, kLatest},
       "1.2.3",
       "V1.2.3"},
      {"a lower latest version counts",
       test::kW9738K,
       "SYS V1.2.3",
       "W9CC",
       {"V1.2.3", "V1.0.0.5", "2.0.0"},
       {kLatest, kLatest, kNew},
       "1.2.3",
       "V1.2.3"},
      {"1.2 differs from 1.0.2",
       test::kW9738K,
       "V1.0.2",
       "W9CC",
       {"1.2", "!", "V2.0.1"},
       {kNew, kSorry, kLatest},
       "1.0.2",
       "1.2"},
      {"no V shows ---; --- is missing",
       test::kW9738K,
       "1.2.3",
       "W9CC",
       {"---", "V1.0.0.5", "V2.0.1"},
       {kSorry, kLatest, kLatest},
       "---",
       "---"},
      {"type 1: no system, not asked",
       test::kW9738M,
       "SYS V1.2.3",
       "H80C",
       {"V9.9.9", "V1.0.0.5", "V2.0.1"},
       {kNoSystem, kLatest, kLatest},
       "---",
       "---"},
      {"hardware W9YX: no system",
       test::kW9738K,
       "SYS V1.2.3",
       "W9YX",
       {"V9.9.9", "V1.0.0.5", "V2.0.1"},
       {kNoSystem, kLatest, kLatest},
       "---",
       "---"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vci_.SN = c.sn;
    vci_.softVer = c.softVer;
    vci_.portNumber = c.portNumber;
    const FirmwarePackage names = firmwareImageNames(c.sn.c_str(), c.portNumber.c_str(), "");
    const std::string images[3] = {names.wifiFirmware.empty() ? "-" : names.wifiFirmware,
                                   names.wifiApp, names.mainFirmware};
    {
      std::lock_guard<std::mutex> guard(lock_);
      answers_.clear();
    }
    for (int row = 0; row < 3; ++row)
      if (c.latest[row] != "!") Answer(images[row], c.latest[row]);
    ASSERT_TRUE(Open());
    bool anything = false;
    for (int row = 0; row < 3; ++row) {
      EXPECT_EQ(Tip(row)->text(), c.tips[row]) << "row " << row;
      EXPECT_EQ(Tip(row)->styleSheet().contains(kBlue), c.tips[row] == kNew) << "row " << row;
      EXPECT_EQ(page_->rowUpToDate(row), c.tips[row] != kNew);
      anything = anything || c.tips[row] == kNew;
    }
    EXPECT_EQ(Current(0)->text(), "Current version: " + c.current0);
    EXPECT_EQ(Latest(0)->text(), "Latest version: " + c.latest0);
    EXPECT_EQ(check_->updateAvailable(), anything);
    EXPECT_EQ(Visible(host_.ui.Btn_Firmware_Upgrade), anything);
    EXPECT_EQ(Visible(host_.ui.Btn_Firmware_Cancel), anything);
    EXPECT_EQ(Visible(host_.ui.Btn_Firmware_Confirm), !anything);
    if (c.tips[0] == kNoSystem) {
      EXPECT_EQ(std::count(asked_.begin(), asked_.end(), images[0]), 0) << "row 0 not asked";
    }
  }

  // A second visit whose queries fail: rows 0 and 2 keep the last answers,
  // row 1 was emptied first.
  {
    std::lock_guard<std::mutex> guard(lock_);
    answers_.clear();
  }
  ASSERT_TRUE(Open());
  EXPECT_EQ(Tip(0)->text(), kNoSystem);
  EXPECT_EQ(Tip(1)->text(), kSorry);
  EXPECT_EQ(Tip(2)->text(), kLatest);
}

TEST_F(PageTest, NothingIsShownWithoutAVciOrType) {
  for (const std::string& sn : {std::string(), std::string("X9ZZ2412A0000001")}) {
    SCOPED_TRACE(sn);
    vci_.SN = sn;
    Fill(host_.snap.record, vci_);
    host_.ui.Tab_Stack->setCurrentIndex(PageIndex(Page::Device));
    page_->Firmware_Init();
    EXPECT_TRUE(host_.current.is(Page::FirmwareUpdate));
    EXPECT_EQ(host_.jobs.pending(), 0) << "nothing asked";
    EXPECT_EQ(host_.ui.Tab_Stack->currentIndex(), PageIndex(Page::Device));
  }
  // The boot loader's all-zero serial number still builds the page.
  vci_.SN = "0000000000000000";
  vci_.FirmwareVersion = "boot V1.0";
  vci_.portNumber = "W9CC";
  EXPECT_TRUE(Open());
}

// With the WiFi firmware due, the battery must hold 11 V unless the VCI runs
// its boot loader; otherwise there is no voltage check.
TEST_F(PageTest, BatteryGate) {
  ServiceAreas areas;
  ASSERT_TRUE(areas.ok());
  struct Case {
    const char* name;
    uint32_t vbatt;
    bool wifiFirmwareDue, boot, starts;
  };
  const Case cases[] = {
      {"low battery", 9000, true, false, false},
      {"11 V", 11000, true, false, true},
      {"WiFi firmware up to date", 9000, false, false, true},
      {"boot loader", 9000, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vci_.FirmwareVersion = c.boot ? "boot V1.0" : "MT V2.0.1";
    Answer("KorvainMT7628Firmware", c.wifiFirmwareDue ? "V9.0.0" : "V1.2.3");
    Answer("KorvainMT7628App", "V1.0.0.5");
    Answer("KorvainW9TFirmWare", "V9.0.0");
    ASSERT_TRUE(Open());
    vci_.vbatt = c.vbatt;
    areas.publish(vci_);
    host_.toasts.clear();
    page_->ClickButton_upAll();
    EXPECT_EQ(page_->upgradeRunning(), c.starts);
    EXPECT_EQ(Visible(host_.ui.Btn_Firmware_Upgrade), !c.starts);
    EXPECT_EQ(host_.toasts, c.starts
                                ? std::vector<QString>()
                                : std::vector<QString>{QStringLiteral("Please connect OBD power")});
    // The client knows no VCI here: a started job fails in its first download.
    EXPECT_TRUE(WaitUntil([&] { return !page_->upgradeRunning(); }, 10000));
  }
}

// The page can show before the cloud's answers are in (the status refresh
// follows the current page): it shows none of the form's sample texts, and
// offers no upgrade; Upgrade pressed meanwhile starts nothing.
TEST_F(PageTest, NothingIsOfferedBeforeTheAnswersAreIn) {
  shared_->with([](Cloudtalker& c) { c.AddVci(test::kW9738K, "CN", ""); });
  ServiceAreas areas;
  ASSERT_TRUE(areas.ok());
  areas.publish(vci_);
  AnswerEveryImageNewer();
  Hold(true);
  Fill(host_.snap.record, vci_);
  page_->Firmware_Init();
  ASSERT_TRUE(WaitUntil([&] { return Asked() > 0; }, 5000));
  host_.showPage(Page::FirmwareUpdate);  // as the status refresh does
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(Current(row)->text(), QString());
    EXPECT_EQ(Latest(row)->text(), QString());
    EXPECT_EQ(Tip(row)->text(), QString());
  }
  for (QLabel* date :
       {host_.ui.label_MT7628DateData, host_.ui.label_CommLibDateData, host_.ui.label_VCIDateData})
    EXPECT_EQ(date->text(), QString());
  EXPECT_FALSE(Visible(host_.ui.Btn_Firmware_Upgrade));
  EXPECT_FALSE(Visible(host_.ui.Btn_Firmware_Confirm));
  EXPECT_TRUE(Visible(host_.ui.Btn_Firmware_Cancel));
  page_->ClickButton_upAll();
  EXPECT_FALSE(page_->upgradeRunning());

  Hold(false);
  ASSERT_TRUE(WaitUntil([&] { return Visible(host_.ui.Btn_Firmware_Upgrade); }, 10000));
  for (int row = 0; row < 3; ++row) EXPECT_EQ(Tip(row)->text(), kNew) << row;
  EXPECT_EQ(FlasherRuns().size(), 0u);
  EXPECT_EQ(host_.jobs.pending(), 0) << "no job started";
}

// The VCI swapped for another (another type and address) while the page
// shows: the upgrade is for the VCI the page was built for, and the job
// ends with a message at once; nothing is flashed onto the other one.
TEST_F(PageTest, UpgradeAfterASwapFlashesNothingOntoTheOther) {
  shared_->with([](Cloudtalker& c) {
    c.AddVci(test::kW9738K, "CN", "");
    c.AddVci(test::kW9738M, "CN", "");
  });
  ServiceAreas areas;
  ASSERT_TRUE(areas.ok());
  areas.publish(vci_);
  AnswerEveryImageNewer();
  ASSERT_TRUE(Open());
  wire::VciDescription other = UsbVci(test::kW9738M);
  other.vciIP = "169.254.7.7";
  areas.publish(other);
  Fill(host_.snap.record, other);

  page_->ClickButton_upAll();
  ASSERT_TRUE(WaitUntil([&] { return !page_->upgradeRunning(); }, 20000));
  EXPECT_EQ(Tip(0)->text(), QStringLiteral("Another VCI is connected instead of the one being "
                                           "upgraded.Please attempt the upgrade process again."));
  EXPECT_EQ(FlasherRuns().size(), 0u);
  EXPECT_TRUE(Visible(host_.ui.Btn_Firmware_Upgrade)) << "offered again";
}

// A flasher that ends with 3 fails the WiFi firmware's row: the page shows
// the failure, leaves the later rows as they were, and offers the upgrade
// again.
TEST_F(PageTest, FailedFlasherLeavesLaterRowsUntouched) {
  shared_->with([](Cloudtalker& c) { c.AddVci(test::kW9738K, "CN", ""); });
  ServiceAreas areas;
  ASSERT_TRUE(areas.ok());
  areas.publish(vci_);
  AnswerEveryImageNewer();
  ASSERT_TRUE(Open());
  env_.Set("KORVAIN_STANDIN_EXIT", "3");
  // The job's reports are handed to the GUI thread before they are emitted.
  int reports = 0, offThread = 0;
  QObject::connect(
      page_.get(), &FirmwarePage::SignalsUpgradeInfo, page_.get(),
      [&](const SignalsUpgradeInfo_struct&) {
        ++reports;
        offThread += QThread::currentThread() != page_->thread();
      },
      Qt::DirectConnection);
  page_->ClickButton_upAll();
  EXPECT_FALSE(Visible(host_.ui.Btn_Firmware_Upgrade));
  EXPECT_TRUE(Visible(host_.ui.MT7628_progress));
  ASSERT_TRUE(WaitUntil([&] { return !page_->upgradeRunning(); }, 20000));
  EXPECT_EQ(
      Tip(0)->text(),
      QStringLiteral("Upgrade process start failed.Please attempt the upgrade process again."));
  EXPECT_FALSE(Tip(0)->styleSheet().contains(kBlue));
  EXPECT_EQ(Tip(1)->text(), kNew);
  EXPECT_EQ(Tip(2)->text(), kNew);
  for (QProgressBar* bar :
       {host_.ui.MT7628_progress, host_.ui.CommLib_progress, host_.ui.VCI_progress})
    EXPECT_FALSE(Visible(bar));
  EXPECT_TRUE(Visible(host_.ui.Btn_Firmware_Upgrade));
  EXPECT_TRUE(Visible(host_.ui.Btn_Firmware_Cancel));
  EXPECT_FALSE(Visible(host_.ui.Btn_Firmware_Confirm));
  EXPECT_TRUE(check_->updateAvailable());
  EXPECT_EQ(FlasherRuns().size(), 1u);
  EXPECT_GT(reports, 0);
  EXPECT_EQ(offThread, 0) << "reports emitted off the GUI thread";
}

}  // namespace
}  // namespace korvain::app
