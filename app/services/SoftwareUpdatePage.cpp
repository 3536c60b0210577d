#include "app/services/SoftwareUpdatePage.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include "app/core/AppShared.h"
#include "app/core/BackgroundRunner.h"
#include "app/core/Logging.h"
#include "app/core/PageHost.h"
#include "app/services/Drive.h"
#include "app/services/LanguageSwitch.h"
#include "ui_KorvainClass.h"
#include "wire/VersionText.h"

namespace korvain::app {

namespace {

const char* const kLatest = QT_TRANSLATE_NOOP("QObject", "Latest");
const char* const kUpdate = QT_TRANSLATE_NOOP("QObject", "Update");
const char* const kName = QT_TRANSLATE_NOOP("QObject", "Name:");

const char* const kGreyButton =
    "QPushButton{background-color: rgb(215, 215, 215);"
    "color: rgb(255, 255, 255);border-style:none;border-radius:18px;}";
const char* const kBlueButton =
    "QPushButton{background-color: #02a7f0;"
    "color: rgb(255, 255, 255);border-style:none;border-radius:18px;}";
constexpr int kSummaryLineDistance = 10;

QString Text(const char* text) { return QCoreApplication::translate("QObject", text); }

// A three-part version of one-digit parts (five characters) counts as its
// four-part form.
std::string WithFourthPart(const std::string& version) {
  return version.size() == 5 ? version + ".0" : version;
}

// The record holder lives on the GUI thread: a job that drops the last
// reference leaves its deletion to the GUI thread.
std::shared_ptr<Drive> MakeRecordSource() {
  return std::shared_ptr<Drive>(new Drive, [](Drive* drive) {
    if (QThread::currentThread() == drive->thread())
      delete drive;
    else
      drive->deleteLater();
  });
}

}  // namespace

SoftwareUpdatePage::SoftwareUpdatePage(Ui_KorvainClass& ui, PageHost& host, SharedCloud& cloud)
    : SoftwareUpdatePage(ui, host, cloud, Timings()) {}

SoftwareUpdatePage::SoftwareUpdatePage(Ui_KorvainClass& ui, PageHost& host, SharedCloud& cloud,
                                       Timings timings)
    : ui_(ui), host_(host), cloud_(cloud), timings_(timings), appRecordSource_(MakeRecordSource()) {
  // The release's texts come from the network: shown as written, never as markup.
  for (QLabel* label : {ui_.App_Name, ui_.label_detection_Versions, ui_.label_detection_Size})
    label->setTextFormat(Qt::PlainText);
  connect(this, &SoftwareUpdatePage::SignalUpdateStyle, this, &SoftwareUpdatePage::UpdateStyle);
  connect(this, &SoftwareUpdatePage::SignalUpdateDescription, this,
          &SoftwareUpdatePage::UpdateDescription);
}

SoftwareUpdatePage::~SoftwareUpdatePage() {
  // Before the cloud client goes: a download it runs ends with it.
  delete upgrader_.data();
}

bool SoftwareUpdatePage::isNewerRelease(const std::string& serverVersion) {
  return wire::IsNewerVersion(WithFourthPart(appVersionText), WithFourthPart(serverVersion));
}

void SoftwareUpdatePage::startAppVersionCheck() {
  QTimer::singleShot(timings_.checkDelayMs, this, [this] { checkAppVersion(); });
}

void SoftwareUpdatePage::checkAppVersion() {
  // The query may sit in a name lookup: teardown does not wait for it (the
  // job holds its record source by value).
  std::shared_ptr<Drive> source = appRecordSource_;
  host_.runner().runAbandonable<SoftwareVersionRecord>(
      this, [source] { return source->latestAppVersion(); },
      [this](SoftwareVersionRecord record) { showCheck(record); });
}

void SoftwareUpdatePage::showCheck(const SoftwareVersionRecord& record) {
  latestAppRecord_ = record;
  if (!record.versionNo.empty()) {
    const bool newer = isNewerRelease(record.versionNo);
    qCInfo(lcUpgrade).noquote() << "latest release" << QString::fromStdString(record.versionNo)
                                << (newer ? "is newer" : "is not newer");
    emit SignalUpdateDescription(true);
    emit SignalUpdateStyle(!newer);
  } else {
    emit SignalUpdateStyle(true);
    emit SignalUpdateDescription(false);
  }
}

void SoftwareUpdatePage::setUpdateButton(bool enabled) {
  ui_.Btn_Detection_Update->setEnabled(enabled);
  ui_.Btn_Detection_Update->setStyleSheet(QLatin1String(enabled ? kBlueButton : kGreyButton));
}

void SoftwareUpdatePage::UpdateStyle(bool isUpdate) {
  ui_.lbl_upgradeTip->setVisible(!isUpdate);
  AppShared::sendSignal(&AppShared::instance(), UpdateAvailable, !isUpdate);
  ui_.Btn_Detection_Update->setText(Text(isUpdate ? kLatest : kUpdate));
  // A running upgrade keeps the button until it fails.
  setUpdateButton(!isUpdate && !(upgrader_ && upgrader_->busy()));
}

void SoftwareUpdatePage::UpdateDescription(bool isUpdate) {
  QTextEdit* notes = ui_.Edit_Update_Date;
  notes->clear();
  if (!isUpdate) return;
  const SoftwareVersionRecord& r = latestAppRecord_;
  // "名称：" ends in a wide colon; the English caption's colon needs a space.
  QString caption = Text(kName);
  if (caption.endsWith(QLatin1Char(':'))) caption += QLatin1Char(' ');
  ui_.App_Name->setText(caption + QString::fromStdString(r.name));
  ui_.label_detection_Versions->setText(QString::fromStdString(r.versionNo));
  ui_.label_detection_Size->setText(QString::fromStdString(r.sizeText));
  notes->setPlainText(QString::fromStdString(r.summary));
  for (QTextBlock block = notes->document()->begin(); block.isValid(); block = block.next()) {
    QTextCursor cursor(block);
    QTextBlockFormat format = block.blockFormat();
    format.setLineHeight(kSummaryLineDistance, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(format);
  }
  QTextCursor start = notes->textCursor();
  start.movePosition(QTextCursor::Start);
  notes->setTextCursor(start);
}

void SoftwareUpdatePage::ClickButton_Software_Update() {
  setUpdateButton(false);
  if (!upgrader_) {
    upgrader_ = new GUI_Upgrade(host_.window(), {cloud_, host_.runner(), timings_.upgrade});
    connect(upgrader_, &GUI_Upgrade::sig_updateFailed, this, [this] { setUpdateButton(true); });
  }
  // A fresh record: the address of the release the server offers now.
  std::shared_ptr<Drive> source = appRecordSource_;
  host_.runner().runAbandonable<SoftwareVersionRecord>(
      this, [source] { return source->latestAppVersion(); },
      [this](SoftwareVersionRecord record) {
        if (upgrader_) upgrader_->slot_update(QString::fromStdString(record.url));
      });
}

}  // namespace korvain::app
