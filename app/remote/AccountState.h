// The signed-in account as the pages see it.
//
// `loggedIn` is read by the status page and may be read off the GUI thread;
// everything else belongs to the GUI thread.  The login token lives in
// memory only: it is never written to a file or a log.
#pragma once

#include <QString>
#include <atomic>
#include <string>

namespace korvain::app {

class AccountState {
 public:
  std::atomic<bool> loggedIn{false};
  // The token of the last login; the technician list needs it.
  std::string loginToken;
  // Nickname of the SMS account ("UserName.ini").
  QString nickname;
  // Nickname of the e-mail account (the account configuration's "nickname").
  QString accountNickname;

  // Forgets the sign-in (sign-out, language change); files stay as they are.
  void forgetLogin() {
    loggedIn = false;
    loginToken.clear();
  }
};

}  // namespace korvain::app
