/*
 * Drives the account pages on the GUI side: the constructor sets input validators and wires the
 * buttons, and openAccount picks the page by language and sign-in. The SMS flow goes
 * requestSmsCode, then signInSms, then setUserInfo, with each cloud step sent through callCloud so
 * its answer comes back on the GUI thread. AccountState holds the sign-in that setUserInfo sets
 * and signOut forgets, and AccountStore holds the nicknames. Every change of the shown name is
 * announced as UserChanged on the AppShared bus, where an empty name means signed out.
 */
#include "app/remote/AccountPage.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "app/core/AppShared.h"
#include "app/remote/AccountRules.h"
#include "app/remote/AccountState.h"
#include "app/remote/AccountStore.h"
#include "ui_KorvainClass.h"

namespace korvain::app {

AccountPage::AccountPage(const AccountContext& context)
    : AccountFlow(context), smsCountdown_(context.ui.Btn_Get_Pass_2) {
  Ui_KorvainClass& ui = ctx_.ui;
  // The validator lets a partial number be typed but accepts only exactly eleven digits; the code
  // field below takes one to six digits.
  ui.lineEdit_phone_number_2->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9]{11}")), ui.lineEdit_phone_number_2));
  ui.lineEdit_Pass_2->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9]{1,6}")), ui.lineEdit_Pass_2));
  // Names and addresses are shown as they were typed, never as markup.
  for (QLabel* label :
       {ui.label_85, ui.label_phone_number, ui.label_127, ui.label_Nickname, ui.label_Email})
    label->setTextFormat(Qt::PlainText);

  connect(ui.Btn_Get_Pass_2, &QPushButton::clicked, this, &AccountPage::requestSmsCode);
  connect(ui.Btn_User_Login_2, &QPushButton::clicked, this, &AccountPage::signInSms);
  connect(ui.Btn_Exit_User, &QPushButton::clicked, this, &AccountPage::signOut);
  connect(ui.Btn_Logout, &QPushButton::clicked, this, &AccountPage::signOut);
  connect(ui.pushButton_3, &QPushButton::clicked, this, &AccountPage::modifyNickname);
  connect(ui.Btn_User_Name, &QPushButton::clicked, this, &AccountPage::showModifyNamePage);
  connect(ui.Btn_Nickname, &QPushButton::clicked, this, &AccountPage::showModifyNamePage);
  connect(ui.Btn_Return_3, &QPushButton::clicked, this, &AccountPage::showUserCenterPage);
  // Only edits to the code field re-check the login button, although the rule looks at both
  // fields.
  connect(ui.lineEdit_Pass_2, &QLineEdit::textChanged, this, [this] {
    applySubmitButtonRule(ctx_.ui.Btn_User_Login_2,
                          {ctx_.ui.lineEdit_phone_number_2, ctx_.ui.lineEdit_Pass_2});
  });
  connect(ui.lineEdit, &QLineEdit::textChanged, this,
          [this] { applySubmitButtonRule(ctx_.ui.pushButton_3, {ctx_.ui.lineEdit}); });
}

void AccountPage::openAccount() {
  Ui_KorvainClass& ui = ctx_.ui;
  ui.Btn_Setting->setChecked(true);
  Page page;
  if (chinese()) {
    if (ctx_.state.loggedIn) {
      page = Page::UserCenter;
    } else {
      ui.lineEdit_phone_number_2->setPlaceholderText(QObject::tr("Enter phone number"));
      ui.lineEdit_Pass_2->setPlaceholderText(QObject::tr("Enter dynamic password"));
      page = Page::SmsLogin;
    }
  } else {
    page = ctx_.state.loggedIn ? Page::UserCenterEn : Page::EmailLogin;
  }
  ctx_.host.wakeMonitor();
  ctx_.host.showPage(page);
}

void AccountPage::requestSmsCode() {
  std::string number = ctx_.ui.lineEdit_phone_number_2->text().toStdString();
  // Checked before any cloud call: a number the rule rejects only raises a toast.
  if (!isMobileNumber(QString::fromStdString(number))) {
    ctx_.host.toast(QObject::tr("Mobile number format error!"));
    return;
  }
  // A click while an "sms-code" request is on its way makes callCloud return false, and the click
  // is dropped without a message.
  callCloud<unsigned long>(
      "sms-code", [number](Cloudtalker& cloud) mutable { return cloud.GetSMSAuthCode(number); },
      [this](unsigned long status) {
        Ui_KorvainClass& ui = ctx_.ui;
        // Any status other than 200 counts as failure. On success the countdown starts, the code
        // button is disabled and the login button turns active.
        if (status != 200) {
          ctx_.host.toast(QObject::tr("Failed to get code!"));
          return;
        }
        smsCountdown_.start();
        ui.Btn_Get_Pass_2->setEnabled(false);
        if (!ui.Btn_User_Login_2->isEnabled()) {
          ui.Btn_User_Login_2->setEnabled(true);
          ui.Btn_User_Login_2->setStyleSheet(QLatin1String(kSmsLoginActiveStyle));
        }
      });
}

