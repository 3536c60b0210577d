// The account in the main window: a start with automatic login on signs the
// last user in without a click, and the navigation's account entry opens the
// user centre then.
#include <QLabel>
#include <QStackedWidget>

#include "AccountFixture.h"
#include "app/core/AppSettings.h"
#include "app/core/Constants.h"

namespace korvain::app {
namespace {

using AccountWindowTest = AccountTest;

TEST_F(AccountWindowTest, AStartWithAutomaticLoginLogsInWithoutAClick) {
  double_->AddUser("me@example.org", "secret-1");
  Make(true);
  pages->init();
  ui.cBox_AutoLogIn->setChecked(true);
  ui.lnEdit_LogInEmail->setText(QStringLiteral("me@example.org"));
  ui.lnEdit_AuthCodeEmail->setText(QStringLiteral("secret-1"));
  ui.Btn_UserLogInEmail->click();
  ASSERT_TRUE(WaitToast(QStringLiteral("Login Success")));
  double_->ClearRequests();

  const QString language = AppSettings::instance().language();
  AppSettings::instance().setLanguage(LangEn);
  QuietEnvironment quiet;
  QPoint startPos(40, 30);
  uint8_t showByte = 0;
  {
    Korvain window(startPos, &showByte, nullptr, quiet.get());
    ASSERT_TRUE(WaitUntil([&] { return window.accountState().loggedIn.load(); }, 15000));
    EXPECT_EQ(window.form().label_Email->text(), QStringLiteral("me@example.org"));
    EXPECT_EQ(window.form().Tab_Stack->currentIndex(), PageIndex(Page::Device));
    EXPECT_EQ(Requests("login-email").size(), 1u);

    window.ClickButton_UserLogInMain();
    EXPECT_EQ(window.form().Tab_Stack->currentIndex(), PageIndex(Page::UserCenterEn));
    EXPECT_TRUE(window.form().Btn_Setting->isChecked());
  }
  AppSettings::instance().setLanguage(language);
}

}  // namespace
}  // namespace korvain::app
