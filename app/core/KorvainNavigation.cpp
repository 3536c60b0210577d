// The main window's navigation, wiring handlers, toasts and small slots.
#include <QDesktopServices>
#include <QMouseEvent>
#include <QStyle>
#include <QUrl>
#include <cstdio>

#include "MessageYesNo.h"
#include "QDiagCarModel.h"
#include "SysTrayIconWidget.h"
#include "TMessageBox.h"
#include "app/core/AppShared.h"
#include "app/core/Korvain.h"
#include "platform/Settings.h"
#include "platform/SysInfo.h"

using korvain::app::AppShared;
using korvain::app::SharedSignal;

namespace {

// These are indices into ui.Tab_Stack and also the values stored in currentPage. The monitor
// thread compares currentPage with its own constants 1 and 7, so those values must stay in step.
constexpr int kDevicePage = 0;
constexpr int kRemotePage = 1;
constexpr int kSessionPage = 7;
constexpr int kUpdatePage = 9;
constexpr int kPasswordPage = 12;
constexpr int kRegisterPage = 13;
constexpr int kLanPage = 20;
constexpr int kSettingsPage = 21;
constexpr int kDriverPage = 22;

// The maker's web site, opened by a click on the logo.
constexpr const char* kWebSiteSetting = "MakerWebSite";
constexpr const char* kWebSiteDefault = "https://www.korvain.example";

const char* const kGreyButtonStyle =
    "background-color: rgb(215, 215, 215);color: rgb(255, 255, 255);border-radius:5px;"
    "font-size:17px;font-family:Microsoft YaHei UI;";

}  // namespace

// This sets the visible stack page and the shared atomic together. The monitor reads currentPage
// on every pass and treats a change as a reason to refresh.
void Korvain::showPage(int index) {
  ui.Tab_Stack->setCurrentIndex(index);
  currentPage = index;
}

void Korvain::showDevicePage() { showPage(kDevicePage); }

void Korvain::showDriverPage() {
  showPage(kDriverPage);
  AppShared::sendSignal(&AppShared::instance(), korvain::app::ReloadDrivers, QString());
}

void Korvain::showRemotePage() {
  if (sessionShown) {
    // This returns before the selector is checked, so neither the remote page nor the LAN page is
    // shown while a session is up.
    currentPage = kSessionPage;  // the next refresh brings the session page up
    return;
  }
  // A selector other than 1 or 2 leaves the page as it is.
  if (remotePageSelector == 1)
    showPage(kRemotePage);
  else if (remotePageSelector == 2)
    showPage(kLanPage);
}

void Korvain::showSettingsPage() {
  showPage(kSettingsPage);
  // The settings page reloads its switches here once it is built.
}

void Korvain::setToolButtonEnabled(QPushButton* button, bool enable) {
  button->setEnabled(enable);
  // The dynamic "Enable" property is an empty string when enabled and false when disabled, for
  // style-sheet selectors to match. Qt does not restyle on a property change by itself, so the
  // unpolish/polish pair re-applies the sheet.
  button->setProperty("Enable", enable ? QVariant(QString()) : QVariant(false));
  style()->unpolish(button);
  style()->polish(button);
}

void Korvain::enableRebootButton(bool enable) { setToolButtonEnabled(ui.Btn_Reboot_VCI, enable); }
void Korvain::enableTestButton(bool enable) { setToolButtonEnabled(ui.Btn_Test_VCI, enable); }
void Korvain::enableFirmwareButton(bool enable) {
  setToolButtonEnabled(ui.Btn_Firmware_Update, enable);
}
void Korvain::enableMoreVciButton(bool enable) { setToolButtonEnabled(ui.Btn_More_VCI, enable); }
void Korvain::enableRouterButton(bool enable) {
  setToolButtonEnabled(ui.Btn_Router_Connect, enable);
}

void Korvain::ClickButton_Min() { showMinimized(); }

void Korvain::ClickButton_Close() { hide(); }

void Korvain::SlotsTMsg(QString text) { SlotsTMsg(text, 1200); }

void Korvain::SlotsTMsg(QString text, int Timer) {
  // The QPointer becomes null once the message box is destroyed, and toasts after that are
  // dropped.
  if (!toast) return;
  const QObject* from = sender();
  // Each toast is also printed to stdout with the sender's object name, which is empty for a
  // direct call. The flush makes the line appear at once.
  std::printf("%s\t%s\n", from ? from->objectName().toLocal8Bit().constData() : "",
              text.toLocal8Bit().constData());
  std::fflush(stdout);
  toast->setTipText(text, Timer);
  // Timer 1500 places the box 280 px from the window's left edge and 1100 places it at 320. Any
  // other value, such as the default 1200, places it at 400. The box is always 260 px down.
  const int k = Timer == 1500 ? 280 : Timer == 1100 ? 320 : 400;
  const QRect g = geometry();
  toast->move(g.x() + k, g.y() + 260);
  toast->show();
}

