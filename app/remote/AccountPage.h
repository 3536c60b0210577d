// The account's common pages: the entry that opens the right account page,
// the SMS login (Chinese interface), the signed-in step shared by both
// logins, sign-out, the user centre and the nickname page.
//
// The SMS account keeps its nickname in "UserName.ini", the e-mail account
// in the account configuration's "nickname" (AccountStore).  Messages are
// toasts of 1200 ms; every cloud call runs on the window's runner.
#pragma once

#include <QString>
#include <string>

#include "app/remote/AccountFlow.h"
#include "app/remote/CodeCountdown.h"

namespace korvain::app {

class AccountPage : public AccountFlow {
 public:
  explicit AccountPage(const AccountContext& context);

  // The navigation's account entry (the bus's LoginRequested): the user
  // centre when signed in, else the login page of the language.
  void openAccount();
  // A login was accepted: shows the user and the user centre.  Nothing
  // happens when either text is empty.
  void setUserInfo(const std::string& userName, const std::string& token);
  void signOut();

  // The SMS code button and the login button of the SMS page.
  void requestSmsCode();
  void signInSms();

  void showModifyNamePage();
  void showUserCenterPage();
  void modifyNickname();

  CodeCountdown& smsCountdown() { return smsCountdown_; }

 private:
  void sendUserChanged(const QString& name);

  CodeCountdown smsCountdown_;
};

}  // namespace korvain::app
