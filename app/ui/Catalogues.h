// The catalogues of one interface language, installed in the application
// while the object lives: the program's own (":/Translation_zh.qm" or
// ":/Translation_en.qm", UiResources.h) and Qt's own ("qtbase_zh_CN" or
// "qtbase_en" in Qt's translations folder, QLibraryInfo::TranslationsPath;
// Debian's package qttranslations5-l10n), which holds the texts of what Qt
// draws itself: the file dialog, a line edit's context menu, the buttons of
// a message box.  The program's own is searched first.  A catalogue that
// does not load is left out, and its texts show as written.
#pragma once

#include <QString>
#include <QTranslator>

namespace KorvainUi {

class Catalogues {
 public:
  explicit Catalogues(bool chinese);
  ~Catalogues();
  Catalogues(const Catalogues&) = delete;
  Catalogues& operator=(const Catalogues&) = delete;

  // The file name of Qt's catalogue of a language, without ".qm".
  static QString qtCatalogueName(bool chinese);

  bool ownLoaded() const { return ownInstalled_; }
  bool qtLoaded() const { return qtInstalled_; }

 private:
  QTranslator qt_;
  QTranslator own_;
  bool qtInstalled_ = false;
  bool ownInstalled_ = false;
};

}  // namespace KorvainUi
