// Rules the account pages share: the mobile-number and e-mail checks and the
// submit-button state of a page (enabled, in the active style, only while
// every watched field holds text).
#pragma once

#include <QString>
#include <initializer_list>

class QLineEdit;
class QPushButton;

namespace korvain::app {

// An 11-digit mainland mobile number: "1", a digit 3 to 9, nine digits.
bool isMobileNumber(const QString& text);
// The e-mail address check of the registration page.
bool isEmailAddress(const QString& text);

// Enables `button` with the active style when every field holds text and it
// is disabled; disables it with the grey style when a field is empty and it
// is enabled.
void applySubmitButtonRule(QPushButton* button, std::initializer_list<const QLineEdit*> fields);

// Styles of the SMS login button after a code was sent and after a login.
extern const char* const kSmsLoginActiveStyle;
extern const char* const kSmsLoginDoneStyle;

}  // namespace korvain::app
