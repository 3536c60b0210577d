// The interface language of this process: the catalogue, the theme and the
// form's texts, the tray menu and the version label, and what follows the
// language elsewhere in the window (the internet label, the access-point
// rows, the diagnosis host's brand tiles, the WiFi module's client state).
// The window applies the stored language once at start; the settings page
// changes it by storing the new one and restarting the program (exit code
// 100), and only when it was stored: a language that cannot be kept is told
// and restarts nothing.
//
// "SaveLanguageSetting.ini" records the language last applied ("0" Chinese,
// "1" English).  It lies in the user's configuration folder
// (platform/UserFolder.h), beside the user's own language: the program's
// folder is every user's.  The program never makes the file, and rewrites
// it only as a regular file of the user's own in that folder held open
// (never through a link at its name); when
// it exists and records the other language, the advertising pictures and the
// release of the new language are fetched again, the sign-in is dropped and
// the internet is checked again.
#pragma once

#include <atomic>
#include <functional>
#include <string>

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
  // What applying a language sets going outside the form; the window wires
  // them to its pages.  Any of them may be empty.
  struct Steps {
    // With a recorded language that differs:
    std::function<void()> initAdvertising;       // the pictures of the new language
    std::function<void()> signOut;               // the account follows the language
    std::function<void()> startAppVersionCheck;  // the release of the new language
    std::function<void()> checkInternet;         // the start-up internet check again
    // Every time:
    std::function<void()> dropLoginToken;
    std::function<void()> showInternetState;        // the internet label in the new texts
    std::function<void()> refreshBrandIcons;        // the diagnosis host's brand tiles
    std::function<void()> retranslateAccessPoints;  // the WiFi page's rows
    std::function<void()> checkClientConnection;    // asks the WiFi module (on the runner)
  };

  static constexpr const char* kRecordFile = "SaveLanguageSetting.ini";

  // `recordDir`: the folder of the record file; empty: the user's
  // configuration folder.
  LanguageSwitch(KorvainUi::FormShell& shell, Ui_KorvainClass& ui, SysTrayIconWidget* tray,
                 Steps steps = Steps(), std::string recordDir = std::string());

  void apply(bool chinese);
  bool chinese() const { return chinese_.load(); }

  // The record: 0 Chinese, 1 English, -1 anything else, -2 no file.
  int loadLanguageSetting() const;
  // Writes the language in force into the record, only when the file exists.
  void saveLanguageSetting() const;

 private:
  KorvainUi::FormShell& shell_;
  Ui_KorvainClass& ui_;
  SysTrayIconWidget* tray_;
  Steps steps_;
  std::string recordDir_;            // empty: the user's configuration folder
  std::atomic<bool> chinese_{true};  // read by workers too
};

}  // namespace korvain::app