void Korvain::ImmobileInterface(bool isClick) {
  for (QPushButton* b :
       {ui.Btn_Device, ui.Btn_Drivers, ui.Btn_Remote, ui.Btn_Korvain, ui.Btn_Setting})
    b->setEnabled(isClick);
}

void Korvain::Slot_QTimerCtl(QTimer* timername, QString status) {
  if (!timername) return;
  // A status containing a capital N, such as "ON", starts the timer. Any other status, such as
  // "OFF", stops it.
  if (status.contains(QLatin1Char('N'), Qt::CaseSensitive))
    timername->start();
  else
    timername->stop();
}

void Korvain::showMainWindowFromTray() {
  move(startPos);
  showNormal();
  show();
}

void Korvain::showPowerReminder() {
  powerTipTimer->stop();
  // The timer is stopped first, so the reminder is not raised again. exec blocks in a local loop,
  // and the unique_ptr deletes the dialog when the method returns.
  auto dialog = std::make_unique<MessageYesNo>(QObject::tr("Connect 12V power supply"));
  dialog->exec();
}

void Korvain::mousePressEvent(QMouseEvent* event) {
  if (event->buttons() == Qt::LeftButton) {
    dragging = true;
    // A drag starts only when the left button alone is down. The offset keeps the grabbed point
    // under the cursor.
    dragOffset = event->globalPos() - pos();
  }
  QWidget::mousePressEvent(event);
}

void Korvain::mouseMoveEvent(QMouseEvent* event) {
  // The window follows only while the cursor is within 130 px of its top. At y 140 moves are
  // ignored, yet dragging stays true until the release.
  if (dragging && event->buttons() != Qt::NoButton && event->pos().y() < 130)
    move(event->globalPos() - dragOffset);
  QWidget::mouseMoveEvent(event);
}

void Korvain::mouseReleaseEvent(QMouseEvent* event) {
  dragging = false;
  QWidget::mouseReleaseEvent(event);
}

bool Korvain::eventFilter(QObject* watched, QEvent* event) {
  // Every other event, and every handled press, ends in the base class, so the filter never
  // consumes a press.
  if (event->type() != QEvent::MouseButtonPress ||
      static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
    return QWidget::eventFilter(watched, event);

  if (watched == ui.Label_RefreshLanVCIList) {
    ui.Btn_VCI_Connect->setEnabled(false);
    ui.Btn_VCI_Connect->setStyleSheet(QString::fromLatin1(kGreyButtonStyle));
    emit sig_loadingStart();
    ui.Label_RefreshLanVCIList->hide();
    ui.listWidge__More_VCI->clear();
    // The list query of the VCI-list page runs here once that page is built.
    QTimer::singleShot(2000, this, [this] {
      ui.Label_RefreshLanVCIList->show();
      emit sig_loadingStop();
    });
  } else if (watched == ui.Btn_UpdateWifi_List) {
    const auto s = snapshot();
    // The route list is requested only for connCode 0 or 1 and a VCI with a serial number.
    // Otherwise the press does nothing.
    if ((s.record.connCode == 0 || s.record.connCode == 1) && s.record.SN[0] != '\0') {
      emit sig_loadingStart();
      emit signalSendRouteCmd(0, 0, QString(), QString());
    }
  } else if (watched == ui.lbl_TurnRegister) {
    showPage(kRegisterPage);
  } else if (watched == ui.lbl_TurnResetPW) {
    showPage(kPasswordPage);
  } else if (watched == ui.label_Logo) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(
        korvain::platform::Settings::Get(kWebSiteSetting, kWebSiteDefault))));
  } else if (auto* tile = qobject_cast<QDiagCarModel*>(watched)) {
    (void)tile;  // the diagnosis host takes the tile's brand once it is built
    Solt_Lumbrano_Entry_Daig();
  }
  return QWidget::eventFilter(watched, event);
}

// Three bus ids are handled and all others are ignored. ShowMessage uses 2000, which places the
// toast at the 400 px offset.
void Korvain::onBusSignal(int id, const QVariant& data) {
  switch (id) {
    case korvain::app::CheckUpdateRequested:
      showPage(kUpdatePage);
      break;
    case korvain::app::LoginRequested:
      ClickButton_UserLogInMain();
      break;
    case korvain::app::ShowMessage:
      SlotsTMsg(data.toString(), 2000);
      break;
    default:
      break;
  }
}
