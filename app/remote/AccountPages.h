// The account pages of the main window, as one object the window holds:
// the common pages and the SMS login (AccountPage), the e-mail account
// (EmailAccountPage) and the remembered credentials with the automatic
// login (RememberedCredentials).  Built on the GUI thread after the
// interface language has been applied; the language decides the account
// (Chinese: SMS, English: e-mail).
#pragma once

#include <memory>

#include "app/remote/AccountFlow.h"
#include "app/remote/AccountStore.h"

namespace korvain::app {

class AccountPage;
class EmailAccountPage;
class RememberedCredentials;

class AccountPages {
 public:
  AccountPages(Ui_KorvainClass& ui, PageHost& host, SharedCloud& cloud, AccountState& state);
  ~AccountPages();
  AccountPages(const AccountPages&) = delete;
  AccountPages& operator=(const AccountPages&) = delete;

  // Once at start: the remembered accounts and the automatic login.
  void init();
  // The navigation's account entry.
  void openAccount();
  // The language switch: the sign-in is forgotten (files stay).
  void languageChanged();

  AccountPage& common() { return *common_; }
  EmailAccountPage& email() { return *email_; }
  RememberedCredentials& remembered() { return *remembered_; }

 private:
  AccountStore store_;
  AccountState& state_;
  std::unique_ptr<AccountPage> common_;
  std::unique_ptr<RememberedCredentials> remembered_;
  std::unique_ptr<EmailAccountPage> email_;
};

}  // namespace korvain::app
