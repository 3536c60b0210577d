// The user's folders as a test program's pages see them: a configuration
// folder (XDG_CONFIG_HOME: the automatic start) and a desktop (the setting
// DesktopFolder: the log links) of the test run's own, removed at its end, so
// no test writes into the real user's.
#pragma once

#include <QByteArray>
#include <QTemporaryDir>

namespace korvain::test {

class UserFolders {
 public:
  UserFolders() {
    qputenv("XDG_CONFIG_HOME", (dir_.path() + QStringLiteral("/config")).toUtf8());
    qputenv("KORVAIN_SETTING_DESKTOPFOLDER", (dir_.path() + QStringLiteral("/Desktop")).toUtf8());
  }

 private:
  QTemporaryDir dir_;
};

}  // namespace korvain::test
