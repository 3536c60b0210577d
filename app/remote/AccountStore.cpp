#include "app/remote/AccountStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QSettings>
#include <atomic>

#include "app/core/Logging.h"
#include "platform/DataProtection.h"
#include "platform/FileUtil.h"
#include "platform/UserFolder.h"

namespace korvain::app {

namespace {

constexpr size_t kMaxNicknameBytes = 64 * 1024;

QString ConfigKey(const QString& key) { return QStringLiteral("config/") + key; }

// The settings file exists as a file of ours with mode 0600 before Qt
// writes it, so the replacement Qt writes keeps that mode.
bool PrepareConfigFile(const QString& path) {
  const QByteArray name = path.toLocal8Bit();
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st;
  const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                    ((st.st_mode & 077) == 0 || ::fchmod(fd, 0600) == 0);
  ::close(fd);
  return ours;
}

}  // namespace

QString AccountStore::folder() const {
  std::string why;
  const std::string dir = platform::PrivateUserDataDir(&why);
  static std::atomic<bool> warned{false};
  if (dir.empty() && !warned.exchange(true))
    qCWarning(lcAccount).noquote() << "no account folder:" << why.c_str();
  return QString::fromStdString(dir);
}

QString AccountStore::configPath() const {
  const QString dir = folder();
  return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + QLatin1String(kConfigFile);
}

QString AccountStore::nicknamePath() const {
  const QString dir = folder();
  return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + QLatin1String(kNicknameFile);
}

QStringList AccountStore::readConfigList(const QString& key) const {
  const QString path = configPath();
  if (path.isEmpty()) return QStringList();
  QSettings settings(path, QSettings::IniFormat);
  return settings.value(ConfigKey(key)).toStringList();
}

QString AccountStore::readConfigValue(const QString& key) const {
  const QString path = configPath();
  if (path.isEmpty()) return QString();
  QSettings settings(path, QSettings::IniFormat);
  return settings.value(ConfigKey(key)).toString();
}

bool AccountStore::writeConfigList(const QString& key, const QStringList& list) const {
  return writeConfig(key, list);
}

bool AccountStore::writeConfigValue(const QString& key, const QString& value) const {
  return writeConfig(key, value);
}

bool AccountStore::writeConfig(const QString& key, const QVariant& value) const {
  const QString path = configPath();
  if (path.isEmpty() || !PrepareConfigFile(path)) {
    qCWarning(lcAccount) << "the account configuration cannot be written";
    return false;
  }
  QSettings settings(path, QSettings::IniFormat);
  settings.setValue(ConfigKey(key), value);
  settings.sync();
  const QByteArray name = path.toLocal8Bit();
  ::chmod(name.constData(), 0600);
  if (settings.status() != QSettings::NoError) {
    qCWarning(lcAccount) << "the account configuration was not written";
    return false;
  }
  return true;
}

QStringList AccountStore::readPasswords(QStringList* unsealed) const {
  using Unsealed = platform::DataProtection::Unsealed;
  QStringList passwords;
  QStringList kept;
  bool dropped = false;
  bool waiting = false;
  for (const QString& entry : readConfigList(QStringLiteral("password"))) {
    const auto decoded =
        QByteArray::fromBase64Encoding(entry.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const std::string blob(decoded.decoded.constData(), decoded.decoded.size());
    kept << QString();
    if (entry.isEmpty() || !decoded || !platform::DataProtection::HasSealMark(blob)) {
      passwords << entry;  // empty, or written in clear before passwords were sealed
      continue;
    }
    std::string clear;
    switch (platform::DataProtection::Unprotect(blob, clear)) {
      case Unsealed::kOpened:
        passwords << QString::fromStdString(clear);
        break;
      case Unsealed::kKeyUnavailable:
        passwords << QString();  // asked for this time, kept for the next
        kept.last() = entry;
        waiting = true;
        break;
      case Unsealed::kNotSealed:
      case Unsealed::kNeverOpens:
        passwords << QString();  // sealed, but no longer opens: the user types it again
        dropped = true;
        break;
    }
  }
  if (dropped) qCWarning(lcAccount) << "a remembered password no longer opens and is dropped";
  if (waiting)
    qCWarning(lcAccount) << "the key of the remembered passwords cannot be read now; they are kept";
  if (unsealed) *unsealed = waiting ? kept : QStringList();
  return passwords;
}

bool AccountStore::writePasswords(const QStringList& passwords, const QStringList& unsealed) const {
  QStringList sealed;
  for (int i = 0; i < passwords.size(); ++i) {
    const QString& password = passwords[i];
    std::string blob;
    if (password.isEmpty()) {
      sealed << unsealed.value(i);  // a kept entry as it was stored, else nothing
    } else if (platform::DataProtection::Protect(password.toStdString(), blob)) {
      sealed << QString::fromLatin1(
          QByteArray(blob.data(), static_cast<int>(blob.size())).toBase64());
    } else if (!unsealed.value(i).isEmpty()) {
      qCWarning(lcAccount) << "a password could not be sealed; the one stored before is kept";
      sealed << unsealed.value(i);
    } else {
      qCWarning(lcAccount) << "a password could not be sealed and is not remembered";
      sealed << QString();
    }
  }
  return writeConfigList(QStringLiteral("password"), sealed);
}

QString AccountStore::readNickname() const {
  const QString path = nicknamePath();
  std::string text;
  if (path.isEmpty() ||
      !platform::ReadFileWhole(path.toStdString(), kMaxNicknameBytes, O_NOFOLLOW, text))
    return QString();
  return QString::fromStdString(text);
}

bool AccountStore::writeNickname(const QString& nickname) const {
  const QString path = nicknamePath();
  if (path.isEmpty() ||
      !platform::WriteFileAtomic(path.toStdString(), nickname.toStdString(), 0600)) {
    qCWarning(lcAccount) << "the nickname cannot be written";
    return false;
  }
  return true;
}

}  // namespace korvain::app
