/*
 * Wraps platform folder-walk, own-folder and archive routines in Qt-facing helpers that return
 * booleans and log failures to the files category. removeFolder and removeOwnFolder share
 * ReportLeft for per-item warnings and Removed to turn the walk's result into an answer.
 * removeOwnFolder and createShortcut work through folder descriptors rather than full paths. The
 * remaining helpers parse key/value text and format sizes and dates.
 */
#include "app/core/FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <cerrno>

#include "app/core/Logging.h"
#include "platform/FolderWalk.h"
#include "platform/Settings.h"
#include "platform/UserFolder.h"

namespace korvain::app {

QString fileNameOf(const QString& path) { return QFileInfo(path).fileName(); }

bool dirExists(const QString& path) { return QDir(path).exists(); }

bool makeDir(const QString& path) { return QDir().mkpath(path); }

namespace {

// Each item a removal left, as a warning.
void ReportLeft(const std::string& top, const std::string& item, bool folder, int error) {
  const QString name = QString::fromStdString(item);
  if (error == EXDEV)
    qCWarning(lcFiles) << "Kept, on another file system:" << name;
  else if (item == top)
    qCWarning(lcFiles) << "Failed to remove folder:" << name;
  else if (folder)
    qCWarning(lcFiles) << "Failed to remove subfolder:" << name;
  else
    qCWarning(lcFiles) << "Failed to remove file:" << name << "-" << qt_error_string(error);
}

// A missing folder gives false with only a debug line; any result other than kRemoved is false.
bool Removed(platform::RemoveTreeResult result, const QString& path) {
  if (result == platform::RemoveTreeResult::kMissing) {
    qCDebug(lcFiles) << "Folder does not exist:" << path;
    return false;
  }
  return result == platform::RemoveTreeResult::kRemoved;
}

}  // namespace

bool removeFolder(const QString& path) {
  const std::string top = path.toStdString();
  return Removed(
      platform::RemoveFolderTree(top, [&top](const std::string& item, bool folder,
                                             int error) { ReportLeft(top, item, folder, error); }),
      path);
}

bool removeOwnFolder(const QString& path) {
  const std::string top = path.toStdString();
  // Splits at the last slash: "/a/b/c" opens "/a/b" and removes "c", and "/c" opens "/". A path
  // with no slash, or one ending in a slash, is refused without changing anything.
  const size_t slash = top.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == top.size()) return false;
  std::string why;
  const platform::CheckedFile parent =
      platform::OpenOwnFolder(slash == 0 ? "/" : top.substr(0, slash), false, 0700, &why);
  if (!parent.valid()) {
    // A missing parent means there is nothing to remove and stays silent; any other refusal is
    // warned with its reason.
    if (parent.refusal().reason != platform::GuardReason::kMissing)
      qCWarning(lcFiles).noquote() << "Not removed:" << QString::fromStdString(why);
    return false;
  }
  return Removed(
      platform::RemoveFolderTreeAt(parent.fd(), top.substr(slash + 1), top,
                                   [&top](const std::string& item, bool folder, int error) {
                                     ReportLeft(top, item, folder, error);
                                   }),
      path);
}

QString desktopFolder() {
  const std::string setting = platform::Settings::Get("DesktopFolder");
  return QString::fromStdString(setting.empty() ? platform::UserDesktopFolder() : setting);
}

