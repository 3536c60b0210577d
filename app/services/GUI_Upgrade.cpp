/*
 * Runs one self-upgrade attempt as a small state machine over Stage. slot_update checks the key,
 * makes the private folder and a fresh downloader, then fetches the archive after a delay.
 * onDownloadFinished chains the signature download and two timed steps, and
 * slot_installationNewProgram runs installRelease on the background runner, whose outcome
 * onInstalled reports. Every delayed step goes through the single-shot step_ and nextStep_, so
 * closing the dialog can cancel it, while aborted_ defers the cleanup of a running download until
 * the downloader's finished signal. giveUp is the common exit: it removes folder_, returns to Idle
 * and emits sig_updateFailed.
 */
#include "app/services/GUI_Upgrade.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QVBoxLayout>
#include <climits>
#include <cstdlib>
#include <vector>

#include "app/core/BackgroundRunner.h"
#include "app/core/FileUtils.h"
#include "app/core/GuardTexts.h"
#include "app/core/Logging.h"
#include "app/services/PublisherKeyTexts.h"
#include "app/ui/TMessageBox.h"
#include "platform/CodeSignature.h"
#include "platform/Process.h"
#include "platform/ProgramRun.h"
#include "platform/UserFolder.h"
#include "wire/FirmwareImages.h"
#include "wire/SoftwareRelease.h"

namespace korvain::app {

namespace {

using platform::CodeSignature;
using platform::SignatureCheck;

// These are only marked for translation in the "QObject" context; they stay untranslated pointers
// (installRelease returns them as such) and are translated through Text when shown.
const char* const kReady = QT_TRANSLATE_NOOP("QObject", "Ready to download the new program");
const char* const kDownloaded = QT_TRANSLATE_NOOP("QObject", "Downloaded");
const char* const kTotal = QT_TRANSLATE_NOOP("QObject", "Total");
const char* const kPleaseWait = QT_TRANSLATE_NOOP("QObject", "Please wait");
const char* const kDownloading =
    QT_TRANSLATE_NOOP("QObject", "Downloading a new version of the program");
const char* const kDownloadFailure = QT_TRANSLATE_NOOP("QObject", "File download failure");
const char* const kPreparing = QT_TRANSLATE_NOOP("QObject", "Preparing for installation");
const char* const kVerifyFailure = QT_TRANSLATE_NOOP("QObject", "File verification failure");
const char* const kExtractFailure = QT_TRANSLATE_NOOP("QObject", "Extract zip file failed");
const char* const kCopyFailure = QT_TRANSLATE_NOOP("QObject", "Copy upgrade file failed");
const char* const kStartFailure = QT_TRANSLATE_NOOP("QObject", "Start upgrade process failed");
const char* const kNoKey = kNoPublisherKeyText;
const char* const kUnusableKey = kUnusablePublisherKeyText;

// Uses the same "QObject" context as the QT_TRANSLATE_NOOP marks above; a text with no translation
// comes back unchanged.
QString Text(const char* text) { return QCoreApplication::translate("QObject", text); }

// With the dialog's start values this gives "Downloaded: 0 KB   Total: 0 KB" before translation.
QString ProgressText(const QString& received, const QString& total) {
  return QStringLiteral("%1: %2   %3: %4").arg(Text(kDownloaded), received, Text(kTotal), total);
}

// A new folder only this user can enter, below the temporary folder's
// resolved path when that folder passes the guard (the upgrader is then
// started from a path nobody else can re-point).  One that does not pass is
// logged with the reason, and the upgrader found there is refused in the end.
std::string TempFolder() {
  // Falls back to platform::kSystemTempFolder when the user has no temporary folder of their own.
  const std::string own = platform::UserBaseFolder(platform::UserBase::kTemp);
  return own.empty() ? platform::kSystemTempFolder : own;
}

QString MakePrivateFolder() {
  const std::string tempFolder = TempFolder();
  const platform::CheckedFile temp = platform::Process::OpenGuardedFolder(tempFolder);
  if (!temp.valid())
    qCWarning(lcUpgrade).noquote()
        << "temporary folder refused:" << QString::fromStdString(temp.refusal().Describe());
  const std::string pattern = (temp.valid() ? temp.path() : tempFolder) + "/korvain-upgrade-XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, zero-terminated copy of
  // the pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp makes the folder with mode 0700; on failure the empty result only gets logged by
  // slot_update.
  return ::mkdtemp(name.data()) ? QString::fromLocal8Bit(name.data()) : QString();
}

}  // namespace

GUI_Upgrade::GUI_Upgrade(QWidget* window, Parts parts) : QWidget(window), parts_(parts) {
  hide();
  step_.setSingleShot(true);
  connect(&step_, &QTimer::timeout, this, [this] {
    // The step is moved out and nextStep_ cleared before the call, so a step that schedules
    // another one through after() (as in onDownloadFinished) is not wiped afterwards.
    auto step = std::move(nextStep_);
    nextStep_ = nullptr;
    if (step) step();
  });
}

GUI_Upgrade::~GUI_Upgrade() {
  // A download still running ends with its downloader; the folder goes.
  delete downloader_;
  // Installing is skipped because installRelease may still be using the folder on the runner; in
  // Idle the folder was already removed by giveUp or cleared on success.
  if (stage_ != Stage::Idle && stage_ != Stage::Installing && !folder_.isEmpty())
    removeFolder(folder_);
  if (failureToast_) failureToast_->close();
}

QProgressDialog* GUI_Upgrade::dialog() const { return dialog_; }
TMessageBox* GUI_Upgrade::failureToast() const { return failureToast_; }

QString GUI_Upgrade::titleText() const { return title_ ? title_->text() : QString(); }

QString GUI_Upgrade::archivePath() const {
  return folder_ + QLatin1Char('/') + QLatin1String(wire::kInstallerArchive);
}

void GUI_Upgrade::buildDialog() {
  // Only one dialog exists at a time; the previous one is deleted later.
  if (dialog_) dialog_->deleteLater();
  auto* dialog = new QProgressDialog(this);
  dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint);
  dialog->setWindowModality(Qt::WindowModal);
  // Without a cancel button the title bar's close button is the only way to emit canceled.
  dialog->setCancelButton(nullptr);
  auto* box = new QLabel(dialog);
  box->setTextFormat(Qt::PlainText);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(5);
  auto* title = new QLabel(Text(kReady) + QStringLiteral("..."), box);
  auto* progress = new QLabel(ProgressText(QStringLiteral("0 KB"), QStringLiteral("0 KB")), box);
  for (QLabel* label : {title, progress}) {
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
  }
  dialog->setLabel(box);
  // The range 0..1 at value 0 shows an empty bar until the first downloadProgress sets the real
  // maximum.
  dialog->setRange(0, 1);
  dialog->setValue(0);
  dialog->setMinimumDuration(1);
  dialog->setWindowTitle(Text(kPleaseWait));
  dialog->setFixedSize(300, 80);
  // With auto close and auto reset off, reaching the maximum neither hides nor resets the dialog;
  // the attempt's own steps end it.
  dialog->setAutoClose(false);
  dialog->setAutoReset(false);
  connect(dialog, &QProgressDialog::canceled, this, &GUI_Upgrade::onDialogClosed);
  dialog->show();
  dialog_ = dialog;
  title_ = title;
  progress_ = progress;
}

