/*
 * Holds the input checks and the submit-button rule the account pages share. Both checks need a
 * match over the whole text, and the button rule switches the enabled state and the style
 * together.
 */
#include "app/remote/AccountRules.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

namespace korvain::app {

namespace {

const char* const kSubmitActiveStyle =
    "color:rgb(255, 255, 255);background-color:rgb(2, 167, 240);border-radius:8px;"
    "border-style:none;font-size:16px;font-family:Microsoft YaHei UI;";
const char* const kSubmitGreyStyle =
    "color:rgb(255, 255, 255);background-color: rgb(215, 215, 215);border-radius:8px;"
    "border-style:none;font-size:16px;font-family:Microsoft YaHei UI;";

// True only when the match starts at 0 and covers every character, so a match found inside the
// text is not enough.
bool WholeMatch(const QRegularExpression& expression, const QString& text) {
  const QRegularExpressionMatch match = expression.match(text);
  return match.hasMatch() && match.capturedStart() == 0 && match.capturedLength() == text.size();
}

}  // namespace

const char* const kSmsLoginActiveStyle =
    "background-color: #02a7f0;color: rgb(255, 255, 255);border-style:none;border-radius:8px;"
    "font-size:16px";
const char* const kSmsLoginDoneStyle =
    "background-color: rgb(215,215,215);color: rgb(255, 255, 255);border-style:none;"
    "border-radius:8px;font-size:16px";

bool isMobileNumber(const QString& text) {
  // The expression is static, so it is compiled once and reused by every call.
  static const QRegularExpression kMobile(QStringLiteral("^1[3|4|5|6|7|8|9][0-9]{9}$"));
  return WholeMatch(kMobile, text);
}

bool isEmailAddress(const QString& text) {
  static const QRegularExpression kEmail(QStringLiteral(
      "^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?"
      "(?:.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$"));
  return WholeMatch(kEmail, text);
}

// An empty field list counts as filled. The style is set only when the state changes, so repeated
// calls with the same fields do nothing. For example, a filled phone field with an empty code
// field disables an enabled button and greys it once.
void applySubmitButtonRule(QPushButton* button, std::initializer_list<const QLineEdit*> fields) {
  bool filled = true;
  for (const QLineEdit* field : fields) filled = filled && !field->text().isEmpty();
  if (filled && !button->isEnabled()) {
    button->setEnabled(true);
    button->setStyleSheet(QLatin1String(kSubmitActiveStyle));
  } else if (!filled && button->isEnabled()) {
    button->setEnabled(false);
    button->setStyleSheet(QLatin1String(kSubmitGreyStyle));
  }
}

}  // namespace korvain::app
