// The GoogleTest main of the tests that need Qt, made before GoogleTest reads
// its flags: one QApplication, offscreen unless QT_QPA_PLATFORM names another
// platform, with the interface's resources registered; built with
// KORVAIN_QT_TEST_CORE, a QCoreApplication for event loops and threads (no
// platform plugin, whose allocations Qt keeps to the end of the process).
#include <gtest/gtest.h>

#ifdef KORVAIN_QT_TEST_CORE
#include <QCoreApplication>
#else
#include <QApplication>

#include "app/ui/UiResources.h"
#include "support/UserFolders.h"

#ifdef __SANITIZE_ADDRESS__
// Qt keeps some of its allocations to the end of the process: by default the
// sanitized build looks for misuse of memory here, not for leaks (also when
// the test list is read at build time).  ASAN_OPTIONS can ask for leaks, with
// LSAN_OPTIONS=suppressions=tests/sanitizers/lsan.supp for Qt's own (as the
// asan preset does).  A small quarantine of freed blocks, which counts in
// resident memory, keeps the tests' bounds on a client's memory about the
// client (as support/SmallQuarantine.cpp does for the other tests).
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0:quarantine_size_mb=1";
}
#endif
#endif

int main(int argc, char** argv) {
#ifdef KORVAIN_QT_TEST_CORE
  QCoreApplication app(argc, argv);
#else
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The pages' user folders (autostart, desktop links) are the run's own.
  const korvain::test::UserFolders userFolders;
  KorvainUi::initialize();
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