void AccountPage::signInSms() {
  const std::string code = ctx_.ui.lineEdit_Pass_2->text().toStdString();
  const std::string number = ctx_.ui.lineEdit_phone_number_2->text().toStdString();
  // Only emptiness is checked here; the validators shape the texts as they are typed.
  if (code.empty() || number.empty()) {
    ctx_.host.toast(QObject::tr("The mobile phone number or verification code is empty"));
    return;
  }
  callCloud<LoginAnswer>(
      "sms-login",
      [number, code](Cloudtalker& cloud) {
        std::string user = number, secret = code;
        LoginAnswer answer;
        answer.accepted = cloud.UserLogin(user, secret, answer.token);
        return answer;
      },
      [this, number](LoginAnswer answer) {
        if (!answer.accepted) {
          ctx_.host.toast(
              QObject::tr("Login failed, please make sure the verification code is correct"));
          return;
        }
        setUserInfo(number, answer.token);
        // Once the account is signed in, this ends the code countdown and greys the login button.
        smsCountdown_.finishAtNextTick();
        ctx_.ui.Btn_User_Login_2->setEnabled(false);
        ctx_.ui.Btn_User_Login_2->setStyleSheet(QLatin1String(kSmsLoginDoneStyle));
      });
}

void AccountPage::setUserInfo(const std::string& userName, const std::string& token) {
  // A login without a name or a token leaves the state, the labels and the page as they were, and
  // shows no toast.
  if (userName.empty() || token.empty()) return;
  Ui_KorvainClass& ui = ctx_.ui;
  const QString user = QString::fromStdString(userName);
  const bool zh = chinese();
  if (zh) {
    // The SMS nickname is read from its file at each login; when there is none, the phone number
    // is shown in its place.
    ctx_.state.nickname = ctx_.store.readNickname();
    const QString shown = ctx_.state.nickname.isEmpty() ? user : ctx_.state.nickname;
    ui.label_85->setText(shown);
    ui.Btn_User_Name->setText(shown);
    sendUserChanged(shown);
    ui.label_phone_number->setText(user);
  } else {
    // The e-mail account takes its nickname from the configuration's "nickname" value and shows
    // the address beside it.
    ctx_.state.accountNickname = ctx_.store.readConfigValue(QStringLiteral("nickname"));
    const QString shown = ctx_.state.accountNickname.isEmpty() ? user : ctx_.state.accountNickname;
    ui.label_127->setText(shown);
    ui.label_Nickname->setText(shown);
    ui.label_Email->setText(user);
    sendUserChanged(shown);
  }
  ctx_.state.loggedIn = true;
  ctx_.state.loginToken = token;
  ctx_.host.toast(QObject::tr("Login Success"));
  ctx_.host.showPage(zh ? Page::UserCenter : Page::UserCenterEn);
}

void AccountPage::signOut() {
  // An empty name on the bus stands for no signed-in user. The fields are cleared and the
  // countdown stopped so the login page starts afresh.
  sendUserChanged(QString());
  ctx_.ui.lineEdit_phone_number_2->clear();
  ctx_.ui.lineEdit_Pass_2->clear();
  ctx_.state.forgetLogin();
  smsCountdown_.finishAtNextTick();
  ctx_.host.showPage(chinese() ? Page::SmsLogin : Page::EmailLogin);
}

void AccountPage::showModifyNamePage() {
  ctx_.host.showPage(Page::ModifyName);
  ctx_.ui.lineEdit->setPlaceholderText(QObject::tr("Enter nickname"));
  // Clearing the field fires textChanged, so the submit rule greys pushButton_3 until a name is
  // typed.
  ctx_.ui.lineEdit->clear();
}

void AccountPage::showUserCenterPage() {
  ctx_.host.showPage(chinese() ? Page::UserCenter : Page::UserCenterEn);
}

void AccountPage::modifyNickname() {
  Ui_KorvainClass& ui = ctx_.ui;
  const QString name = ui.lineEdit->text();
  if (name.isEmpty()) {
    ctx_.host.toast(QObject::tr("Name is empty, please re-enter"));
    return;
  }
  // The new name goes to the account of the interface language: the SMS nickname file in Chinese,
  // the configuration's "nickname" otherwise. State, labels and bus get the name in either case.
  if (chinese()) {
    ctx_.state.nickname = name;
    ctx_.store.writeNickname(name);
    ui.label_85->setText(name);
    ui.Btn_User_Name->setText(name);
    sendUserChanged(name);
    ctx_.host.showPage(Page::UserCenter);
  } else {
    ctx_.state.accountNickname = name;
    ctx_.store.writeConfigValue(QStringLiteral("nickname"), name);
    ui.label_127->setText(name);
    ui.label_Nickname->setText(name);
    sendUserChanged(name);
    ctx_.host.showPage(Page::UserCenterEn);
  }
}

void AccountPage::sendUserChanged(const QString& name) {
  // Every name change, sign-in and sign-out passes through here as a UserChanged signal on the
  // shared bus.
  AppShared::sendSignal(&AppShared::instance(), UserChanged, name);
}

}  // namespace korvain::app
