// Applying the interface language when the window is made: catalogue, style
// sheet, the form's texts and the pictures and places that depend on the
// language.  The settings page switches the language by storing it and
// restarting the program (exit code 100).
#include <QApplication>
#include <QTranslator>

#include "SysTrayIconWidget.h"
#include "UiResources.h"
#include "app/core/Korvain.h"
#include "form/FormLanguage.h"

const char* const appVersionText = "1.1.28.2";
bool isEnglishLanguage = false;

namespace {
// The catalogue installed in the application; replaced at each switch.
std::unique_ptr<QTranslator>& Translator() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}
}  // namespace

void Korvain::applyLanguage(bool chinese) {
  chinese_ = chinese;
  if (trayIcon) trayIcon->setLanguage(chinese);
  const QString theme = KorvainUi::loadTheme(chinese);
  if (!theme.isEmpty()) qApp->setStyleSheet(theme);
  isEnglishLanguage = !chinese;

  auto& translator = Translator();
  if (translator) {
    qApp->removeTranslator(translator.get());
    translator.reset();
  }
  translator = std::make_unique<QTranslator>();
  if (translator->load(KorvainUi::cataloguePath(chinese)))
    qApp->installTranslator(translator.get());

  ui.retranslateUi(this);
  KorvainUi::adjustFormToLanguage(ui, chinese);
  const QString version = QObject::tr("Version:");
  ui.label_Versions->setText(chinese ? version + QLatin1String(appVersionText)
                                     : version + QLatin1Char(' ') + QLatin1String(appVersionText));
  // The internet label follows the monitor's next refresh: its check is a
  // network call and stays off the GUI thread.
  applyInternetRule(snapshot().internetConnected);
}

void Korvain::ClickButton_SwitchChinese() { applyLanguage(true); }

void Korvain::ClickButton_SwitchEnglish() { applyLanguage(false); }
