#include "app/services/FirmwarePage.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <cstring>

#include "app/core/BackgroundRunner.h"
#include "app/core/PageHost.h"
#include "app/core/SharedCloud.h"
#include "app/core/SystemUtils.h"
#include "app/core/VciRecord.h"
#include "app/services/CompanionHandOver.h"
#include "app/services/FirmwareCheck.h"
#include "app/services/FirmwareUpgradeJob.h"
#include "ui_KorvainClass.h"
#include "wire/VersionText.h"

namespace korvain::app {

namespace {

const QString kBlue = QStringLiteral("#02A7F0");
const QString kGrey = QStringLiteral("#7F7F7F");
const QString kNone = QStringLiteral("---");
constexpr uint32_t kLeastMillivolts = 11000;
const char* const kZeroSn = "0000000000000000";

// The text after the first upper-case "V"; empty without one.
std::string AfterFirstV(const std::string& text) {
  const size_t v = text.find('V');
  return v == std::string::npos ? std::string() : text.substr(v + 1);
}

// The text after its first `letter`, or the text itself without one.
std::string CutAfterFirst(const std::string& text, char letter) {
  const size_t at = text.find(letter);
  return at == std::string::npos ? text : text.substr(at + 1);
}

// The current version as a row shows it: after the first "V" (rows 0 and 1
// once more after a second one).
QString ShownCurrent(int row, const std::string& reported) {
  std::string shown = AfterFirstV(reported);
  if (row != 2 && shown.find('V') != std::string::npos) shown = AfterFirstV(shown);
  return QString::fromStdString(shown);
}

bool InBootMode(const VciRecord& r) {
  return std::strstr(r.FirmwareVersion, "boot") != nullptr || std::strcmp(r.SN, kZeroSn) == 0;
}

// Runs on a worker that teardown leaves behind: `cloud` shares the client,
// and `stopped` (the runner's) ends the internet check's name lookup.
bool CloudFetch(const SharedCloud::Calls& cloud, const std::function<bool()>& stopped,
                const std::string& imageName, const std::string& sn, ST_APP_INFO_HTTP& info) {
  if (sn.empty()) return false;
  if (!isInternetConnected(stopped)) {
    info = ST_APP_INFO_HTTP();
    return true;
  }
  if (stopped && stopped()) return true;
  ST_APP_INFO_HTTP answer;
  if (cloud.with([&](Cloudtalker& c) { return c.GetHttpJsonInfo(sn, imageName, answer); }))
    info = answer;
  return true;
}

}  // namespace

void registerUpgradeInfoType() {
  qRegisterMetaType<SignalsUpgradeInfo_struct>("SignalsUpgradeInfo_struct");
}

FirmwarePage::FirmwarePage(Ui_KorvainClass& ui, PageHost& host, Parts parts)
    : ui_(ui), host_(host), parts_(std::move(parts)) {
  if (!parts_.fetch) {
    parts_.fetch = [cloud = parts_.cloud.calls(), stopped = host_.runner().stoppedSign()](
                       const std::string& image, const std::string& sn, ST_APP_INFO_HTTP& info) {
      return CloudFetch(cloud, stopped, image, sn, info);
    };
  }
  // The job's reports reach this page through the runner's hand-over and
  // are emitted on the GUI thread (so the slot runs at once there).
  registerUpgradeInfoType();
  connect(this, &FirmwarePage::SignalsUpgradeInfo, this, &FirmwarePage::SlotsUpgradeInfo);
}

FirmwarePage::~FirmwarePage() = default;

QString FirmwarePage::firmwareTipStyle(const QString& color) {
  return QStringLiteral(
             "background-color: rgb(255, 255, 255);font-size:15px;font-family:Microsoft YaHei "
             "UI;color:") +
         color + QStringLiteral(";");
}

int64_t FirmwarePage::firmwareVersionValue(const std::string& text) {
  return wire::VersionTextToNumber(text);
}

bool FirmwarePage::firmwareVersionsDiffer(const std::string& current, const std::string& latest) {
  return wire::IsNewerVersion(current, latest) || wire::IsNewerVersion(latest, current);
}

FirmwarePage::RowWidgets FirmwarePage::row(int i) const {
  switch (i) {
    case 0:
      return {ui_.label_MT7628VersionData, ui_.label_MT7628DateData, ui_.label_MT7628_Latest,
              ui_.label_MT7628Tip, ui_.MT7628_progress};
    case 1:
      return {ui_.label_CommLibVersionData, ui_.label_CommLibDateData, ui_.label_CommLib_latest,
              ui_.label_CommLibTip, ui_.CommLib_progress};
    default:
      return {ui_.label_VCIVersionData, ui_.label_VCIDateData, ui_.label_VCI_latest,
              ui_.label_VCITip, ui_.VCI_progress};
  }
}

void FirmwarePage::hideProgressBars() {
  for (int i = 0; i < UpgradeState::kRows; ++i) row(i).progress->hide();
}

void FirmwarePage::setTip(int i, const QString& text, bool blue) {
  QLabel* tip = row(i).tip;
  tip->setText(text);
  tip->setStyleSheet(firmwareTipStyle(blue ? kBlue : kGrey));
}

void FirmwarePage::clearRows() {
  for (int i = 0; i < UpgradeState::kRows; ++i) {
    const RowWidgets w = row(i);
    for (QLabel* label : {w.current, w.date, w.latest, w.tip}) label->clear();
    w.progress->hide();
  }
  ui_.Btn_Firmware_Upgrade->hide();
  ui_.Btn_Firmware_Confirm->hide();
  ui_.Btn_Firmware_Cancel->show();
}

void FirmwarePage::Firmware_Init() {
  host_.currentPage().set(Page::FirmwareUpdate);
  if (upgradeRunning_) return;
  // The page may show before the cloud's answers are in: nothing of the
  // form's samples or of an earlier visit, and no upgrade to offer yet.
  answered_ = false;
  clearRows();

  // Everything the job needs of the VCI comes from this one record.
  const VciRecord r = host_.snapshot().record;
  builtFor_ = r;
  firmwareSn_ = r.SN;
  deviceType_ = deviceTypeOfSn(r.SN);
  if (firmwareSn_.empty()) return;
  const bool boot = InBootMode(r);
  if (deviceType_ == 0 && !boot) return;

  const FirmwarePackage names = firmwareImageNames(r.SN, r.portNumber, r.FirmwareVersion);
  firmwareRows_[0] = {r.softVer, names.wifiFirmware};
  firmwareRows_[1] = {r.DllVersion, names.wifiApp};
  firmwareRows_[2] = {r.FirmwareVersion, names.mainFirmware};
  portNumber_ = r.portNumber;
  showFirmwareVersions(deviceType_, firmwareSn_);
}

void FirmwarePage::showFirmwareVersions(VciType type, const std::string& sn) {
  const bool appEdition = type == 1 || type == 2;
  if ((firmwareRows_[0].imageName.empty() && !appEdition) || firmwareRows_[1].imageName.empty() ||
      firmwareRows_[2].imageName.empty())
    return;

  latestFirmware_[1].versionNo.clear();
  latestFirmware_[1].updatedDate.clear();
  Query q;
  q.generation = ++generation_;
  q.sn = sn;
  q.ask = {!(appEdition || portNumber_ == "W9YX"), true, true};
  for (int i = 0; i < UpgradeState::kRows; ++i) q.imageNames[i] = firmwareRows_[i].imageName;
  q.latest = latestFirmware_;

  // The questions may sit in name lookups and behind a slow web API until
  // their deadlines: teardown leaves them behind (the job holds what it uses
  // by value), they ask no more once the runner stops, and their late
  // answer is dropped.
  Fetch fetch = parts_.fetch;
  host_.runner().runAbandonable<Query>(
      this,
      [q, fetch, stopped = host_.runner().stoppedSign()]() mutable {
        for (int i = 0; i < UpgradeState::kRows && !stopped(); ++i)
          if (q.ask[i]) fetch(q.imageNames[i], q.sn, q.latest[i]);
        return q;
      },
      [this](Query answered) {
        if (answered.generation != generation_) return;  // a later visit asks again
        if (upgradeRunning_) return;
        showRows(answered);
      });
}

void FirmwarePage::showRow(int i, const QString& shownCurrent, bool dashIsMissing) {
  ST_APP_INFO_HTTP& latest = latestFirmware_[i];
  const bool missing = latest.versionNo.empty() || (dashIsMissing && latest.versionNo == "---");
  if (missing) {
    setTip(i,
           QObject::tr("Sorry, unable to retrieve the current version information. Please try "
                       "again later."),
           false);
    rowUpToDate_[i] = true;
  } else if (firmwareVersionsDiffer(firmwareRows_[i].currentVersion, latest.versionNo)) {
    setTip(i, QObject::tr("New version update is available!"), true);
    rowUpToDate_[i] = false;
  } else {
    setTip(i, QObject::tr("Congrats,it is already the latest version!"), false);
    rowUpToDate_[i] = true;
  }
  // Empty texts read "---", in the kept records too.
  if (latest.updatedDate.empty()) latest.updatedDate = "---";
  if (latest.versionNo.empty()) latest.versionNo = "---";
  const RowWidgets w = row(i);
  w.current->setText(QObject::tr("Current version: ") +
                     (shownCurrent.isEmpty() ? kNone : shownCurrent));
  w.date->setText(QObject::tr("Publish date: ") + QString::fromStdString(latest.updatedDate));
  w.latest->setText(QObject::tr("Latest version: ") + QString::fromStdString(latest.versionNo));
}

void FirmwarePage::showRows(const Query& answered) {
  answered_ = true;
  latestFirmware_ = answered.latest;
  for (int i = 0; i < UpgradeState::kRows; ++i) {
    if (answered.ask[i]) {
      showRow(i, ShownCurrent(i, firmwareRows_[i].currentVersion), i != 1);
      continue;
    }
    // Row 0 of an edition without a WiFi module system.
    setTip(i, QObject::tr("No system available"), false);
    rowUpToDate_[i] = true;
    const RowWidgets w = row(i);
    w.current->setText(QObject::tr("Current version: ") + kNone);
    w.date->setText(QObject::tr("Publish date: ") + kNone);
    w.latest->setText(QObject::tr("Latest version: ") + kNone);
  }
  const bool anythingToDo = !(rowUpToDate_[0] && rowUpToDate_[1] && rowUpToDate_[2]);
  parts_.check.setUpdateAvailable(anythingToDo);
  if (!anythingToDo) hideProgressBars();
  showUpgradeButtons(anythingToDo);
  // Shown only while the user still waits for this page.
  if (host_.currentPage().is(Page::FirmwareUpdate)) host_.showPage(Page::FirmwareUpdate);
}

void FirmwarePage::showUpgradeButtons(bool anythingToDo) {
  ui_.Btn_Firmware_Cancel->setVisible(anythingToDo);
  ui_.Btn_Firmware_Upgrade->setVisible(anythingToDo);
  ui_.Btn_Firmware_Confirm->setVisible(!anythingToDo);
}

void FirmwarePage::ClickButton_upAll() {
  // Only once this visit's answers are in: before that no row is known to be
  // out of date.
  if (upgradeRunning_ || firmwareSn_.empty() || !answered_) return;
  const VciRecord& r = builtFor_;
  if (!rowUpToDate_[0]) {
    VciRecord fresh;
    readVciShareMemory(fresh);
    if (fresh.vbatt < kLeastMillivolts && !InBootMode(r)) {
      host_.toast(QObject::tr("Please connect OBD power"), PageHost::kToastMs);
      return;
    }
  }
  upgradeRunning_ = true;
  ui_.Btn_Firmware_Cancel->hide();
  ui_.Btn_Firmware_Upgrade->hide();
  for (int i = 0; i < UpgradeState::kRows; ++i) {
    if (rowUpToDate_[i]) continue;
    row(i).progress->setValue(0);
    row(i).progress->show();
  }

  UpgradePlan plan;
  plan.sn = r.SN;
  plan.vciIp = r.vciIP;
  plan.type = deviceTypeOfSn(r.SN);
  for (int i = 0; i < UpgradeState::kRows; ++i) {
    plan.pending[i] = !rowUpToDate_[i];
    plan.imageNames[i] = firmwareRows_[i].imageName;
  }
  plan.flasherDir = UpgradePlan::DefaultFlasherDir();
  plan.companionInbox = CompanionInboxPath();
  plan.tempDir = UpgradePlan::DefaultTempDir();
  plan.timings = UpgradeTimings::FromSettings();

  SharedCloud& cloud = parts_.cloud;
  BackgroundRunner& runner = host_.runner();
  // Each report is handed to the GUI thread the way the runner hands over
  // every result (a queued signal across threads would copy the record
  // inside Qt, out of the sight of the thread checks), and emitted there.
  const QPointer<QObject> receiver(this);
  FirmwarePage* page = this;  // reached only while `receiver` holds
  const bool queued = runner.run([plan, &cloud, &runner, receiver, page] {
    FirmwareUpgradeJob::Hooks hooks;
    hooks.report = [&runner, receiver, page](const SignalsUpgradeInfo_struct& info) {
      runner.deliver(receiver, [page, info] { emit page->SignalsUpgradeInfo(info); });
    };
    hooks.stopping = [&runner] { return runner.stopping(); };
    FirmwareUpgradeJob(plan, cloud, hooks).run();
  });
  if (!queued) {
    upgradeRunning_ = false;
    hideProgressBars();
    showUpgradeButtons(true);
  }
}

void FirmwarePage::SlotsUpgradeInfo(SignalsUpgradeInfo_struct info) {
  const int i = UpgradeState::rowOf(info.state);
  if (i >= 0) {
    const RowWidgets w = row(i);
    if (info.state == UpgradeState::progress(i)) {
      w.progress->setValue(info.percent);
      setTip(i, info.text, true);
    } else if (info.state == UpgradeState::failed(i)) {
      w.progress->hide();
      setTip(i, info.text, false);
    } else {
      w.progress->setValue(info.percent);
      w.progress->hide();
      setTip(i, info.text, false);
      rowUpToDate_[i] = true;
      // The row now holds the cloud's latest version.
      firmwareRows_[i].currentVersion = latestFirmware_[i].versionNo;
      const std::string shown =
          CutAfterFirst(CutAfterFirst(latestFirmware_[i].versionNo, 'V'), 'v');
      w.current->setText(QObject::tr("Current version: ") + QString::fromStdString(shown));
    }
    return;
  }
  if (info.state == UpgradeState::kJobSucceeded) {
    hideProgressBars();
    parts_.cloud.setVciStatus(firmwareSn_, 1);
    parts_.check.setUpdateAvailable(false);
    ui_.Btn_Firmware_Confirm->show();
    upgradeRunning_ = false;
  } else if (info.state == UpgradeState::kJobFailed) {
    hideProgressBars();
    showUpgradeButtons(true);
    parts_.check.setUpdateAvailable(true);
    upgradeRunning_ = false;
  }
}

}  // namespace korvain::app
