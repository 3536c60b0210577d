#include "app/core/FileUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <limits>

#include "app/core/Logging.h"
#include "platform/FolderWalk.h"
#include "platform/Process.h"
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
        if (error == EXDEV)
          qCWarning(lcFiles) << "Kept, on another file system:" << name;
        else if (item == top)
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
  return QString::fromStdString(platform::Settings::Get("SevenZipProgram", "/usr/bin/7zz"));
}

namespace {

// The largest 7-Zip listing read; a longer one is refused.
constexpr size_t kMaxListingBytes = 4 * 1024 * 1024;
// How often a running extraction's written bytes are counted.
constexpr int kSizeCheckMs = 200;
// How deep the count goes into the extracted folders.
constexpr int kMaxCountDepth = 128;
constexpr int64_t kNoBound = std::numeric_limits<int64_t>::max();

// A Unix mode as 7-Zip lists it ("-rw-r--r--") of anything but a file or a
// folder: a link, device, pipe or socket.
bool SpecialUnixMode(const QString& text) {
  for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    static const QString kinds = QStringLiteral("lcbps");
    if (part.size() == 10 && kinds.contains(part[0])) return true;
  }
  return false;
}

// 7-Zip never runs on alone: it ends with the caller, however the caller
// ends (a stop or the time-out end it with its process group).
platform::RunLimits RunLimitsOf(const UnpackLimits& limits) {
  platform::RunLimits run;
  run.timeoutMs = limits.timeoutMs;
  run.stop = limits.stop;
  run.endWithCaller = true;
  return run;
}

// Every item of the archive stays inside the destination and is a plain
// file or folder, as 7-Zip's technical listing ("l -slt") shows them for
// every archive kind: its "Path", a link target in "Symbolic Link", "Hard
// Link" or "Link" (tar, cpio, and others), a Unix mode in "Mode" (tar) or in
// "Attributes" (zip, 7z).  Only a whole listing counts: 7-Zip ended well,
// nothing was cut at the output bound, and the last item's block is ended
// by its empty line.  The items' sizes together stay within `maxBytes`,
// added without overflow: an item larger than what is left of the bound (a
// size too large for a number included) refuses the archive.
bool ArchiveItemsSafe(const platform::CheckedFile& program, const std::string& archive,
                      const UnpackLimits& limits) {
  const auto listing = platform::RunProgram(program, {"l", "-slt", archive}, true, kMaxListingBytes,
                                            RunLimitsOf(limits));
  if (!listing.started || listing.exitCode != 0 || listing.timedOut || listing.stopped) {
    qCWarning(lcFiles) << "archive listing failed:" << QString::fromStdString(archive);
    return false;
  }
  if (listing.outputCut) {
    qCWarning(lcFiles) << "archive listing too long, refused:" << QString::fromStdString(archive);
    return false;
  }
  QString text = QString::fromStdString(listing.output);
  text.remove(QLatin1Char('\r'));
  // The last line's end is no empty line of its own.
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  const QStringList lines = text.split(QLatin1Char('\n'));
  bool inItems = false;
  bool itemOpen = false;
  int64_t total = 0;
  for (const QString& line : lines) {
    if (line.startsWith(QStringLiteral("----------"))) {
      inItems = true;
      continue;
    }
    if (inItems && line.isEmpty()) itemOpen = false;
    const int equals = line.indexOf(QStringLiteral(" = "));
    if (!inItems || equals < 0) continue;
    itemOpen = true;
    const QString key = line.left(equals);
    const QString value = line.mid(equals + 3);
    if (key == QLatin1String("Path")) {
      if (!platform::ZipArchive::IsSafeItemName(value.toStdString())) return false;
    } else if (key == QLatin1String("Symbolic Link") || key == QLatin1String("Hard Link") ||
               key == QLatin1String("Link")) {
      if (!value.trimmed().isEmpty()) return false;
    } else if (key == QLatin1String("Mode") || key == QLatin1String("Attributes")) {
      if (SpecialUnixMode(value)) return false;
    } else if (key == QLatin1String("Size")) {
      const QString digits = value.trimmed();
      bool ok = false;
      const qlonglong size = digits.toLongLong(&ok);
      // All digits but no number: past any bound.
      const bool tooLarge =
          !ok && !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
          });
      if (limits.maxBytes >= 0 && (tooLarge || (ok && size > limits.maxBytes - total))) {
        qCWarning(lcFiles) << "archive larger than" << limits.maxBytes
                           << "bytes, refused:" << QString::fromStdString(archive);
        return false;
      }
      if (ok && size > 0) total = size > kNoBound - total ? kNoBound : total + size;
    }
  }
  if (!inItems || itemOpen) {
    qCWarning(lcFiles) << "archive listing not complete:" << QString::fromStdString(archive);
    return false;
  }
  return true;
}

