/*
 * Drives the email account pages, sign-in, registration, password reset and password change, by
 * checking their fields on the calling thread and sending one Cloudtalker request through
 * callCloud or callEmailLogin. Each answer callback then toasts, starts or finishes a code
 * countdown, or switches pages. The two countdowns belong to the register and reset code buttons,
 * and a successful sign-in, registration, reset or change finishes the relevant ones at their next
 * tick. A successful sign-in hands the token to the shared AccountPage and the credentials to
 * RememberedCredentials. Reset and change share resetOrChange and the same cloud call, differing
 * only in where their fields come from and in the success text.
 */
#include "app/remote/EmailAccountPage.h"

#include <QCheckBox>

#include "app/remote/AccountPage.h"
#include "app/remote/AccountRules.h"
#include "app/remote/RememberedCredentials.h"
#include "ui_KorvainClass.h"

namespace korvain::app {

namespace {

// The two register-button styles differ only in font size: the first is used while counting down,
// the second when idle.
const char* const kRegisterCountingStyle =
    "color:rgb(2, 167, 240);background-color:rgb(255, 255, 255);font-size:15px;"
    "border-radius:5px;font-family:Microsoft YaHei UI;border-style:none;";
const char* const kRegisterIdleStyle =
    "color:rgb(2, 167, 240);background-color:rgb(255, 255, 255);font-size:13px;"
    "border-radius:5px;font-family:Microsoft YaHei UI;border-style:none;";

constexpr int kMinPasswordLength = 6;

}  // namespace

// The reset countdown gets no styles and, when it ends, re-enables the reset submit button; the
// register countdown gets styles and no end call.
EmailAccountPage::EmailAccountPage(const AccountContext& context, AccountPage& common,
                                   RememberedCredentials& remembered)
    : AccountFlow(context),
      common_(common),
      remembered_(remembered),
      registerCountdown_(context.ui.Btn_RegisterGetCode, QLatin1String(kRegisterCountingStyle),
                         QLatin1String(kRegisterIdleStyle)),
      resetCountdown_(context.ui.Btn_ResetGetCode, QString(), QString(),
                      [this] { ctx_.ui.Btn_UserResetPW->setEnabled(true); }) {
  Ui_KorvainClass& ui = ctx_.ui;
  connect(ui.Btn_UserLogInEmail, &QPushButton::clicked, this, &EmailAccountPage::logIn);
  // The checkbox changes go straight to RememberedCredentials; this page itself saves credentials
  // only after a successful sign-in.
  connect(ui.cBox_AutoLogIn, &QCheckBox::stateChanged, &remembered_,
          &RememberedCredentials::autoSignInChanged);
  connect(ui.cBox_RemberPW, &QCheckBox::stateChanged, &remembered_,
          &RememberedCredentials::rememberPasswordChanged);
  connect(ui.Btn_RegisterGetCode, &QPushButton::clicked, this,
          &EmailAccountPage::requestRegisterCode);
  connect(ui.Btn_UserRegister, &QPushButton::clicked, this, &EmailAccountPage::registerUser);
  connect(ui.Btn_ResetGetCode, &QPushButton::clicked, this, &EmailAccountPage::requestResetCode);
  connect(ui.Btn_UserResetPW, &QPushButton::clicked, this, &EmailAccountPage::resetPassword);
  connect(ui.Btn_Change_Password, &QPushButton::clicked, this,
          &EmailAccountPage::openPasswordChange);
  connect(ui.Btn_ChangePwd_Confirm, &QPushButton::clicked, this, &EmailAccountPage::changePassword);
  // Both back buttons lead to the email login page.
  for (QPushButton* back : {ui.Btn_Return_4, ui.Btn_Return_5})
    connect(back, &QPushButton::clicked, this, [this] { ctx_.host.showPage(Page::EmailLogin); });
  connect(ui.Btn_Return, &QPushButton::clicked, this,
          [this] { ctx_.host.showPage(Page::UserCenterEn); });

  // Each submit button follows the one field named here.
  connect(ui.lnEdit_AuthCodeEmail, &QLineEdit::textChanged, this, [this] {
    applySubmitButtonRule(ctx_.ui.Btn_UserLogInEmail,
                          {ctx_.ui.lnEdit_LogInEmail, ctx_.ui.lnEdit_AuthCodeEmail});
  });
  connect(ui.lnEdit_RegisterPW, &QLineEdit::textChanged, this, [this] {
    applySubmitButtonRule(ctx_.ui.Btn_UserRegister,
                          {ctx_.ui.lnEdit_RegisterEmailAddress, ctx_.ui.lnEdit_RegisterlAuthCode,
                           ctx_.ui.lnEdit_RegisterPW});
  });
  connect(ui.lnEdit_EmailPW, &QLineEdit::textChanged, this, [this] {
    applySubmitButtonRule(
        ctx_.ui.Btn_UserResetPW,
        {ctx_.ui.lnEdit_EmailPW, ctx_.ui.lnEdit_EmailAddrPW, ctx_.ui.lnEdit_EmailAutoCodePW});
  });
  connect(ui.lineEdit_Password, &QLineEdit::textChanged, this, [this] {
    applySubmitButtonRule(ctx_.ui.Btn_ChangePwd_Confirm,
                          {ctx_.ui.lineEdit_SecretKey, ctx_.ui.lineEdit_Password});
  });
}

void EmailAccountPage::requestRegisterCode() {
  const QString email = ctx_.ui.lnEdit_RegisterEmailAddress->text();
  // Registration checks the whole address with isEmailAddress, while requestResetCode asks only
  // for an '@'.
  if (!isEmailAddress(email)) {
    ctx_.host.toast(QObject::tr("Email Error!"));
    return;
  }
  const std::string address = email.toStdString();
  // The flag is false here and true in the reset and change code requests.
  callCloud<unsigned long>(
      "register-code",
      [address](Cloudtalker& cloud) { return cloud.GetEmailAuthCode(address, false); },
      [this](unsigned long status) {
        // 200 starts the countdown and disables the button; 400, 404 and any other status each get
        // their own toast and leave the button usable.
        if (status == 200) {
          registerCountdown_.start();
          ctx_.ui.Btn_RegisterGetCode->setEnabled(false);
        } else if (status == 400) {
          ctx_.host.toast(QObject::tr("Email has been registered!"));
        } else if (status == 404) {
          ctx_.host.toast(QObject::tr("Email does not exist!"));
        } else {
          ctx_.host.toast(QObject::tr("Failed to get code!"));
        }
      });
}

void EmailAccountPage::registerUser() {
  const std::string email = ctx_.ui.lnEdit_RegisterEmailAddress->text().toStdString();
  const std::string code = ctx_.ui.lnEdit_RegisterlAuthCode->text().toStdString();
  const std::string password = ctx_.ui.lnEdit_RegisterPW->text().toStdString();
  // Checks run in order and stop at the first failure, so one toast shows at a time.
  if (email.empty()) {
    ctx_.host.toast(QObject::tr("The email address cannot be empty"));
    return;
  }
  if (code.empty()) {
    ctx_.host.toast(QObject::tr("The verification code cannot be empty"));
    return;
  }
  // The std::string length counts UTF-8 bytes, not characters.
  if (password.size() < kMinPasswordLength) {
    ctx_.host.toast(QObject::tr("The password must be at least 6 characters long!"));
    return;
  }
  callCloud<unsigned long>(
      "register",
      [email, password, code](Cloudtalker& cloud) {
        return cloud.EmailUserRegister(email, password, code);
      },
      [this](unsigned long status) {
        if (status == 200) {
          ctx_.host.toast(QObject::tr("Successful Registration"));
          registerCountdown_.finishAtNextTick();
          // Success finishes the register countdown and shows the email login page.
          ctx_.host.showPage(Page::EmailLogin);
        } else if (status == 0) {
          ctx_.host.toast(QObject::tr("Network Connection Down!"));
        } else {
          ctx_.host.toast(QObject::tr("Registration Failed!"));
        }
      });
}

void EmailAccountPage::logIn() {
  const QString email = ctx_.ui.lnEdit_LogInEmail->text();
  const QString password = ctx_.ui.lnEdit_AuthCodeEmail->text();
  if (email.isEmpty()) {
    ctx_.host.toast(QObject::tr("The email cannot be empty!"));
    return;
  }
  if (password.isEmpty()) {
    ctx_.host.toast(QObject::tr("Password is empty, please enter the password!"));
    return;
  }
  // Email and password are captured by value, so the callback saves exactly what was submitted
  // even if the fields change meanwhile.
  callEmailLogin("email-login", email, password, [this, email, password](LoginAnswer answer) {
    if (!answer.accepted) {
      ctx_.host.toast(QObject::tr("Login failure, email or password is incorrect!"));
      return;
    }
    // A refused login only toasts; on success the account page gets the email and token first,
    // then both countdowns end and the credentials are saved.
    common_.setUserInfo(email.toStdString(), answer.token);
    registerCountdown_.finishAtNextTick();
    resetCountdown_.finishAtNextTick();
    remembered_.saveLoginConfig(email, password);
  });
}

void EmailAccountPage::requestResetCode() {
  const QString email = ctx_.ui.lnEdit_EmailAddrPW->text();
  if (email.isEmpty()) {
    ctx_.host.toast(QObject::tr("The email address cannot be empty!"));
    return;
  }
  // Only an '@' is required here, unlike requestRegisterCode.
  if (!email.contains(QLatin1Char('@'))) {
    ctx_.host.toast(QObject::tr("Email address error!"));
    return;
  }
  const std::string address = email.toStdString();
  callCloud<unsigned long>(
      "reset-code", [address](Cloudtalker& cloud) { return cloud.GetEmailAuthCode(address, true); },
      [this](unsigned long status) {
        if (status == 200) {
          resetCountdown_.start();
          ctx_.ui.Btn_ResetGetCode->setEnabled(false);
        } else if (status == 404) {
          ctx_.host.toast(QObject::tr("This email is not registered!"));
        } else {
          ctx_.host.toast(QObject::tr("Failed to get code!"));
        }
      });
}

void EmailAccountPage::resetPassword() {
  const QString email = ctx_.ui.lnEdit_EmailAddrPW->text();
  const QString code = ctx_.ui.lnEdit_EmailAutoCodePW->text();
  const QString password = ctx_.ui.lnEdit_EmailPW->text();
  if (email.isEmpty()) {
    ctx_.host.toast(QObject::tr("The mailbox cannot be empty"));
    return;
  }
  // Only the email is checked here; resetOrChange checks the code and then the password length.
  resetOrChange("reset", email, password, code, QObject::tr("Reset Password Succeeded"));
}

void EmailAccountPage::openPasswordChange() {
  Ui_KorvainClass& ui = ctx_.ui;
  // Both fields are cleared before the code is requested, so the change page opens empty.
  ui.lineEdit_SecretKey->clear();
  ui.lineEdit_Password->clear();
  const QString email = ui.label_Email->text();
  ui.label_110->setText(QStringLiteral("Verification code will be sent to your email address: ") +
                        email);
  const std::string address = email.toStdString();
  callCloud<unsigned long>(
      "change-code",
      [address](Cloudtalker& cloud) { return cloud.GetEmailAuthCode(address, true); },
      [this](unsigned long status) {
        // The change page is shown only after the code was sent; 404 stays silent and other
        // statuses ask the user to come back.
        if (status == 200)
          ctx_.host.showPage(Page::ChangePassword);
        else if (status != 404)
          ctx_.host.toast(QObject::tr("Failed to get code!re-enter this interface"));
      });
}

void EmailAccountPage::changePassword() {
  // The address comes from the signed-in label, not from a field, and the code from the secret key
  // field.
  resetOrChange("change", ctx_.ui.label_Email->text(), ctx_.ui.lineEdit_Password->text(),
                ctx_.ui.lineEdit_SecretKey->text(),
                QObject::tr("modify Password Succeeded,Please log in again"));
}

// The checks and the request shared by the reset and the change: a code and
// a new password of at least six characters; 200 shows `success` and the
// login page.
void EmailAccountPage::resetOrChange(const char* kind, const QString& email,
                                     const QString& password, const QString& code,
                                     const QString& success) {
  if (code.isEmpty()) {
    ctx_.host.toast(QObject::tr("The verification code cannot be empty"));
    return;
  }
  if (password.size() < kMinPasswordLength) {
    ctx_.host.toast(QObject::tr("The password must be at least 6 characters long!"));
    return;
  }
  const std::string address = email.toStdString(), secret = password.toStdString(),
                    digits = code.toStdString();
  // `kind` only names the request for callCloud; reset and change both call
  // EmailUserResetPassword.
  callCloud<unsigned long>(
      kind,
      [address, secret, digits](Cloudtalker& cloud) {
        return cloud.EmailUserResetPassword(address, secret, digits);
      },
      [this, success](unsigned long status) {
        // Statuses other than 200, 0 and 400 show nothing.
        if (status == 200) {
          ctx_.host.toast(success);
          resetCountdown_.finishAtNextTick();
          ctx_.host.showPage(Page::EmailLogin);
        } else if (status == 0) {
          ctx_.host.toast(QObject::tr("Network Connection Down!"));
        } else if (status == 400) {
          ctx_.host.toast(QObject::tr("Invalid verification code or verification code expired!"));
        }
      });
}

}  // namespace korvain::app
