// The account pages against the web API double: the SMS login, sign-out and
// nickname of the Chinese interface, the e-mail account of the English one,
// each with its good and error answers and the pages' messages, and the
// code buttons' count-down.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

#include "AccountFixture.h"
#include "app/remote/AccountRules.h"
#include "app/remote/AccountStore.h"
#include "app/remote/CodeCountdown.h"

namespace korvain::app {
namespace {

// A mobile number is eleven digits with a 13 or 19 prefix accepted and 12 refused; ten or twelve
// digits, a leading space or a trailing newline fail. An e-mail needs text on both sides of the
// "@" and no space or newline.
TEST(AccountRules, MobileNumberAndEmailChecks) {
  struct Case {
    const char* text;
    bool mobile;
  };
  for (const Case& c :
       {Case{"13800000000", true}, Case{"19912345678", true}, Case{"12800000000", false},
        Case{"1380000000", false}, Case{" 13800000000", false}, Case{"13800000000\n", false},
        Case{"138000000001", false}})
    EXPECT_EQ(isMobileNumber(QString::fromLatin1(c.text)), c.mobile) << c.text;
  for (const char* good : {"me@example.org", "a.b+c@d-e.f"})
    EXPECT_TRUE(isEmailAddress(QString::fromLatin1(good))) << good;
  for (const char* bad : {"me", "me@", "@example.org", "me@example.org\n", "m e@example.org"})
    EXPECT_FALSE(isEmailAddress(QString::fromLatin1(bad))) << bad;
}

TEST(CodeCountdown, CountsDownOnceAndALoginEndsOnlyARunningOne) {
  QPushButton button;
  CodeCountdown countdown(&button);
  // The first tick after a start shows 59 of the count-down's 60 seconds.
  countdown.start();
  countdown.tick();
  EXPECT_EQ(button.text(), QStringLiteral("59S"));
  countdown.start();  // a second request does not restart it
  countdown.tick();
  EXPECT_EQ(button.text(), QStringLiteral("58S"));

  // The button is disabled first so that the check after the tick proves the finish re-enables it.
  button.setEnabled(false);
  countdown.finishAtNextTick();
  countdown.tick();
  EXPECT_EQ(button.text(), QStringLiteral("Get verification code"));
  EXPECT_TRUE(button.isEnabled());
  EXPECT_FALSE(countdown.running());

  // A sign-out while no count-down runs leaves the next one its 60 seconds.
  countdown.finishAtNextTick();
  countdown.start();
  countdown.tick();
  EXPECT_EQ(button.text(), QStringLiteral("59S"));
  EXPECT_TRUE(countdown.running());
}

using SmsAccountTest = AccountTest;

TEST_F(SmsAccountTest, CodeRequestThenLoginShowsTheUserCentre) {
  // False selects the Chinese interface, whose account entry is the SMS login.
  Make(false);
  pages->openAccount();
  EXPECT_EQ(ShownPage(), Page::SmsLogin);
  // Opening the account wakes the monitor exactly once.
  EXPECT_EQ(host->wakes, 1);
  EXPECT_EQ(ui.lineEdit_phone_number_2->placeholderText(), QStringLiteral("Enter phone number"));

  ui.lineEdit_phone_number_2->setText(QStringLiteral("1380000000"));  // ten digits
  ui.Btn_Get_Pass_2->click();
  // The malformed number is refused on the spot with a toast, so no wait is needed.
  EXPECT_EQ(host->toasts.value(0), QStringLiteral("Mobile number format error!"));

  ui.lineEdit_phone_number_2->setText(QStringLiteral("13800000000"));
  ui.Btn_Get_Pass_2->click();
  // The code request runs on the runner, so the disabled button is awaited rather than checked at
  // once.
  ASSERT_TRUE(WaitUntil([&] { return !ui.Btn_Get_Pass_2->isEnabled(); }, 8000));
  EXPECT_TRUE(pages->common().smsCountdown().running());
  EXPECT_TRUE(ui.Btn_User_Login_2->isEnabled());
  // The number travels as the mobile query parameter of the sms route.
  EXPECT_EQ(Requests("sms").at(0).target, "/api/code/sms?mobile=13800000000");

  // The double turns this code down, which gives the page's failure toast.
  ui.lineEdit_Pass_2->setText(QStringLiteral("111111"));
  ui.Btn_User_Login_2->click();
  ASSERT_TRUE(
      WaitToast(QStringLiteral("Login failed, please make sure the verification code is correct")));
  EXPECT_FALSE(state.loggedIn);
  // A refusal signs nobody in, whatever token its body carries.
  ASSERT_TRUE(double_->SetAnswer("login-sms", "status:403:{\"id_token\":\"refused\"}"));
  // Earlier toasts are cleared so that the wait below matches only the answer to this second
  // login.
  host->toasts.clear();
  ui.lineEdit_Pass_2->setText(QStringLiteral("123456"));
  ui.Btn_User_Login_2->click();
  ASSERT_TRUE(
      WaitToast(QStringLiteral("Login failed, please make sure the verification code is correct")));
  EXPECT_FALSE(state.loggedIn);
  EXPECT_TRUE(state.loginToken.empty());
  // The double's normal answer is restored for the login that should succeed.
  ASSERT_TRUE(double_->SetAnswer("login-sms", "ok"));

  ui.lineEdit_Pass_2->setText(QStringLiteral("123456"));
  ui.Btn_User_Login_2->click();
  ASSERT_TRUE(WaitToast(QStringLiteral("Login Success")));
  EXPECT_TRUE(state.loggedIn);
  // The token is the one the double hands out on a good login.
  EXPECT_EQ(state.loginToken, "test-token-0001");
  EXPECT_EQ(ShownPage(), Page::UserCenter);
  EXPECT_EQ(ui.label_phone_number->text(), QStringLiteral("13800000000"));
  EXPECT_EQ(ui.label_85->text(), QStringLiteral("13800000000"));  // no nickname yet
  // The window-wide UserChanged signal carries the number as the user's name.
  EXPECT_EQ(userChanges.value(0), QStringLiteral("13800000000"));
  // Once signed in, the login button stays disabled.
  EXPECT_FALSE(ui.Btn_User_Login_2->isEnabled());
  // The login ends the code button's count-down at the next tick.
  pages->common().smsCountdown().tick();
  EXPECT_EQ(ui.Btn_Get_Pass_2->text(), QStringLiteral("Get verification code"));
  EXPECT_TRUE(ui.Btn_Get_Pass_2->isEnabled());

  // Open again while signed in: the user centre.
  pages->openAccount();
  EXPECT_EQ(ShownPage(), Page::UserCenter);
}

TEST_F(SmsAccountTest, FailedCodeRequestAndEmptyFieldsAreRefused) {
  // The sms route answers 500 before the pages exist, so the very first code request fails.
  ASSERT_TRUE(double_->SetAnswer("sms", "status:500"));
  Make(false);
  ui.lineEdit_phone_number_2->setText(QStringLiteral("13900000000"));
  ui.Btn_Get_Pass_2->click();
  ASSERT_TRUE(WaitToast(QStringLiteral("Failed to get code!")));
  // A failed request leaves the button usable and starts no count-down.
  EXPECT_TRUE(ui.Btn_Get_Pass_2->isEnabled());
  EXPECT_FALSE(pages->common().smsCountdown().running());

  // The number is filled but the code is not; either field being empty gives the same toast, shown
  // at once.
  pages->common().signInSms();  // no code typed
  EXPECT_EQ(host->toasts.last(),
            QStringLiteral("The mobile phone number or verification code is empty"));
}

TEST_F(SmsAccountTest, SignOutAndNicknameThatOutlivesARestart) {
  Make(false);
  // setUserInfo signs in directly with the given name and token, without a request to the double.
  pages->common().setUserInfo("13800000000", "token-a");
  ASSERT_TRUE(state.loggedIn);

  ui.Btn_User_Name->click();
  EXPECT_EQ(ShownPage(), Page::ModifyName);
  // The confirm button stays disabled while the name field is empty.
  EXPECT_FALSE(ui.pushButton_3->isEnabled());
  // Calling the slot directly gets past the disabled button to the page's own empty-name check.
  pages->common().modifyNickname();
  EXPECT_EQ(host->toasts.last(), QStringLiteral("Name is empty, please re-enter"));
  // The markup in the name checks that the label shows it as plain text rather than rendering it.
  ui.lineEdit->setText(QStringLiteral("Bay 7 <b>"));
  ASSERT_TRUE(ui.pushButton_3->isEnabled());
  ui.pushButton_3->click();
  EXPECT_EQ(ShownPage(), Page::UserCenter);
  EXPECT_EQ(ui.label_85->text(), QStringLiteral("Bay 7 <b>"));
  EXPECT_EQ(ui.label_85->textFormat(), Qt::PlainText);
  EXPECT_EQ(userChanges.last(), QStringLiteral("Bay 7 <b>"));

  // Signing out clears both fields and the login state, and announces an empty user name.
  ui.Btn_Exit_User->click();
  EXPECT_EQ(ShownPage(), Page::SmsLogin);
  EXPECT_TRUE(ui.lineEdit_phone_number_2->text().isEmpty());
  EXPECT_TRUE(ui.lineEdit_Pass_2->text().isEmpty());
  EXPECT_FALSE(state.loggedIn);
  EXPECT_TRUE(state.loginToken.empty());
  EXPECT_EQ(userChanges.last(), QString());

  // After a restart the nickname is read back; without the file the number shows.
  Restart(false);
  pages->common().setUserInfo("13800000000", "token-b");
  EXPECT_EQ(ui.label_85->text(), QStringLiteral("Bay 7 <b>"));
  // Deleting the stored nickname file, where std::remove returns 0 on success, makes the next
  // sign-in fall back to the number.
  ASSERT_EQ(std::remove(AccountStore().nicknamePath().toLocal8Bit().constData()), 0);
  pages->common().setUserInfo("13800000000", "token-c");
  EXPECT_EQ(ui.label_85->text(), QStringLiteral("13800000000"));

  // The user centre's return button follows the language.
  Restart(true);
  ui.Btn_Return_3->click();
  // After the English restart, return leads to the English user centre.
  EXPECT_EQ(ShownPage(), Page::UserCenterEn);
}

class EmailAccountTest : public AccountTest {
 protected:
  // Each test starts with one registered address and the English pages.
  void SetUp() override {
    AccountTest::SetUp();
    // A skipped or failed fixture set-up leaves nothing to build on.
    if (IsSkipped() || HasFatalFailure()) return;
    double_->AddUser("me@example.org", "secret-1");
    Make(true);
  }
  // Clicks `button` and waits for `text`, with the page then shown.
  void Expect(QPushButton* button, const QString& text, Page page) {
    // Clearing first keeps an earlier identical toast from satisfying the wait.
    host->toasts.clear();
    button->click();
    // On failure, every toast received is printed joined by "|" to show what came instead.
    ASSERT_TRUE(WaitToast(text)) << text.toStdString() << " / got "
                                 << host->toasts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(ShownPage(), page) << text.toStdString();
  }
};

TEST_F(EmailAccountTest, RegistrationWithItsAnswers) {
  ui.lnEdit_RegisterEmailAddress->setText(QStringLiteral("new@"));
  // The address without a domain is refused locally, and the page stays on Device.
  Expect(ui.Btn_RegisterGetCode, QStringLiteral("Email Error!"), Page::Device);
  ui.lnEdit_RegisterEmailAddress->setText(QStringLiteral("me@example.org"));
  // The address the fixture added is reported as already registered.
  Expect(ui.Btn_RegisterGetCode, QStringLiteral("Email has been registered!"), Page::Device);

  ui.lnEdit_RegisterEmailAddress->setText(QStringLiteral("new@example.org"));
  ui.Btn_RegisterGetCode->click();
  // The disabled button marks an accepted code request for an unknown address.
  ASSERT_TRUE(WaitUntil([&] { return !ui.Btn_RegisterGetCode->isEnabled(); }, 8000));
  EXPECT_TRUE(pages->email().registerCountdown().running());

  ui.lnEdit_RegisterlAuthCode->setText(QStringLiteral("123456"));
  // The button is enabled with five characters, yet the length rule refuses them on click.
  ui.lnEdit_RegisterPW->setText(QStringLiteral("12345"));
  ASSERT_TRUE(ui.Btn_UserRegister->isEnabled());
  Expect(ui.Btn_UserRegister, QStringLiteral("The password must be at least 6 characters long!"),
         Page::Device);
  ui.lnEdit_RegisterPW->setText(QStringLiteral("new-pw-1"));
  // The double refuses this code, so registration fails with the valid password.
  ui.lnEdit_RegisterlAuthCode->setText(QStringLiteral("000000"));
  Expect(ui.Btn_UserRegister, QStringLiteral("Registration Failed!"), Page::Device);
  ui.lnEdit_RegisterlAuthCode->setText(QStringLiteral("123456"));
  // Only a successful registration moves to the e-mail login page.
  Expect(ui.Btn_UserRegister, QStringLiteral("Successful Registration"), Page::EmailLogin);
  // The registration ends the code button's count-down at the next tick.
  pages->email().registerCountdown().tick();
  EXPECT_TRUE(ui.Btn_RegisterGetCode->isEnabled());
  // The last register request's JSON body must name the new address as its login.
  const auto body = Requests("register").back().body;
  EXPECT_NE(body.find("\"login\":\"new@example.org\""), std::string::npos) << body;
}

TEST_F(EmailAccountTest, LoginResetAndNoAnswer) {
  ui.lnEdit_LogInEmail->setText(QStringLiteral("me@example.org"));
  // The login button stays disabled while the password field is empty.
  EXPECT_FALSE(ui.Btn_UserLogInEmail->isEnabled());
  // A direct call reaches the page's empty-password check past the disabled button.
  pages->email().logIn();
  EXPECT_EQ(host->toasts.last(), QStringLiteral("Password is empty, please enter the password!"));
  ui.lnEdit_AuthCodeEmail->setText(QStringLiteral("wrong-pw"));
  Expect(ui.Btn_UserLogInEmail, QStringLiteral("Login failure, email or password is incorrect!"),
         Page::Device);

  // Reset: the address needs only an "@"; the cloud must know it.
  ui.lnEdit_EmailAddrPW->setText(QStringLiteral("nobody"));
  // The reset's local check only looks for an "@", so "nobody" fails it and "nobody@x" reaches the
  // cloud.
  Expect(ui.Btn_ResetGetCode, QStringLiteral("Email address error!"), Page::Device);
  ui.lnEdit_EmailAddrPW->setText(QStringLiteral("nobody@x"));
  Expect(ui.Btn_ResetGetCode, QStringLiteral("This email is not registered!"), Page::Device);
  ui.lnEdit_EmailAddrPW->setText(QStringLiteral("me@example.org"));
  ui.Btn_ResetGetCode->click();
  ASSERT_TRUE(WaitUntil([&] { return !ui.Btn_ResetGetCode->isEnabled(); }, 8000));
  // The wrong code makes the cloud refuse the reset.
  ui.lnEdit_EmailAutoCodePW->setText(QStringLiteral("000000"));
  ui.lnEdit_EmailPW->setText(QStringLiteral("secret-2"));
  Expect(ui.Btn_UserResetPW,
         QStringLiteral("Invalid verification code or verification code expired!"), Page::Device);
  ui.lnEdit_EmailAutoCodePW->setText(QStringLiteral("123456"));
  Expect(ui.Btn_UserResetPW, QStringLiteral("Reset Password Succeeded"), Page::EmailLogin);
  // Like registration, the reset ends its count-down at the next tick.
  pages->email().resetCountdown().tick();
  EXPECT_TRUE(ui.Btn_ResetGetCode->isEnabled());

  ui.lnEdit_AuthCodeEmail->setText(QStringLiteral("secret-2"));
  // The new password now works, so the reset changed the double's account.
  Expect(ui.Btn_UserLogInEmail, QStringLiteral("Login Success"), Page::UserCenterEn);
  EXPECT_EQ(ui.label_Email->text(), QStringLiteral("me@example.org"));
  EXPECT_EQ(ui.label_127->text(), QStringLiteral("me@example.org"));
  EXPECT_EQ(state.loginToken, "test-token-0001");

  // No answer at all.
  double_->Stop();
  ui.lnEdit_EmailPW->setText(QStringLiteral("secret-3"));
  Expect(ui.Btn_UserResetPW, QStringLiteral("Network Connection Down!"), Page::UserCenterEn);
}

TEST_F(EmailAccountTest, PasswordChangeFromTheUserCentre) {
  pages->common().setUserInfo("me@example.org", "token-a");
  // The text typed beforehand checks that entering the change page clears the field.
  ui.lineEdit_SecretKey->setText(QStringLiteral("old"));
  ui.Btn_Change_Password->click();
  // The page changes only once the code request succeeds, as the 503 case below shows, so it is
  // awaited.
  ASSERT_TRUE(WaitUntil([&] { return ShownPage() == Page::ChangePassword; }, 8000));
  EXPECT_TRUE(ui.lineEdit_SecretKey->text().isEmpty());
  // The message names the address given to setUserInfo.
  EXPECT_EQ(ui.label_110->text(),
            QStringLiteral("Verification code will be sent to your email address: me@example.org"));

  ui.lineEdit_SecretKey->setText(QStringLiteral("123456"));
  ui.lineEdit_Password->setText(QStringLiteral("12345"));
  ASSERT_TRUE(ui.Btn_ChangePwd_Confirm->isEnabled());
  Expect(ui.Btn_ChangePwd_Confirm,
         QStringLiteral("The password must be at least 6 characters long!"), Page::ChangePassword);
  ui.lineEdit_Password->setText(QStringLiteral("secret-9"));
  // The reset route answers with a code error this time.
  ASSERT_TRUE(double_->SetAnswer("reset", "error:codeerror"));
  Expect(ui.Btn_ChangePwd_Confirm,
         QStringLiteral("Invalid verification code or verification code expired!"),
         Page::ChangePassword);
  ASSERT_TRUE(double_->SetAnswer("reset", "ok"));
  // A successful change moves to the e-mail login page.
  Expect(ui.Btn_ChangePwd_Confirm, QStringLiteral("modify Password Succeeded,Please log in again"),
         Page::EmailLogin);
  EXPECT_TRUE(state.loggedIn);  // still signed in; the page invites a new login

  // A code request that fails otherwise than "not found" says so.
  ASSERT_TRUE(double_->SetAnswer("email", "status:503"));
  // A failed code request leaves the page unchanged and asks for the interface to be entered
  // again.
  Expect(ui.Btn_Change_Password, QStringLiteral("Failed to get code!re-enter this interface"),
         Page::EmailLogin);

  // The English nickname goes to the account configuration.
  ui.Btn_Nickname->click();
  ui.lineEdit->setText(QStringLiteral("Bay 9"));
  ui.pushButton_3->click();
  EXPECT_EQ(ShownPage(), Page::UserCenterEn);
  EXPECT_EQ(ui.label_Nickname->text(), QStringLiteral("Bay 9"));
  // Unlike the Chinese nickname file, the English name is stored as the "nickname" entry of the
  // account configuration.
  EXPECT_EQ(AccountStore().readConfigValue(QStringLiteral("nickname")), QStringLiteral("Bay 9"));
}

}  // namespace
}  // namespace korvain::app
