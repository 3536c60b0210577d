#include "app/services/LanguageSwitch.h"

#include <QObject>

#include "app/ui/SysTrayIconWidget.h"
#include "app/ui/form/FormShell.h"
#include "ui_KorvainClass.h"

namespace korvain::app {

const char* const appVersionText = "1.1.28.2";
std::atomic<bool> isEnglishLanguage{false};

LanguageSwitch::LanguageSwitch(KorvainUi::FormShell& shell, Ui_KorvainClass& ui,
                               SysTrayIconWidget* tray)
    : shell_(shell), ui_(ui), tray_(tray) {}

void LanguageSwitch::apply(bool chinese) {
  chinese_ = chinese;
  if (tray_) tray_->setLanguage(chinese);
  shell_.applyLanguage(chinese);
  isEnglishLanguage = !chinese;
  const QString version = QObject::tr("Version:");
  ui_.label_Versions->setText(chinese ? version + QLatin1String(appVersionText)
                                      : version + QLatin1Char(' ') + QLatin1String(appVersionText));
}

}  // namespace korvain::app
