/*
 * Writes, reads and removes the session autostart entry through a handle to the autostart folder,
 * so no call resolves the entry's name along another path. Folder opens the configuration base and
 * then "autostart" inside it, making both when `make` is set, as only write does. write builds the
 * whole entry and replaces the file in one atomic write. exec reads it back with a size cap, and
 * remove unlinks it relative to the same handle.
 */
#include "app/services/AutoStartEntry.h"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QList>
#include <cerrno>

#include "platform/FileUtil.h"
#include "platform/UserFolder.h"

namespace korvain::app {

namespace {

// An entry over 65536 bytes is not read, and exec() then returns empty.
constexpr size_t kMaxEntryBytes = 64 * 1024;
// The entry is read by the user's session, and no secret.
constexpr mode_t kEntryMode = 0644;

constexpr const char* kFolder = "autostart";
constexpr const char* kFile = "Korvain.desktop";

// The autostart folder held open (made, with the configuration base, when
// `make`): the user's own, never through another user's link.
platform::CheckedFile Folder(bool make) {
  const std::string config = platform::UserBaseFolder(platform::UserBase::kConfig);
  if (config.empty()) return platform::CheckedFile();
  // The base is opened first and "autostart" is opened relative to that handle, each mode 0700
  // when made.
  return platform::OpenOwnFolderAt(platform::OpenOwnFolder(config, make, 0700), kFolder, make,
                                   0700);
}

// A value as a Desktop Entry string writes it: backslashes doubled, line
// ends and tabs as escapes.
QString EscapeString(const QString& value) {
  // This escaping is applied after quoteArgument: a path "a\b" becomes "\"a\\b\"", which is then
  // written as "\"a\\\\b\"".
  QString out;
  for (const QChar c : value) {
    if (c == QLatin1Char('\\'))
      out += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\n'))
      out += QStringLiteral("\\n");
    else if (c == QLatin1Char('\r'))
      out += QStringLiteral("\\r");
    else if (c == QLatin1Char('\t'))
      out += QStringLiteral("\\t");
    else
      out += c;
  }
  return out;
}

}  // namespace

QString AutoStartEntry::path() {
  const std::string config = platform::UserBaseFolder(platform::UserBase::kConfig);
  return config.empty() ? QString() : QString::fromStdString(config + "/" + kFolder + "/" + kFile);
}

QString AutoStartEntry::quoteArgument(const QString& argument) {
  // Inside double quotes '"', '`', '$' and '\' take a backslash; a literal
  // '%' is written twice (field codes).
  QString quoted = QStringLiteral("\"");
  for (const QChar c : argument) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
        c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    quoted += c;
    // The '%' is doubled after it is copied: "50%" gives "\"50%%\"".
    if (c == QLatin1Char('%')) quoted += QLatin1Char('%');
  }
  return quoted + QLatin1Char('"');
}

QString AutoStartEntry::execLine(const QString& program) {
  return quoteArgument(program) + QStringLiteral(" -z");
}

bool AutoStartEntry::write(const QString& program) {
  const QString text = QStringLiteral(
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Korvain\n"
                           "Exec=") +
                       EscapeString(execLine(program)) +
                       QStringLiteral(
                           "\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n");
  const platform::CheckedFile folder = Folder(true);
  return folder.valid() &&
         platform::WriteFileAtomicAt(folder.fd(), kFile, text.toStdString(), kEntryMode);
}

QString AutoStartEntry::exec() {
  const platform::CheckedFile folder = Folder(false);
  if (!folder.valid()) return QString();
  std::string text;
  if (!platform::ReadFileWholeAt(folder.fd(), kFile, kMaxEntryBytes, O_NOFOLLOW, text))
    return QString();
  const QByteArray bytes = QByteArray::fromStdString(text);
  // The first "Exec=" line is returned as written in the file, with its escapes left in.
  for (const QByteArray& line : bytes.split('\n'))
    if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5)).trimmed();
  return QString();
}

bool AutoStartEntry::remove() {
  const platform::CheckedFile folder = Folder(false);
  // A missing folder means no entry, so it counts as removed.
  if (!folder.valid()) return folder.refusal().reason == platform::GuardReason::kMissing;
  // An entry that is already gone also counts as success.
  return ::unlinkat(folder.fd(), kFile, 0) == 0 || errno == ENOENT;
}

}  // namespace korvain::app
