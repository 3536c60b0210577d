// GoogleTest main with the one QApplication the widget tests need (offscreen).
#include <gtest/gtest.h>

#include <QApplication>

#include "app/ui/UiResources.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  KorvainUi::initialize();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
