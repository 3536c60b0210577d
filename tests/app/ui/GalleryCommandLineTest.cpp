// The gallery's command line: --help and -h print the usage and draw
// nothing, a command line it does not take is refused with 2, and neither
// writes a file where it runs or in the home.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "TestProcess.h"

namespace {

TEST(GalleryCommandLine, HelpAndRefusalsEndAtOnceAndWriteNothing) {
  const struct {
    QStringList args;
    int exitCode;
    const char* says;  // on standard output (0) or error (2)
  } cases[] = {
      {{"--help"}, 0, "Usage: korvain-gallery [OUTPUT-FOLDER]"},
      {{"-h"}, 0, "Usage: korvain-gallery [OUTPUT-FOLDER]"},
      {{"out", "--help"}, 0, "Usage: korvain-gallery"},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"--en"}, 2, "--en goes with --show"},
      {{"one", "two"}, 2, "a second folder two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("home")));
    QProcess gallery;
    gallery.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    gallery.setProcessEnvironment(env);
    gallery.start(QString::fromStdString(korvain::test::BinPath("korvain-gallery")), c.args);
    ASSERT_TRUE(gallery.waitForFinished(60000)) << "did not end";
    EXPECT_EQ(gallery.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(gallery.exitCode(), c.exitCode);
    const QString said = QString::fromLocal8Bit(c.exitCode == 0 ? gallery.readAllStandardOutput()
                                                                : gallery.readAllStandardError());
    EXPECT_TRUE(said.contains(QLatin1String(c.says))) << said.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("home")});
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("home")))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
  }
}

}  // namespace
