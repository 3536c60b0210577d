#pragma once
// AlertDialog: a white modal panel with a title, a text and one or two buttons in the
// program's light button look. Callers use only showAlert().

#include <QDialog>

#include "app/ui/UiUtils.h"

class QLabel;
class QPushButton;

class AlertDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AlertDialog(QWidget* parent = nullptr);

  // Runs the dialog modally: 1 when the first button was clicked, 2 for the second,
  // 0 when it was closed otherwise (Escape, the window's close button). An empty second
  // text shows the first button alone, 160 px wide. Texts are shown as plain text.
  static int showAlert(QWidget* parent, const QString& title, const QString& text,
                       const QString& firstText, const UiUtils::ColorRole& firstRole,
                       const QString& secondText, const UiUtils::ColorRole& secondRole);

  // Fills the dialog as showAlert does, without running it (for the gallery and tests).
  void setup(const QString& title, const QString& text, const QString& firstText,
             const UiUtils::ColorRole& firstRole, const QString& secondText,
             const UiUtils::ColorRole& secondRole);

  QPushButton* firstButton() const { return firstButton_; }
  QPushButton* secondButton() const { return secondButton_; }

 private:
  QLabel* titleLabel_ = nullptr;
  QLabel* textLabel_ = nullptr;
  QPushButton* firstButton_ = nullptr;
  QPushButton* secondButton_ = nullptr;
};
