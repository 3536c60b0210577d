// Remembered e-mail accounts and the automatic login.
//
// Up to five user names (newest first) with their passwords, the
// remember-password and automatic-login choices, kept in the account
// configuration (AccountStore).  Passwords are written only while one of
// the two choices is on, and then only sealed; turning both off drops the
// stored ones.  A sealed password whose key cannot be read just now is
// asked for this once and stays stored as it was.  At start the login page
// is pre-filled when remembering is on, and with the English interface and
// automatic login on the last user is signed in on the runner, without a
// click.
#pragma once

#include <QString>
#include <QStringList>

#include "app/remote/AccountFlow.h"

namespace korvain::app {

class RememberedCredentials : public AccountFlow {
 public:
  static constexpr int kMaxUsers = 5;

  explicit RememberedCredentials(const AccountContext& context);

  // Once at start: reads the configuration, pre-fills, logs in automatically.
  void init();
  void loadAccountConfig();
  // After a successful e-mail login with these texts.
  void saveLoginConfig(const QString& user, const QString& password);

  // The check boxes' state changes: 0 off, 2 on, anything else ignored.
  void autoSignInChanged(int state);
  void rememberPasswordChanged(int state);

  const QStringList& savedUsers() const { return savedUsers_; }
  const QString& rememberFlag() const { return rememberFlag_; }
  const QString& autoLoginFlag() const { return autoLoginFlag_; }

 private:
  void autoLogin(const QString& user, const QString& password);
  bool keepsPasswords() const;
  void writePasswords();
  // "true"/"false" from a check-box state; false for a state that sets nothing.
  static bool flagFromState(int state, QString& flag);

  QStringList savedUsers_;
  QStringList savedPasswords_;  // in the order of savedUsers_; clear only in memory
  // In the same order: a stored entry whose key could not be read at start,
  // as it stands, written back until its user types the password again.
  QStringList unsealedPasswords_;
  QString accountUser_;
  QString accountPassword_;
  QString rememberFlag_;
  QString autoLoginFlag_;
};

}  // namespace korvain::app
