#include "app/services/LanguageSwitch.h"

#include <QFile>
#include <QObject>

#include "app/core/Logging.h"
#include "app/ui/SysTrayIconWidget.h"
#include "app/ui/form/FormShell.h"
#include "platform/UserFolder.h"
#include "ui_KorvainClass.h"

namespace korvain::app {

const char* const appVersionText = "1.1.28.2";
std::atomic<bool> isEnglishLanguage{false};

namespace {

void Run(const std::function<void()>& step) {
  if (step) step();
}

// The record in `folder`; none without a folder.
std::string RecordPath(const std::string& folder) {
  return folder.empty() ? std::string() : folder + "/" + LanguageSwitch::kRecordFile;
}

}  // namespace

LanguageSwitch::LanguageSwitch(KorvainUi::FormShell& shell, Ui_KorvainClass& ui,
                               SysTrayIconWidget* tray, Steps steps, std::string recordDir)
    : shell_(shell),
      ui_(ui),
      tray_(tray),
      steps_(std::move(steps)),
      recordPath_(RecordPath(recordDir.empty() ? platform::UserDataDir() : recordDir)) {}

int LanguageSwitch::loadLanguageSetting() const {
  if (recordPath_.empty()) return -2;
  QFile file(QString::fromStdString(recordPath_));
  if (!file.open(QIODevice::ReadOnly)) return -2;
  char c = 0;
  if (!file.getChar(&c)) return -1;
  return c == '0' ? 0 : c == '1' ? 1 : -1;
}

void LanguageSwitch::saveLanguageSetting() const {
  if (recordPath_.empty()) return;
  QFile file(QString::fromStdString(recordPath_));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::ExistingOnly)) return;
  file.write(isEnglishLanguage ? "1" : "0");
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