// The bytes of the regular files below the folder open at `fd`, walked through descriptors
// (platform/FolderWalk.h): links are neither followed nor entered.  A
// subfolder that cannot be entered (too deep, or no longer a folder) could
// hold anything: the count is then kNoBound.
int64_t BytesBelow(int fd) {
  int64_t total = 0;
  platform::WalkFolder(
      fd, ".",
      [&total](const platform::FolderEntry& e) {
        if (e.kind == platform::FolderEntry::kFolderNotEntered) {
          total = kNoBound;
          return false;
        }
        if (e.kind == platform::FolderEntry::kItem && S_ISREG(e.st.st_mode) && e.st.st_size > 0)
          total = e.st.st_size > kNoBound - total ? kNoBound : total + e.st.st_size;
        return true;
      },
      kMaxCountDepth);
  return total;
}

}  // namespace

bool unzipWith7zaAt(const QString& archive, int destinationFd, const UnpackLimits& limits,
                    platform::GuardRefusal* refused) {
  // Started through the descriptor it was checked by.
  const platform::CheckedFile program =
      platform::Process::OpenTrustedProgram(sevenZipProgram().toStdString());
  if (!program.valid()) {
    qCWarning(lcFiles).noquote() << "7-Zip program refused:"
                                 << QString::fromStdString(program.refusal().Describe());
    if (refused) *refused = program.refusal();
    return false;
  }
  // 7-Zip runs in the destination, so the archive's path must not depend on
  // the folder it is read from.
  const std::string archivePath = QFileInfo(archive).absoluteFilePath().toStdString();
  if (!ArchiveItemsSafe(program, archivePath, limits)) return false;

  // The extraction is bounded: no file 7-Zip writes grows past the bytes
  // left of the cap (a write past it ends 7-Zip), and it is watched: a
  // stop, the time-out, or more bytes written in all than allowed (an
  // archive whose items are bigger than listed) end it.  It runs in the
  // destination's folder by descriptor and writes to "." there.
  bool overCap = false;
  QElapsedTimer sinceCount;
  sinceCount.start();
  platform::RunLimits run = RunLimitsOf(limits);
  run.workDirFd = destinationFd;
  if (limits.maxBytes >= 0)
    run.maxFileBytes = std::max<int64_t>(0, limits.maxBytes - BytesBelow(destinationFd));
  if (limits.maxBytes >= 0 || limits.stop)
    run.stop = [&] {
      if (limits.stop && limits.stop()) return true;
      if (limits.maxBytes < 0 || sinceCount.elapsed() < kSizeCheckMs) return false;
      sinceCount.restart();
      overCap = BytesBelow(destinationFd) > limits.maxBytes;
      return overCap;
    };
  const auto result = platform::RunProgram(program, {"x", archivePath, "-o.", "-y"}, false, 0, run);
  // A last count: 7-Zip may have ended between two counts.
  if (result.started && limits.maxBytes >= 0 && BytesBelow(destinationFd) > limits.maxBytes)
    overCap = true;
  if (overCap) {
    qCWarning(lcFiles) << "extraction wrote more than" << limits.maxBytes
                       << "bytes, ended:" << archive;
    return false;
  }
  if (!result.started || result.exitCode != 0 || result.timedOut || result.stopped) {
    qCWarning(lcFiles) << "extraction failed:" << archive << "exit" << result.exitCode
                       << (result.timedOut  ? "(timed out)"
                           : result.stopped ? "(stopped)"
                                            : "");
    return false;
  }
  return true;
}

bool unzipWith7za(const QString& archive, const QString& destination, bool deleteArchive,
                  const UnpackLimits& limits, platform::GuardRefusal* refused) {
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
