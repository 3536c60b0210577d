/*
 * Builds and drives one access-point row. The constructor keeps the row's content hidden until
 * showContent and filters presses on the connect label to open the password dialog. A 500 ms timer
 * turns the flags the page sets (connectMarked, failed, resetRequested) into code-32 notices, a
 * one-time failure toast and a reset. The timer reports only while the dialog holds a non-empty
 * password.
 */
#include "app/services/RouterItem.h"

#include <QMouseEvent>

#include "app/ui/UiUtils.h"

namespace korvain::app {

namespace {

const char* const kConnectStyle =
    "background-color: rgb(2, 167, 240);color: rgb(255, 255, 255);font-size:13px;"
    "border-radius:14px;font-family:Microsoft YaHei UI;";
const char* const kConnectedStyle = "image:url(:/image/Setting/check.png);";

}  // namespace

RouterItem::RouterItem(QWidget* anchor, QWidget* parent, int index)
    : QWidget(parent), index_(index) {
  ui.setupUi(this);
  UiUtils::setPlainTextLabels(this);
  ui.label->lower();  // the white ground under the icon, the name and the button
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);

  passwordDialog = new CWifiPasswordInput(anchor);

  ui.Btn_wifi_Connect->setCursor(Qt::PointingHandCursor);
  ui.Btn_wifi_Connect->installEventFilter(this);
  ui.label_2->hide();
  ui.label_Wifi_Name->hide();
  ui.Btn_wifi_Connect->hide();

  // Held by unique_ptr rather than parented, so the destructor can stop and release it before the
  // dialog is deleted.
  timer = std::make_unique<QTimer>();
  timer->setInterval(500);
  connect(timer.get(), &QTimer::timeout, this, &RouterItem::on_Timer);
  timer->start();
}

RouterItem::~RouterItem() {
  timer->stop();
  timer.reset();
  delete passwordDialog;  // unless its anchor took it first
}

void RouterItem::setName(const QString& text) {
  if (!text.isEmpty()) ui.label_Wifi_Name->setText(text);
}

void RouterItem::showContent() {
  ui.label_2->setVisible(true);
  ui.label_Wifi_Name->setVisible(true);
  ui.Btn_wifi_Connect->setVisible(true);
}

void RouterItem::showConnected(int value) {
  // Any nonzero value counts as marked; the page always passes 1.
  connectMarked = value != 0;
  ui.Btn_wifi_Connect->setText(QString());
  ui.Btn_wifi_Connect->setStyleSheet(QString::fromLatin1(kConnectedStyle));
  emit signalSendRouteCmd(32, index_, QString(), QString());
}

void RouterItem::markConnected() {
  ui.Btn_wifi_Connect->setText(QString());
  ui.Btn_wifi_Connect->setStyleSheet(QString::fromLatin1(kConnectedStyle));
  resetRequested = false;
  emit signalSendRouteCmd(32, index_, QString(), QString());
}

void RouterItem::showConnectButton() {
  ui.Btn_wifi_Connect->setText(QObject::tr("Connect"));
  ui.Btn_wifi_Connect->setStyleSheet(QString::fromLatin1(kConnectStyle));
}

bool RouterItem::showsConnectButton() const {
  return ui.Btn_wifi_Connect->text() == QObject::tr("Connect");
}

void RouterItem::clearFlags() {
  connectMarked = false;
  failed = false;
  resetRequested = false;
}

// A row that shows the connected mark keeps it: only the "Connect" look
// takes the new language's text.
void RouterItem::retranslate() {
  if (!ui.Btn_wifi_Connect->text().isEmpty()) ui.Btn_wifi_Connect->setText(QObject::tr("Connect"));
  if (passwordDialog) passwordDialog->retranslate();
}

bool RouterItem::eventFilter(QObject* watched, QEvent* event) {
  // Only a left press while the "Connect" look shows opens the dialog, so a row with the connected
  // mark (empty text) ignores clicks; the event still goes on unfiltered.
  if (watched == ui.Btn_wifi_Connect && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && showsConnectButton())
    slotShowWidget();
  return QWidget::eventFilter(watched, event);
}

void RouterItem::closeDialog() {
  if (!passwordDialog || !passwordDialog->isVisible()) return;
  passwordDialog->setPassword(QString());
  passwordDialog->hide();
}

void RouterItem::slotShowWidget() {
  if (!passwordDialog) return;
  passwordDialog->setPassword(QString());
  passwordDialog->setNetworkName(name());
  // Over the window where it stands now.
  if (QWidget* anchor = passwordDialog->parentWidget())
    UiUtils::placeOver(*passwordDialog, *anchor->window());
  // exec runs a nested loop, during which the anchor may delete the dialog; the QPointer then
  // reads null, hence the second check.
  passwordDialog->exec();
  if (passwordDialog && !passwordDialog->password().isEmpty())
    emit signalSendRouteCmd(1, index_, name(), passwordDialog->password());
}

void RouterItem::on_Timer() {
  if (passwordDialog && !passwordDialog->password().isEmpty()) {
    if (connectMarked) emit signalSendRouteCmd(32, index_, QString(), QString());
    // The toast shows once: both flags clear here, so the next tick stays silent until the page
    // sets failed again.
    if (failed) {
      emit signalSendRouteTip(QObject::tr("Connection failed!"), 2000);
      failed = false;
      connectMarked = false;
    }
  }
  // Runs after this tick's notices, so a reset requested with failed set still lets the toast show
  // first.
  if (resetRequested) clearFlags();
}

}  // namespace korvain::app
