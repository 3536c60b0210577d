#include "app/services/DriverPackageFiles.h"

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QFile>
#include <filesystem>
#include <string>

#include "app/core/Constants.h"
#include "app/core/FileUtils.h"
#include "app/core/Logging.h"
#include "platform/RootPath.h"

namespace korvain::app {

namespace {

constexpr int kMaxFileNameChars = 200;
constexpr int kMaxVersionChars = 64;

// `path` (below the root) when every folder on the way from the root to it
// is a real folder or does not exist yet; empty otherwise.
QString NoLinkBelowRoot(const std::string& path) {
  const std::string root = platform::RootDir();
  if (path.compare(0, root.size() + 1, root + "/") != 0) return QString();
  size_t at = root.size();
  while (at < path.size()) {
    const size_t next = path.find('/', at + 1);
    const std::string part = path.substr(0, next);
    struct stat st {};
    if (::lstat(part.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return QString();
    if (next == std::string::npos) break;
    at = next;
  }
  return QString::fromStdString(path);
}

bool HasControlCharacter(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
      return true;
  return false;
}

}  // namespace

QString packageFolder(const QString& packageName) { return DataFolder + packageName; }

QString confinedDataFolder() {
  return NoLinkBelowRoot(platform::MapWindowsPath(DataFolder.toStdString()));
}

QString makeDataFolder() {
  const QString data = confinedDataFolder();
  if (data.isEmpty()) return QString();
  // Made writable by the owner only whatever the umask, parents included.
  if (!dirExists(data) && !platform::MakeDirs(data.toStdString(), 0755)) return QString();
  return data;
}

QString confinedPackageFolder(const QString& packageName) {
  if (!isSafeFileName(packageName)) return QString();
  const QString data = confinedDataFolder();
  if (data.isEmpty()) return QString();
  return NoLinkBelowRoot((data + QLatin1Char('/') + packageName).toStdString());
}

bool isSafeFileName(const QString& name) {
  return !name.isEmpty() && name.size() <= kMaxFileNameChars &&
         !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/')) &&
         !name.contains(QLatin1Char('\\')) && !HasControlCharacter(name);
}

bool isSafeVersionText(const QString& text) {
  if (text.isEmpty() || text.size() > kMaxVersionChars || text.startsWith(QLatin1Char('.')))
    return false;
  for (const QChar c : text) {
    const ushort u = c.unicode();
    const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                    u == '.' || u == '-' || u == '_' || u == '+';
    if (!ok) return false;
  }
  return true;
}

bool checkDownloadedPackage(const QByteArray& data, const QJsonObject& latest) {
  const qint64 size = static_cast<qint64>(latest.value(QStringLiteral("size")).toDouble(-1));
  if (size <= 0 || data.size() != size) return false;
  const QJsonValue hash = latest.value(QStringLiteral("sha256"));
  if (hash.isUndefined() || hash.isNull()) return true;
  const QByteArray expected = hash.toString().toLower().toLatin1();
  return expected == QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

void restrictWritePermissions(const QString& folder) {
  namespace fs = std::filesystem;
  const fs::perms groupOthersWrite = fs::perms::group_write | fs::perms::others_write;
  std::error_code ec;
  const fs::path top(folder.toStdString());
  if (!fs::is_directory(fs::symlink_status(top, ec))) return;
  fs::permissions(top, groupOthersWrite, fs::perm_options::remove, ec);
  // Folder links are not walked into; every entry is looked at, not followed.
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec || fs::is_symlink(st)) continue;
    if ((st.permissions() & groupOthersWrite) != fs::perms::none)
      fs::permissions(it->path(), groupOthersWrite, fs::perm_options::remove, ec);
    ec.clear();
  }
}

bool unpackPackage(const QString& archive, const QString& packageName, bool deleteArchive) {
  const QString folder = confinedPackageFolder(packageName);
  if (folder.isEmpty()) {
    qCWarning(lcFiles) << "package folder refused:" << packageName;
    return false;
  }
  if (makeDataFolder().isEmpty()) return false;
  if (!unzipWith7za(archive, folder, deleteArchive)) return false;
  restrictWritePermissions(folder);
  return true;
}

}  // namespace korvain::app
