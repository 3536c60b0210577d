/*
 * Reads and writes the account files in the user's folder, which OpenFolder opens afresh on each
 * call. Settings go through QSettings by path, and SettleConfigFile sets the file's mode by
 * descriptor before and after each write; the nickname file is read and written by descriptor.
 * Passwords are sealed with DataProtection and stored as Base64. readPasswords hands back the
 * entries it could not open yet, so writePasswords can store them unchanged.
 */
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

// The limit passed to the nickname file read, 64 KiB.
constexpr size_t kMaxNicknameBytes = 64 * 1024;

// Every key lives in the INI group "config"; for example, "password" is stored as
// "config/password".
QString ConfigKey(const QString& key) { return QStringLiteral("config/") + key; }

// The user's own folder, held open (made private when missing).
platform::CheckedFile OpenFolder() {
  std::string why;
  platform::CheckedFile dir =
      platform::OpenUserFolder(platform::UserFolderKind::kConfig, true, &why);
  // The missing-folder warning is logged once per process, by whichever thread sees it first;
  // later failures stay silent.
  static std::atomic<bool> warned{false};
  if (!dir.valid() && !warned.exchange(true))
    qCWarning(lcAccount).noquote() << "no account folder:" << why.c_str();
  return dir;
}

// The settings file of the folder held open at `dirFd` made (or narrowed)
// to a regular file of ours with mode 0600, by descriptor; before Qt
// writes it, so the replacement Qt writes keeps that mode, and after.
bool SettleConfigFile(int dirFd, int flags) {
  // The file is opened and closed at once: only its creation and mode matter here, not the
  // descriptor.
  const int fd = platform::OpenOwnFileAt(dirFd, AccountStore::kConfigFile, flags, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

QString AccountStore::folder() const {
  const platform::CheckedFile dir = OpenFolder();
  // The folder is opened on every call, so the path reflects its state now. An empty path makes
  // the readers return empty values.
  return dir.valid() ? QString::fromStdString(dir.path()) : QString();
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
  const platform::CheckedFile dir = OpenFolder();
  if (!dir.valid() || !SettleConfigFile(dir.fd(), O_WRONLY | O_CREAT)) {
    qCWarning(lcAccount) << "the account configuration cannot be written";
    return false;
  }
  // Qt writes by path: the resolved path of the folder checked above, which
  // nobody but root and this user can change.
  QSettings settings(
      QString::fromStdString(dir.path()) + QLatin1Char('/') + QLatin1String(kConfigFile),
      QSettings::IniFormat);
  settings.setValue(ConfigKey(key), value);
  settings.sync();
  // Runs again after sync so the file Qt wrote meets the same checks. Its result is not used; the
  // write's outcome comes from settings.status().
  SettleConfigFile(dir.fd(), O_RDONLY);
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
    // kept gets one slot per entry, empty by default, so its indexes line up with passwords.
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
  // unsealed is filled only when some entry's key was unavailable. For example, entries [opens,
  // key unavailable] give passwords ["pw", ""] and unsealed ["", the stored entry].
  if (unsealed) *unsealed = waiting ? kept : QStringList();
  return passwords;
}

bool AccountStore::writePasswords(const QStringList& passwords, const QStringList& unsealed) const {
  QStringList sealed;
  for (int i = 0; i < passwords.size(); ++i) {
    const QString& password = passwords[i];
    std::string blob;
    if (password.isEmpty()) {
      // QStringList::value returns an empty text past the end of the list, so a shorter or missing
      // unsealed list writes an empty entry here.
      sealed << unsealed.value(i);  // a kept entry as it was stored, else nothing
    } else if (platform::DataProtection::Protect(password.toStdString(), blob)) {
      // The sealed blob is stored as Base64 text, the form readPasswords decodes.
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
  const platform::CheckedFile dir = OpenFolder();
  std::string text;
  // Read through the folder's descriptor with O_NOFOLLOW and the size limit; any failure reads as
  // no nickname.
  if (!dir.valid() ||
      !platform::ReadFileWholeAt(dir.fd(), kNicknameFile, kMaxNicknameBytes, O_NOFOLLOW, text))
    return QString();
  return QString::fromStdString(text);
}

bool AccountStore::writeNickname(const QString& nickname) const {
  const platform::CheckedFile dir = OpenFolder();
  if (!dir.valid() ||
      !platform::WriteFileAtomicAt(dir.fd(), kNicknameFile, nickname.toStdString(), 0600)) {
    qCWarning(lcAccount) << "the nickname cannot be written";
    return false;
  }
  return true;
}

}  // namespace korvain::app
