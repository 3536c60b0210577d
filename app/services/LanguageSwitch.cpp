#include "app/services/LanguageSwitch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QObject>
#include <cerrno>

#include "app/core/Logging.h"
#include "app/ui/SysTrayIconWidget.h"
#include "app/ui/form/FormShell.h"
#include "platform/FileUtil.h"
#include "platform/UserFolder.h"
#include "ui_KorvainClass.h"

namespace korvain::app {

const char* const appVersionText = "1.1.28.2";
std::atomic<bool> isEnglishLanguage{false};

namespace {

// The record is one character ("0" or "1"); what a hand may add to it fits.
constexpr size_t kMaxRecordBytes = 256;

void Run(const std::function<void()>& step) {
  if (step) step();
}

// The record's folder held open: the one given, else the user's
// configuration folder; neither is made here.
platform::CheckedFile RecordFolder(const std::string& given) {
  return given.empty() ? platform::OpenUserFolder(platform::UserFolderKind::kConfig, false)
                       : platform::OpenOwnFolder(given, false, 0700);
}

}  // namespace

LanguageSwitch::LanguageSwitch(KorvainUi::FormShell& shell, Ui_KorvainClass& ui,
                               SysTrayIconWidget* tray, Steps steps, std::string recordDir)
    : shell_(shell),
      ui_(ui),
      tray_(tray),
      steps_(std::move(steps)),
      recordDir_(std::move(recordDir)) {}

int LanguageSwitch::loadLanguageSetting() const {
  const platform::CheckedFile folder = RecordFolder(recordDir_);
  if (!folder.valid()) return -2;
  std::string record;
  if (!platform::ReadFileWholeAt(folder.fd(), kRecordFile, kMaxRecordBytes, O_NOFOLLOW, record))
    // Something at its name that is no record (no regular file, or far
    // larger than one), else no file to read.
    return errno == EINVAL || errno == EFBIG ? -1 : -2;
  if (record.empty()) return -1;
  return record[0] == '0' ? 0 : record[0] == '1' ? 1 : -1;
}

void LanguageSwitch::saveLanguageSetting() const {
  const platform::CheckedFile folder = RecordFolder(recordDir_);
  if (!folder.valid()) return;
  // Only an existing record of the user's own, never through a link.
  const int fd = platform::OpenOwnFileAt(folder.fd(), kRecordFile, O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return;
  (void)platform::WriteAll(fd, isEnglishLanguage ? "1" : "0", 1);
  ::close(fd);
}

void LanguageSwitch::apply(bool chinese) {
  chinese_ = chinese;
  if (tray_) tray_->setLanguage(chinese);
  isEnglishLanguage = !chinese;

  const int recorded = loadLanguageSetting();
  if (recorded != -2 && recorded != (chinese ? 0 : 1)) {
    qCInfo(lcSettings) << "language differs from the recorded one:"
                       << (chinese ? "Chinese" : "English");
    if (chinese) saveLanguageSetting();
    Run(steps_.initAdvertising);
    Run(steps_.signOut);
    Run(steps_.startAppVersionCheck);
    Run(steps_.checkInternet);
  }

  shell_.applyLanguage(chinese);
  Run(steps_.dropLoginToken);
  const QString version = QObject::tr("Version:");
  ui_.label_Versions->setText(chinese ? version + QLatin1String(appVersionText)
                                      : version + QLatin1Char(' ') + QLatin1String(appVersionText));
  Run(steps_.showInternetState);
  Run(steps_.refreshBrandIcons);
  Run(steps_.retranslateAccessPoints);
  Run(steps_.checkClientConnection);
}

}  // namespace korvain::app
