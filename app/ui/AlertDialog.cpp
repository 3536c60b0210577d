/*
 * Builds and runs a modal alert. The constructor lays out a white panel with a title, a text and
 * two buttons, and each button's click ends the dialog with 1 or 2. setup fills the texts and the
 * button styles. showAlert makes the dialog on the stack, fills it and returns exec()'s result.
 * Closing the dialog any other way rejects it, so exec() then gives 0.
 */
#include "app/ui/AlertDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AlertDialog::AlertDialog(QWidget* parent) : QDialog(parent) {
  // Hides the help button in the title bar. The width stays fixed at 380 px, and the height
  // follows the layout.
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFixedWidth(380);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* main = new QWidget;
  main->setObjectName(QStringLiteral("main"));
  // The selector names this one object, so only the panel turns white; the labels and buttons
  // inside keep their own styles.
  main->setStyleSheet(QStringLiteral("QWidget#main { background-color: white; }"));
  outer->addWidget(main);

  auto* layout = new QVBoxLayout(main);
  layout->setContentsMargins(30, 10, 30, 20);
  layout->setSpacing(15);
  titleLabel_ = UiUtils::createLabel(QString(), UiUtils::font(12, 75), UiUtils::Black);
  titleLabel_->setAlignment(Qt::AlignCenter);
  titleLabel_->setWordWrap(true);
  layout->addWidget(titleLabel_);
  textLabel_ = UiUtils::createLabel(QString(), UiUtils::font(11, 50), UiUtils::Black);
  textLabel_->setAlignment(Qt::AlignCenter);
  textLabel_->setWordWrap(true);
  layout->addWidget(textLabel_);
  layout->addSpacing(20);

  firstButton_ = UiUtils::createButton(QString(), UiUtils::font(10, 50), QString());
  secondButton_ = UiUtils::createButton(QString(), UiUtils::font(10, 50), QString());
  layout->addLayout(UiUtils::hBox(
      10, QVariantList{QVariant::fromValue(firstButton_), QVariant::fromValue(secondButton_)}));
  // done() ends exec() with the given number: 1 for the first button and 2 for the second. Escape
  // or the window's close button reject the dialog instead and give 0.
  connect(firstButton_, &QPushButton::clicked, this, [this]() { done(1); });
  connect(secondButton_, &QPushButton::clicked, this, [this]() { done(2); });
}

void AlertDialog::setup(const QString& title, const QString& text, const QString& firstText,
                        const UiUtils::ColorRole& firstRole, const QString& secondText,
                        const UiUtils::ColorRole& secondRole) {
  setWindowTitle(QStringLiteral(" "));
  titleLabel_->setText(title);
  textLabel_->setText(text);
  firstButton_->setText(firstText);
  firstButton_->setStyleSheet(
      UiUtils::buttonStyle(30, QStringLiteral("0px 10px"), 80, UiUtils::Light, firstRole));
  // With no second text, the second button is hidden and the first is fixed at 160 px, so a
  // one-button alert shows a single wider button.
  if (secondText.isEmpty()) {
    firstButton_->setFixedWidth(160);
    secondButton_->hide();
  } else {
    secondButton_->setText(secondText);
    secondButton_->setStyleSheet(
        UiUtils::buttonStyle(30, QStringLiteral("0px 10px"), 80, UiUtils::Light, secondRole));
  }
}

int AlertDialog::showAlert(QWidget* parent, const QString& title, const QString& text,
                           const QString& firstText, const UiUtils::ColorRole& firstRole,
                           const QString& secondText, const UiUtils::ColorRole& secondRole) {
  AlertDialog dialog(parent);
  dialog.setup(title, text, firstText, firstRole, secondText, secondRole);
  return dialog.exec();
}