bool createShortcut(const QString& linkName, const QString& subFolder, const QString& target) {
  const QString desktop = desktopFolder();
  if (desktop.isEmpty()) return false;
  // The subfolder is opened by name inside the desktop's descriptor, not by a full path, and both
  // are created when missing.
  const platform::CheckedFile folder =
      platform::OpenOwnFolderAt(platform::OpenOwnFolder(desktop.toStdString(), true, 0755),
                                subFolder.toStdString(), true, 0755);
  if (!folder.valid()) return false;
  const std::string link = (linkName + QStringLiteral(".lnk")).toStdString();
  // This check runs only after the folders are opened, so a refused name may still leave them
  // created.
  if (link.find('/') != std::string::npos) return false;
  struct stat st;
  // Only an existing symbolic link is unlinked. Anything else at the name stays, and symlinkat
  // then fails because the name is taken.
  if (::fstatat(folder.fd(), link.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    ::unlinkat(folder.fd(), link.c_str(), 0);
  return ::symlinkat(target.toStdString().c_str(), folder.fd(), link.c_str()) == 0;
}

bool removeDesktopFolder(const QString& name) {
  return removeOwnFolder(desktopFolder() + QLatin1Char('/') + name);
}

bool saveFileAtomically(const QByteArray& bytes, const QString& folder, const QString& fileName) {
  if (!makeDir(folder)) return false;
  QSaveFile file(folder + QLatin1Char('/') + fileName);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // A short write cancels the save, so the old content stays; QSaveFile replaces the file only on
  // commit.
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

QString sevenZipProgram() { return QString::fromStdString(platform::SevenZipProgram()); }

bool unzipWith7zaAt(const QString& archive, int destinationFd, const UnpackLimits& limits,
                    platform::GuardRefusal* refused) {
  std::string why;
  const bool ok =
      platform::ExtractArchiveAt(archive.toStdString(), destinationFd, limits, &why, refused);
  if (!ok) qCWarning(lcFiles).noquote() << QString::fromStdString(why);
  return ok;
}

bool unzipWith7za(const QString& archive, const QString& destination, bool deleteArchive,
                  const UnpackLimits& limits, platform::GuardRefusal* refused) {
  // The makeDir result is not checked here; OpenFolderNoFollow then fails for a folder that is
  // still missing or is a link.
  if (!dirExists(destination)) makeDir(destination);
  const int fd = platform::OpenFolderNoFollow(destination.toStdString());
  if (fd < 0) {
    qCWarning(lcFiles) << "extraction folder missing or a link:" << destination;
    return false;
  }
  const bool ok = unzipWith7zaAt(archive, fd, limits, refused);
  ::close(fd);
  if (ok && deleteArchive) QFile::remove(archive);
  return ok;
}

QMap<QString, QVariant> parseKeyValueMap(const QString& text, const QString& separator) {
  QMap<QString, QVariant> map;
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList parts = line.split(separator, Qt::KeepEmptyParts);
    // A value that holds the separator splits into more than two parts, so the line is dropped:
    // "a=b=c" with "=" is skipped.
    if (parts.size() != 2) continue;
    QString value = parts[1].trimmed();
    value.remove(QLatin1Char('\r'));
    map.insert(parts[0].trimmed(), value);
  }
  return map;
}

QString formatByteSize(int64_t size) {
  if (size == 0) return QStringLiteral("0 B");
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  // floor(log1024(n)) by integer steps: exact at the powers of 1024
  int index = 0;
  // For 1536, step 1024 fits but 1048576 does not, so index is 1 and the value is 1.5, giving
  // "1.50 KB". The index stops at 5, so larger sizes stay in PB.
  for (int64_t step = 1024; index < 5 && size >= step; step *= 1024) ++index;
  double value = static_cast<double>(size);
  for (int i = 0; i < index; ++i) value /= 1024.0;
  // Two decimals below 10 in units above bytes, one below 100, none otherwise: 5 gives "5.0 B" and
  // 102400 gives "100 KB".
  const int decimals = (value < 10 && index > 0) ? 2 : (value < 100 ? 1 : 0);
  return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(kUnits[index]);
}

QString formatDateTimeText(const QString& isoText) {
  const QDateTime time = QDateTime::fromString(isoText, Qt::ISODate);
  if (!time.isValid()) return QString();
  const QDateTime local = time.toLocalTime();
  // Only the year is compared with today's: a time from the current year leaves the year out of
  // the text.
  if (local.date().year() == QDate::currentDate().year())
    return local.toString(QStringLiteral("MM/dd HH:mm"));
  return local.toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

}  // namespace korvain::app
