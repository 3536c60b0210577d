/*
 * Keeps three index-aligned lists, newest first: user names, passwords, and stored entries whose
 * key could not be read. loadAccountConfig fills them from AccountStore and sets the check boxes.
 * saveLoginConfig moves or adds the logged-in user to the front. writePasswords writes either the
 * real passwords or empty entries, depending on the two "true"/"false" flags. The check-box
 * handlers write a flag at once and blank the stored passwords when the last of the two choices
 * goes off.
 */
#include "app/remote/RememberedCredentials.h"

#include <QCheckBox>
#include <QSignalBlocker>

#include "app/core/AppShared.h"
#include "app/core/Logging.h"
#include "app/remote/AccountState.h"
#include "app/remote/AccountStore.h"
#include "ui_KorvainClass.h"

namespace korvain::app {

namespace {

// Flags are compared as text: any stored value other than exactly "true", including an empty one,
// counts as off.
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

}  // namespace

RememberedCredentials::RememberedCredentials(const AccountContext& context)
    : AccountFlow(context) {}

// Cleared first, so calling init again never mixes old entries with the file's.
void RememberedCredentials::init() {
  savedUsers_.clear();
  savedPasswords_.clear();
  unsealedPasswords_.clear();
  loadAccountConfig();
  // No automatic login while chinese() is true, whatever the flag says.
  if (chinese() || autoLoginFlag_ != kTrue) return;
  // value(0) gives an empty string for an empty list, so a file without users returns on the next
  // line.
  const QString user = savedUsers_.value(0);
  const QString password = savedPasswords_.value(0);
  if (user.isEmpty() || password.isEmpty()) return;
  accountUser_ = user;
  accountPassword_ = password;
  autoLogin(user, password);
}

void RememberedCredentials::loadAccountConfig() {
  const AccountStore& store = ctx_.store;
  savedUsers_ = store.readConfigList(QStringLiteral("username"));
  // readPasswords also fills unsealedPasswords_. The trimming below then aligns the lists, e.g. 7
  // names and 4 passwords become 5 names and 5 passwords, the last one empty.
  savedPasswords_ = store.readPasswords(&unsealedPasswords_);
  // A file edited by hand may hold more names than passwords or the other
  // way round: the lists stay aligned, at most five long.
  while (savedUsers_.size() > kMaxUsers) savedUsers_.removeLast();
  while (savedPasswords_.size() > savedUsers_.size()) savedPasswords_.removeLast();
  while (savedPasswords_.size() < savedUsers_.size()) savedPasswords_.append(QString());
  while (unsealedPasswords_.size() > savedUsers_.size()) unsealedPasswords_.removeLast();
  while (unsealedPasswords_.size() < savedUsers_.size()) unsealedPasswords_.append(QString());
  rememberFlag_ = store.readConfigValue(QStringLiteral("isrembered"));
  autoLoginFlag_ = store.readConfigValue(QStringLiteral("isautologin"));
  // Kept in the shared account state, where autoLogin shows it and sends it with UserChanged.
  ctx_.state.accountNickname = store.readConfigValue(QStringLiteral("nickname"));
  // Index 0 is the most recent user; both are empty when the list is.
  accountUser_ = savedUsers_.value(0);
  accountPassword_ = savedPasswords_.value(0);
  Ui_KorvainClass& ui = ctx_.ui;
  // The check boxes show the stored choices: nothing is written back.
  const QSignalBlocker quietRemember(ui.cBox_RemberPW), quietAuto(ui.cBox_AutoLogIn);
  // Only remembering pre-fills the fields; automatic login alone checks its box but leaves them
  // empty.
  if (rememberFlag_ == kTrue) {
    ui.cBox_RemberPW->setChecked(true);
    ui.lnEdit_LogInEmail->setText(accountUser_);
    ui.lnEdit_AuthCodeEmail->setText(accountPassword_);
  }
  if (autoLoginFlag_ == kTrue) ui.cBox_AutoLogIn->setChecked(true);
}

// The one attempt of the automatic login.  The answer is applied only while
// this object (and so the window) lives; a refusal shows nothing.
void RememberedCredentials::autoLogin(const QString& user, const QString& password) {
  // `user` is captured by value, since the answer arrives after this call has returned.
  callEmailLogin("auto-login", user, password, [this, user](LoginAnswer answer) {
    if (!answer.accepted) {
      qCInfo(lcAccount) << "automatic login refused";
      return;
    }
    AccountState& state = ctx_.state;
    state.loggedIn = true;
    state.loginToken = answer.token;
    ctx_.ui.label_Nickname->setText(state.accountNickname);
    ctx_.ui.label_127->setText(state.accountNickname);
    ctx_.ui.label_Email->setText(user);
    // Carries the nickname, or the user name when no nickname is stored.
    AppShared::sendSignal(&AppShared::instance(), UserChanged,
                          state.accountNickname.isEmpty() ? user : state.accountNickname);
  });
}

void RememberedCredentials::saveLoginConfig(const QString& user, const QString& password) {
  accountUser_ = user;
  accountPassword_ = password;
  rememberFlag_ = ctx_.ui.cBox_RemberPW->isChecked() ? kTrue : kFalse;
  autoLoginFlag_ = ctx_.ui.cBox_AutoLogIn->isChecked() ? kTrue : kFalse;
  // A known user moves to the front with the newly typed password and keeps its unsealed entry,
  // e.g. [a, b, c] after logging in as c becomes [c, a, b].
  const int known = savedUsers_.indexOf(user);
  if (known >= 0) {
    const QString unsealed = unsealedPasswords_.takeAt(known);
    savedUsers_.removeAt(known);
    savedPasswords_.removeAt(known);
    savedUsers_.prepend(user);
    savedPasswords_.prepend(password);
    unsealedPasswords_.prepend(unsealed);
  } else if (!user.isEmpty()) {
    savedUsers_.prepend(user);
    savedPasswords_.prepend(password);
    unsealedPasswords_.prepend(QString());
    // A sixth user drops the oldest from all three lists together.
    while (savedUsers_.size() > kMaxUsers) {
      savedUsers_.removeLast();
      savedPasswords_.removeLast();
      unsealedPasswords_.removeLast();
    }
  }
  const AccountStore& store = ctx_.store;
  store.writeConfigList(QStringLiteral("username"), savedUsers_);
  writePasswords();
  store.writeConfigValue(QStringLiteral("isrembered"), rememberFlag_);
  store.writeConfigValue(QStringLiteral("isautologin"), autoLoginFlag_);
}

// Qt::PartiallyChecked and any other value leave `flag` unchanged, so the caller writes nothing.
bool RememberedCredentials::flagFromState(int state, QString& flag) {
  if (state == Qt::Unchecked)
    flag = kFalse;
  else if (state == Qt::Checked)
    flag = kTrue;
  else
    return false;
  return true;
}

void RememberedCredentials::autoSignInChanged(int state) {
  // Read before the flag changes: passwords are rewritten only when the last kept choice goes off,
  // e.g. remember on and automatic login off, then remember turned off.
  const bool wasKept = keepsPasswords();
  if (flagFromState(state, autoLoginFlag_))
    ctx_.store.writeConfigValue(QStringLiteral("isautologin"), autoLoginFlag_);
  if (wasKept && !keepsPasswords()) writePasswords();
}

void RememberedCredentials::rememberPasswordChanged(int state) {
  const bool wasKept = keepsPasswords();
  if (flagFromState(state, rememberFlag_))
    ctx_.store.writeConfigValue(QStringLiteral("isrembered"), rememberFlag_);
  if (wasKept && !keepsPasswords()) writePasswords();
}

bool RememberedCredentials::keepsPasswords() const {
  return rememberFlag_ == kTrue || autoLoginFlag_ == kTrue;
}

// Passwords reach the file only while remembering or automatic login is
// chosen; otherwise every entry is written empty.
void RememberedCredentials::writePasswords() {
  if (keepsPasswords()) {
    ctx_.store.writePasswords(savedPasswords_, unsealedPasswords_);
    return;
  }
  // The unsealed entries are lost in memory too, while savedPasswords_ keeps the typed texts for
  // this run.
  unsealedPasswords_ = QStringList();
  for (int i = 0; i < savedUsers_.size(); ++i) unsealedPasswords_ << QString();
  QStringList none;
  for (int i = 0; i < savedPasswords_.size(); ++i) none << QString();
  // One empty entry per password, so the file keeps its count of entries.
  ctx_.store.writePasswords(none);
}

}  // namespace korvain::app
