// GoogleTest main with the one QApplication the window tests need (offscreen).
#include <gtest/gtest.h>

#include <QApplication>

#include "UserFolders.h"
#include "app/ui/UiResources.h"

#ifdef __SANITIZE_ADDRESS__
// Qt keeps some of its allocations to the end of the process: the sanitized
// build looks for misuse of memory, not for leaks (also when the test list is
// read at build time).
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";
}
#endif

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const korvain::test::UserFolders userFolders;
  KorvainUi::initialize();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
