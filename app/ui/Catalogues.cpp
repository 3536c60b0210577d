/*
 * Installs Qt's translator and then the program's for as long as the object lives. It records
 * which ones were installed, so the destructor removes only those; a catalogue that fails to load
 * is never installed.
 */
#include "app/ui/Catalogues.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include "app/ui/UiResources.h"

namespace KorvainUi {

Catalogues::Catalogues(bool chinese) {
  // Installed last is searched first: Qt's own goes in before the program's.
  qtInstalled_ =
      qt_.load(qtCatalogueName(chinese), QLibraryInfo::location(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(&qt_);
  ownInstalled_ = own_.load(cataloguePath(chinese)) && QCoreApplication::installTranslator(&own_);
}

Catalogues::~Catalogues() {
  if (ownInstalled_) QCoreApplication::removeTranslator(&own_);
  // Removed in the reverse order of installing.
  if (qtInstalled_) QCoreApplication::removeTranslator(&qt_);
}

QString Catalogues::qtCatalogueName(bool chinese) {
  return chinese ? QStringLiteral("qtbase_zh_CN") : QStringLiteral("qtbase_en");
}

}  // namespace KorvainUi
