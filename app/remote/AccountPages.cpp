/*
 * Builds the three account page objects around one shared context and forwards the window's start,
 * navigation and language calls to them.
 */
#include "app/remote/AccountPages.h"

#include "app/remote/AccountPage.h"
#include "app/remote/AccountState.h"
#include "app/remote/EmailAccountPage.h"
#include "app/remote/RememberedCredentials.h"
#include "ui_KorvainClass.h"

namespace korvain::app {

AccountPages::AccountPages(Ui_KorvainClass& ui, PageHost& host, SharedCloud& cloud,
                           AccountState& state)
    : state_(state) {
  // The submit buttons wait for their fields.
  for (QPushButton* b : {ui.Btn_UserLogInEmail, ui.Btn_User_Login_2, ui.Btn_ChangePwd_Confirm,
                         ui.pushButton_3, ui.Btn_UserResetPW, ui.Btn_UserRegister})
    b->setEnabled(false);
  // The context refers to store_, which is declared first and so outlives the pages that hold it.
  // email_ is built last because it takes the other two.
  const AccountContext context{ui, host, cloud, state, store_};
  common_ = std::make_unique<AccountPage>(context);
  remembered_ = std::make_unique<RememberedCredentials>(context);
  email_ = std::make_unique<EmailAccountPage>(context, *common_, *remembered_);
}

// Defined here, where the forward-declared page types are complete, so the unique pointers can
// destroy them.
AccountPages::~AccountPages() = default;

void AccountPages::init() { remembered_->init(); }

void AccountPages::openAccount() { common_->openAccount(); }

void AccountPages::languageChanged() { state_.forgetLogin(); }

}  // namespace korvain::app
