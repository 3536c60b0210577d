/*
 * Holds the language test and the e-mail login call that the account pages share; the login goes
 * through callCloud on the background runner.
 */
#include "app/remote/AccountFlow.h"

#include "app/services/LanguageSwitch.h"

namespace korvain::app {

bool AccountFlow::chinese() { return !isEnglishLanguage; }

bool AccountFlow::callEmailLogin(const char* kind, const QString& user, const QString& password,
                                 std::function<void(LoginAnswer)> done) {
  // The texts are turned into std::string here on the GUI thread, so the worker lambda captures
  // only plain copies.
  const std::string name = user.toStdString(), secret = password.toStdString();
  return callCloud<LoginAnswer>(
      kind,
      [name, secret](Cloudtalker& cloud) {
        LoginAnswer answer;
        answer.accepted = cloud.UserLoginEmail(name, secret, answer.token);
        return answer;
      },
      std::move(done));
}

}  // namespace korvain::app
