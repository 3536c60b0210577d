// The main window's form as the program dresses it: the frameless 902 x 652
// window, the exclusive group of navigation buttons, and the language
// (theme, catalogue, retranslated texts, per-language adjustments).  The main
// window and the gallery both use it, so the gallery shows what the program
// shows.
#pragma once

#include <QButtonGroup>
#include <memory>

#include "app/ui/Catalogues.h"

class QWidget;
class Ui_KorvainClass;

namespace KorvainUi {

class FormShell {
 public:
  // Builds `form` on `window` (setupUi) and sets up the frame and the
  // navigation group (owned by the shell).
  FormShell(QWidget& window, Ui_KorvainClass& form);
  ~FormShell();
  FormShell(const FormShell&) = delete;
  FormShell& operator=(const FormShell&) = delete;

  // The push buttons of the navigation column (direct children of frame_2),
  // checkable, one checked at a time.
  QButtonGroup& navigation() { return navigation_; }

  // Installs the language's theme and catalogues (the program's and Qt's
  // own, Catalogues.h) in the application, retranslates the form and
  // applies the per-language adjustments.
  void applyLanguage(bool chinese);
  bool chinese() const { return chinese_; }

  static constexpr int kWidth = 902;
  static constexpr int kHeight = 652;

 private:
  QWidget& window_;
  Ui_KorvainClass& form_;
  QButtonGroup navigation_;
  std::unique_ptr<Catalogues> catalogues_;
  bool chinese_ = true;
};

}  // namespace KorvainUi
