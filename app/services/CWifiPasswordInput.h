// The password dialog of an access-point row: one password field with a
// character filter, "Confirm" and "Cancel".  A confirmed, non-empty password
// that the VCI's WiFi module can take is kept until the dialog is opened
// again; anything else leaves the stored password empty, so the row sends
// nothing.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include "ui_CWifiPasswordInput.h"

class TMessageBox;

namespace korvain::app {

class CWifiPasswordInput : public QDialog {
  Q_OBJECT

 public:
  explicit CWifiPasswordInput(QWidget* parent);
  ~CWifiPasswordInput() override;

  // The last confirmed password (empty: none, or refused).
  QString password() const { return password_; }
  // Stores `text` and empties the field.
  void setPassword(const QString& text);
  // The network the password is for: a name the module cannot connect with
  // is refused at confirmation too.
  void setNetworkName(const QString& name) { networkName_ = name; }
  void retranslate();

  // For tests: the dialog's form and its last message.
  Ui_CWifiPasswordInput& form() { return ui_; }
  QString messageText() const;

 public slots:
  void InputPass();

 private:
  void showMessage(const QString& text, int ms);

  QString password_;
  QString networkName_;
  Ui_CWifiPasswordInput ui_;
  QPointer<TMessageBox> toast_;
};

}  // namespace korvain::app