void GUI_Upgrade::setTitle(const QString& text) {
  if (title_) title_->setText(text);
}

void GUI_Upgrade::closeDialogIn(int ms) {
  // The QPointer makes the timer do nothing when the dialog is already gone; the timer is bound to
  // this, so it also dies with the object.
  QPointer<QProgressDialog> dialog = dialog_;
  QTimer::singleShot(ms, this, [dialog] {
    if (dialog) dialog->deleteLater();
  });
}

void GUI_Upgrade::after(int ms, std::function<void()> step) {
  // Only one step waits at a time: a new call replaces the pending one and restarts the timer.
  nextStep_ = std::move(step);
  step_.start(ms);
}

void GUI_Upgrade::slot_update(QString urlstr) {
  // A second click while an attempt runs is ignored.
  if (busy()) return;
  stage_ = Stage::Waiting;
  url_ = urlstr;
  aborted_ = false;
  buildDialog();

  // Nothing is fetched that could not be verified.
  const SignatureCheck key = CodeSignature::CheckKey(CodeSignature::ConfiguredKeyPath(kKeySetting));
  if (key != SignatureCheck::Valid) {
    qCWarning(lcUpgrade) << "no upgrade:"
                         << (key == SignatureCheck::NoKey ? "no publisher key configured"
                                                          : "the publisher key is unusable");
    setTitle(Text(key == SignatureCheck::NoKey ? kNoKey : kUnusableKey));
    title_->setWordWrap(true);
    // The dialog stays open with the reason; closing it later finds Stage::Idle and only removes
    // it.
    dialog_->setFixedSize(360, 120);
    giveUp();
    return;
  }
  folder_ = MakePrivateFolder();
  if (folder_.isEmpty())
    qCWarning(lcUpgrade) << "no private folder under" << QString::fromStdString(TempFolder());

  delete downloader_;
  // Each attempt gets its own downloader; the previous one is deleted first.
  downloader_ = new HttpServer(parts_.cloud, this, parts_.limits);
  connect(downloader_, &HttpServer::result, this, [this](const QString& text) {
    // Both title handlers act only during Archive, so the signature download's messages never
    // replace the title.
    if (stage_ == Stage::Archive) setTitle(text);
  });
  connect(downloader_, &HttpServer::started, this, [this] {
    if (stage_ == Stage::Archive) setTitle(Text(kDownloading) + QStringLiteral("..."));
  });
  connect(
      downloader_, &HttpServer::downloadProgress, this,
      [this](qlonglong received, qlonglong total) {
        if (stage_ != Stage::Archive || !dialog_) return;
        // An unknown total: a busy bar; a total past the bar's range in KiB.
        // The bar itself is set: the dialog's setValue would run the event
        // loop from inside this handler.
        const int shift = total > INT_MAX ? 10 : 0;
        dialog_->setMaximum(total > 0 ? static_cast<int>(total >> shift) : 0);
        if (auto* bar = dialog_->findChild<QProgressBar*>())
          bar->setValue(total > 0 ? static_cast<int>(received >> shift) : 0);
        if (progress_)
          progress_->setText(ProgressText(
              formatByteSize(received), total >= 0 ? formatByteSize(total) : QStringLiteral("--")));
      });
  connect(downloader_, &HttpServer::finished, this, &GUI_Upgrade::onDownloadFinished);

  // During the delay (1500 ms by default) the stage stays Waiting, so closing the dialog stops the
  // timer instead of aborting a download.
  after(parts_.timings.startMs, [this] {
    stage_ = Stage::Archive;
    downloader_->downloadFileFromServer(url_, folder_.isEmpty() ? QString() : archivePath(), -1);
  });
}

