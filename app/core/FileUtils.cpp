#include "app/core/FileUtils.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include "app/core/Logging.h"
#include "platform/FolderWalk.h"
#include "platform/ProgramRun.h"
#include "platform/RootPath.h"
#include "platform/Settings.h"
#include "platform/ZipArchive.h"

namespace korvain::app {

QString fileNameOf(const QString& path) { return QFileInfo(path).fileName(); }

bool dirExists(const QString& path) { return QDir(path).exists(); }

bool makeDir(const QString& path) { return QDir().mkpath(path); }

bool removeFolder(const QString& path) {
  const std::string top = path.toStdString();
  const auto result =
      platform::RemoveFolderTree(top, [&top](const std::string& item, bool folder, int error) {
        const QString name = QString::fromStdString(item);
        if (item == top)
          qCWarning(lcFiles) << "Failed to remove folder:" << name;
        else if (folder)
          qCWarning(lcFiles) << "Failed to remove subfolder:" << name;
        else
          qCWarning(lcFiles) << "Failed to remove file:" << name << "-" << qt_error_string(error);
      });
  if (result == platform::RemoveTreeResult::kMissing) {
    qCDebug(lcFiles) << "Folder does not exist:" << path;
    return false;
  }
  return result == platform::RemoveTreeResult::kRemoved;
}

QString desktopFolder() {
  const std::string setting = platform::Settings::Get("DesktopFolder");
  if (!setting.empty()) return QString::fromStdString(setting);
  return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

bool createShortcut(const QString& linkName, const QString& subFolder, const QString& target) {
  QString folder = desktopFolder();
  if (folder.isEmpty()) return false;
  if (!subFolder.isEmpty()) folder += QLatin1Char('/') + subFolder;
  if (!makeDir(folder)) return false;
  const QString link = folder + QLatin1Char('/') + linkName + QStringLiteral(".lnk");
  if (QFileInfo(link).isSymLink()) QFile::remove(link);
  return QFile::link(target, link);
}

bool removeDesktopFolder(const QString& name) {
  return removeFolder(desktopFolder() + QLatin1Char('/') + name);
}

bool saveFileAtomically(const QByteArray& bytes, const QString& folder, const QString& fileName) {
  if (!makeDir(folder)) return false;
  QSaveFile file(folder + QLatin1Char('/') + fileName);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

QString sevenZipProgram() {
  const std::string beside = platform::ExecutableDir() + "/7za";
  if (QFileInfo(QString::fromStdString(beside)).isExecutable())
    return QString::fromStdString(beside);
  return QString::fromStdString(platform::Settings::Get("SevenZipProgram", "/usr/bin/7za"));
}

namespace {

// A Unix mode as 7-Zip lists it ("-rw-r--r--") of anything but a file or a
// folder: a link, device, pipe or socket.
bool SpecialUnixMode(const QString& text) {
  for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    static const QString kinds = QStringLiteral("lcbps");
    if (part.size() == 10 && kinds.contains(part[0])) return true;
  }
  return false;
}

// Every item of the archive stays inside the destination and is a plain
// file or folder, as 7-Zip's technical listing ("l -slt") shows them for
// every archive kind: its "Path", a link target in "Symbolic Link", "Hard
// Link" or "Link" (tar, cpio, and others), a Unix mode in "Mode" (tar) or in
// "Attributes" (zip, 7z).
bool ArchiveItemsSafe(const std::string& program, const std::string& archive) {
  const auto listing = platform::RunProgram(program, {"l", "-slt", archive}, true);
  if (!listing.started || listing.exitCode != 0) return false;
  const QStringList lines = QString::fromStdString(listing.output).split(QLatin1Char('\n'));
  bool inItems = false;
  for (QString line : lines) {
    line.remove(QLatin1Char('\r'));
    if (line.startsWith(QStringLiteral("----------"))) {
      inItems = true;
      continue;
    }
    const int equals = line.indexOf(QStringLiteral(" = "));
    if (!inItems || equals < 0) continue;
    const QString key = line.left(equals);
    const QString value = line.mid(equals + 3);
    if (key == QLatin1String("Path")) {
      if (!platform::ZipArchive::IsSafeItemName(value.toStdString())) return false;
    } else if (key == QLatin1String("Symbolic Link") || key == QLatin1String("Hard Link") ||
               key == QLatin1String("Link")) {
      if (!value.trimmed().isEmpty()) return false;
    } else if (key == QLatin1String("Mode") || key == QLatin1String("Attributes")) {
      if (SpecialUnixMode(value)) return false;
    }
  }
  return inItems;
}

}  // namespace

bool unzipWith7za(const QString& archive, const QString& destination, bool deleteArchive) {
  if (!dirExists(destination)) makeDir(destination);
  const std::string program = sevenZipProgram().toStdString();
  const std::string archivePath = archive.toStdString();
  if (!ArchiveItemsSafe(program, archivePath)) return false;
  const auto run = platform::RunProgram(
      program, {"x", archivePath, "-o" + destination.toStdString(), "-y"}, false);
  if (!run.started || run.exitCode != 0) return false;
  if (deleteArchive) QFile::remove(archive);
  return true;
}

QMap<QString, QVariant> parseKeyValueMap(const QString& text, const QString& separator) {
  QMap<QString, QVariant> map;
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList parts = line.split(separator, Qt::KeepEmptyParts);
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
  for (int64_t step = 1024; index < 5 && size >= step; step *= 1024) ++index;
  double value = static_cast<double>(size);
  for (int i = 0; i < index; ++i) value /= 1024.0;
  const int decimals = (value < 10 && index > 0) ? 2 : (value < 100 ? 1 : 0);
  return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(kUnits[index]);
}

QString formatDateTimeText(const QString& isoText) {
  const QDateTime time = QDateTime::fromString(isoText, Qt::ISODate);
  if (!time.isValid()) return QString();
  const QDateTime local = time.toLocalTime();
  if (local.date().year() == QDate::currentDate().year())
    return local.toString(QStringLiteral("MM/dd HH:mm"));
  return local.toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

}  // namespace korvain::app
