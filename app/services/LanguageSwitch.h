// The interface language of this process: the catalogue, the theme and the
// form's texts, the tray menu and the version label.  The window applies the
// stored language once at start; the settings page changes it by storing the
// new one and restarting the program (exit code 100).
#pragma once

#include <atomic>

class SysTrayIconWidget;
class Ui_KorvainClass;

namespace KorvainUi {
class FormShell;
}

namespace korvain::app {

// The built-in version of the PC program.
extern const char* const appVersionText;
// True while the English texts apply (read by workers too).
extern std::atomic<bool> isEnglishLanguage;

class LanguageSwitch {
 public:
  LanguageSwitch(KorvainUi::FormShell& shell, Ui_KorvainClass& ui, SysTrayIconWidget* tray);

  void apply(bool chinese);
  bool chinese() const { return chinese_; }

 private:
  KorvainUi::FormShell& shell_;
  Ui_KorvainClass& ui_;
  SysTrayIconWidget* tray_;
  bool chinese_ = true;
};

}  // namespace korvain::app