void GUI_Upgrade::onDownloadFinished(bool ok) {
  // Checked first: after an abort, any finish (failed or not) only cleans up, once the worker has
  // let go of the file.
  if (aborted_) {
    qCInfo(lcUpgrade) << "download ended: the dialog was closed";
    giveUp();
    return;
  }
  if (stage_ == Stage::Archive) {
    if (!ok) return downloadFailed();
    // The detached signature beside it; without one the check refuses it.
    stage_ = Stage::Signature;
    // The signature lands at the archive's path plus the suffix, which is where installRelease
    // looks for it.
    downloader_->downloadFileFromServer(
        QString::fromStdString(wire::SignatureUrl(url_.toStdString())),
        archivePath() + QLatin1String(wire::kSignatureSuffix), -1);
    return;
  }
  // A finish in any other stage is ignored.
  if (stage_ != Stage::Signature) return;
  stage_ = Stage::Preparing;
  // With the defaults the title changes 1000 ms after the download and the installation starts
  // 2000 ms later; the stage stays Preparing throughout, so closing the dialog cancels both steps.
  after(parts_.timings.preparingMs, [this] {
    setTitle(Text(kPreparing) + QStringLiteral("..."));
    after(parts_.timings.closeMs, [this] {
      if (dialog_) dialog_->deleteLater();
      slot_installationNewProgram(archivePath());
    });
  });
}

void GUI_Upgrade::downloadFailed() {
  // The failure stays readable for closeMs before the dialog goes.
  setTitle(Text(kDownloadFailure) + QStringLiteral("!!!"));
  closeDialogIn(parts_.timings.closeMs);
  giveUp();
}

void GUI_Upgrade::onDialogClosed() {
  closeDialogIn(parts_.timings.closedMs);
  switch (stage_) {
    case Stage::Waiting:
    case Stage::Preparing:
      step_.stop();
      nextStep_ = nullptr;
      giveUp();
      return;
    case Stage::Archive:
    case Stage::Signature:
      // The download ends; the rest follows once its worker let go of the file.
      aborted_ = true;
      downloader_->abort();
      return;
    case Stage::Idle:
    case Stage::Installing:
      return;
  }
}

void GUI_Upgrade::slot_installationNewProgram(QString zipPath) {
  // From here on the destructor and onDialogClosed leave the folder alone, since the background
  // work uses it.
  stage_ = Stage::Installing;
  const std::string zip = zipPath.toStdString();
  const std::string key = CodeSignature::ConfiguredKeyPath(kKeySetting);
  const qint64 maxBytes = parts_.limits.maxBytes;
  // The work only gets copies and the runner's pointer; its stopping() ends the wait for the
  // upgrader when the runner stops.
  BackgroundRunner* runner = &parts_.runner;
  using Outcome = std::pair<const char*, platform::GuardRefusal>;
  parts_.runner.run<Outcome>(
      this,
      [zip, key, maxBytes, runner] {
        platform::GuardRefusal refused;
        const char* failure = installRelease(
            zip, key, maxBytes, [runner] { return runner->stopping(); }, &refused);
        return Outcome(failure, refused);
      },
      [this](const Outcome& outcome) { onInstalled(outcome.first, outcome.second); });
}

