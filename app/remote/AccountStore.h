// The account's files, in the user's own folder (platform/UserFolder.h,
// mode 0700), each file mode 0600:
//
// - "UserConfig.ini": Qt settings in INI format, group "config": "username"
//   (remembered e-mail addresses, newest first), "password" (their
//   passwords in the same order, each sealed with the user's data
//   protection and written as Base64), "isrembered", "isautologin"
//   ("true"/"false") and "nickname" (the e-mail account's nickname).
// - "UserName.ini": the SMS account's nickname as UTF-8 text, nothing else.
//
// Every access opens the file, does its one read or write and closes it.
// The folder is held open as the user's own (platform::OpenUserFolder); the
// nickname is read and written in it by descriptor, and the settings file
// is made and kept a regular file of the user's with mode 0600 there
// (never through a link at its name) before and after Qt rewrites it.
// A missing or unreadable file reads as empty.  Passwords and nicknames are
// never logged.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

namespace korvain::app {

class AccountStore {
 public:
  static constexpr const char* kConfigFile = "UserConfig.ini";
  static constexpr const char* kNicknameFile = "UserName.ini";

  // The files' paths (empty when the user has no folder of its own).
  QString configPath() const;
  QString nicknamePath() const;

  // "config/KEY" of the account configuration: a missing value reads as an
  // empty list or text.  Writes are false when the file cannot be written.
  QStringList readConfigList(const QString& key) const;
  QString readConfigValue(const QString& key) const;
  bool writeConfigList(const QString& key, const QStringList& list) const;
  bool writeConfigValue(const QString& key, const QString& value) const;

  // The remembered passwords, opened.  An entry that bears the seal's mark
  // but never opens again (the user's key is gone or another) is dropped: it
  // reads as empty, so it is neither filled in nor sent.  An entry whose key
  // cannot be read just now also reads as empty, but is kept: `unsealed`
  // (when given; as long as the list, else empty) holds it as stored, for
  // writePasswords to write back.  Only an entry without the mark (a file
  // written before passwords were sealed) is taken as it stands.
  QStringList readPasswords(QStringList* unsealed = nullptr) const;
  // Seals each password and writes the list; an entry that cannot be sealed
  // is written empty, never in clear.  Where `unsealed` holds a stored entry
  // (from readPasswords), an empty password or one that cannot be sealed
  // writes that entry back as it stands.
  bool writePasswords(const QStringList& passwords, const QStringList& unsealed = {}) const;

  // "UserName.ini": the whole file, or empty when there is none.
  QString readNickname() const;
  bool writeNickname(const QString& nickname) const;

 private:
  QString folder() const;
  bool writeConfig(const QString& key, const QVariant& value) const;
};

}  // namespace korvain::app
