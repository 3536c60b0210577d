// GoogleTest main with the QApplication the page tests need (offscreen) and
// the English catalogue.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTranslator>

#include "UserFolders.h"
#include "app/ui/UiResources.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const korvain::test::UserFolders userFolders;
  KorvainUi::initialize();
  // The English texts, as the pages show them with the language "en".
  QTranslator english;
  if (english.load(KorvainUi::cataloguePath(false))) app.installTranslator(&english);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
