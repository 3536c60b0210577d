// The e-mail account of the English interface: registration with an e-mail
// code, login with e-mail and password, password reset with an e-mail code,
// and the password change from the user centre.  Messages are toasts of
// 1200 ms; every cloud call runs on the window's runner.
#pragma once

#include <QString>

#include "app/remote/AccountFlow.h"
#include "app/remote/CodeCountdown.h"

namespace korvain::app {

class AccountPage;
class RememberedCredentials;

class EmailAccountPage : public AccountFlow {
 public:
  EmailAccountPage(const AccountContext& context, AccountPage& common,
                   RememberedCredentials& remembered);

  void requestRegisterCode();
  void registerUser();
  void logIn();
  void requestResetCode();
  void resetPassword();
  // The user centre's "change password": asks for a code, then page 15.
  void openPasswordChange();
  void changePassword();

  CodeCountdown& registerCountdown() { return registerCountdown_; }
  CodeCountdown& resetCountdown() { return resetCountdown_; }

 private:
  void resetOrChange(const char* kind, const QString& email, const QString& password,
                     const QString& code, const QString& success);

  AccountPage& common_;
  RememberedCredentials& remembered_;
  CodeCountdown registerCountdown_;
  CodeCountdown resetCountdown_;
};

}  // namespace korvain::app