void GUI_Upgrade::onInstalled(const char* failure, const platform::GuardRefusal& refused) {
  // A null failure includes a run that was stopped while the upgrader kept going.
  if (!failure) {
    qCInfo(lcUpgrade).noquote() << "the upgrader ran from" << folder_;
    stage_ = Stage::Idle;
    // Clearing folder_ keeps giveUp and the destructor from removing it, and sig_updateFailed is
    // not emitted.
    folder_.clear();  // kept for the upgrader
    return;
  }
  qCWarning(lcUpgrade) << "upgrade failed:" << failure;
  // Only one failure toast is shown at a time.
  if (failureToast_) failureToast_->close();
  // Over the window, where the window's own toasts appear.
  QWidget* window = parentWidget();
  failureToast_ = new TMessageBox(window);
  const QString text = withRefusal(Text(failure) + QStringLiteral("!!!"), refused);
  if (window) {
    failureToast_->showOver(*window, text, parts_.timings.toastMs);
  } else {
    // Without a parent window the toast is shown on its own.
    failureToast_->setTipText(text, parts_.timings.toastMs);
    failureToast_->show();
  }
  giveUp();
}

void GUI_Upgrade::giveUp() {
  if (!folder_.isEmpty()) removeFolder(folder_);
  folder_.clear();
  stage_ = Stage::Idle;
  emit sig_updateFailed();
}

const char* GUI_Upgrade::installRelease(const std::string& zipPath, const std::string& publicKeyPem,
                                        qint64 maxArchiveBytes, std::function<bool()> stop,
                                        platform::GuardRefusal* refused) {
  const SignatureCheck check =
      CodeSignature::VerifyFile(publicKeyPem, zipPath, zipPath + wire::kSignatureSuffix,
                                static_cast<size_t>(maxArchiveBytes));
  // Nothing is unpacked unless the signature verifies; the archive is read up to maxArchiveBytes.
  if (check != SignatureCheck::Valid) {
    qCWarning(lcUpgrade) << "the installer's signature does not verify";
    return kVerifyFailure;
  }
  const QString archive = QString::fromStdString(zipPath);
  const QString folder =
      QFileInfo(archive).absolutePath() + QLatin1Char('/') + wire::kInstallerUnpackFolder;
  // A leftover unpack folder must be removed first; mkdir with 0700 then fails if anything stands
  // there again, so the archive is never unpacked into a folder made by someone else.
  if (QFileInfo::exists(folder) && !removeFolder(folder)) return kExtractFailure;
  if (::mkdir(folder.toLocal8Bit().constData(), 0700) != 0 ||
      !unzipWith7za(archive, folder, false, UnpackLimits(), refused))
    return kExtractFailure;

  // The upgrader at the top of the verified archive, started only as a
  // plain file of this folder.
  const std::string upgrader = folder.toStdString() + "/" + wire::kUpgraderProgram;
  struct stat st {};
  // lstat does not follow links, so a link named as the upgrader fails the regular-file test;
  // chmod 0700 lets only the user run it.
  if (::lstat(upgrader.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::chmod(upgrader.c_str(), 0700) != 0)
    return kCopyFailure;
  const platform::CheckedFile program = platform::Process::OpenTrustedProgram(upgrader);
  if (!program.valid()) {
    qCWarning(lcUpgrade).noquote()
        << "the upgrader refused:" << QString::fromStdString(program.refusal().Describe());
    // The refusal is passed on so the toast can say where and why.
    if (refused) *refused = program.refusal();
    return kCopyFailure;
  }

  platform::RunLimits limits;
  limits.stop = std::move(stop);
  limits.leaveRunningOnStop = true;  // it may be replacing this very program
  const platform::ProgramResult run =
      platform::RunProgram(program, {folder.toStdString()}, false, 0, limits);
  // Stopped means the window is closing while the upgrader goes on alone, which counts as success.
  if (run.stopped) return nullptr;
  // A start failure and a non-zero exit are both reported with the same text; the log tells them
  // apart.
  if (!run.started || run.exitCode != 0) {
    qCWarning(lcUpgrade) << "the upgrader" << (run.started ? "ended with" : "did not start")
                         << run.exitCode;
    return kStartFailure;
  }
  return nullptr;
}

}  // namespace korvain::app
