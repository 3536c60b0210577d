#include "app/services/CWifiPasswordInput.h"

#include <QRegExp>
#include <QRegExpValidator>

#include "app/services/WifiInputRules.h"
#include "app/ui/TMessageBox.h"
#include "app/ui/UiUtils.h"

namespace korvain::app {

namespace {

// Letters, digits and the signs a router password may hold; the range "+-_"
// spans '+' to '_' (digits, ',', '.', ':', ';', '?', '@', brackets, '\').
// No blank, no quotation marks, no character outside ASCII.
const char* const kPasswordPattern = "^[A-Za-z0-9`~!@#$%^&*()+-_=<>,.\\/]+$";

}  // namespace

CWifiPasswordInput::CWifiPasswordInput(QWidget* parent) : QDialog(parent) {
  ui_.setupUi(this);
  UiUtils::setPlainTextLabels(this);
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Tool);
  setPassword(QString());
  ui_.lineEdit_Router_Pass->setValidator(new QRegExpValidator(
      QRegExp(QString::fromLatin1(kPasswordPattern), Qt::CaseSensitive), ui_.lineEdit_Router_Pass));
  connect(ui_.Btn_Confirm_Pass, &QPushButton::clicked, this, &CWifiPasswordInput::InputPass);
  connect(ui_.Btn_Cancel_Pass, &QPushButton::clicked, this, &QWidget::hide);
}

CWifiPasswordInput::~CWifiPasswordInput() = default;  // the toast goes with its parent

void CWifiPasswordInput::setPassword(const QString& text) {
  password_ = text;
  ui_.lineEdit_Router_Pass->clear();
}

void CWifiPasswordInput::retranslate() {
  ui_.label_34->setText(QObject::tr("Please enter the router password"));
  ui_.Btn_Cancel_Pass->setText(QObject::tr("Cancel"));
  ui_.Btn_Confirm_Pass->setText(QObject::tr("Confirm"));
}

QString CWifiPasswordInput::messageText() const { return toast_ ? toast_->tipText() : QString(); }

void CWifiPasswordInput::showMessage(const QString& text, int ms) {
  if (toast_) toast_->close();  // deletes itself
  toast_ = new TMessageBox(this);
  toast_->setTipText(text, ms);
  toast_->move(geometry().center() - QPoint(toast_->width() / 2, toast_->height() / 2));
  toast_->show();
}

// A password the module would refuse is refused here, with the reason, so the
// user does not wait for a connection that cannot be made.
void CWifiPasswordInput::InputPass() {
  password_ = ui_.lineEdit_Router_Pass->text();
  if (password_.isEmpty()) {
    showMessage(QObject::tr("Password is empty, please enter the password!"), 1200);
  } else {
    const QString refusal = connectRefusal(networkName_, password_);
    if (!refusal.isEmpty()) {
      password_.clear();
      showMessage(refusal, 3000);
    }
  }
  hide();
}

}  // namespace korvain::app
