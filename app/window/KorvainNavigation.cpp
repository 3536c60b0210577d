// The main window's navigation, wiring handlers, toasts and small slots.
#include <QDesktopServices>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QUrl>
#include <algorithm>

#include "app/core/AppShared.h"
#include "app/core/Constants.h"
#include "app/window/Korvain.h"
#include "app/core/Logging.h"
#include "app/window/StatusPage.h"
#include "app/core/ToolButtons.h"
#include "app/core/VciListPage.h"
#include "app/core/VciMonitor.h"
#include "app/remote/AccountPages.h"
#include "app/remote/DiagnosisHost.h"
#include "app/window/VciTools.h"
#include "app/remote/RemotePage.h"
#include "app/services/AdvertisingCarousel.h"
#include "app/services/FirmwarePage.h"
#include "app/services/LanguageSwitch.h"
#include "app/services/RouterPage.h"
#include "app/services/SettingsView.h"
#include "app/services/SoftwareUpdatePage.h"
#include "app/ui/MessageYesNo.h"
#include "app/ui/TMessageBox.h"
#include "app/ui/UiUtils.h"

using namespace korvain::app;

// Connects each section and back button to a page switch, so several buttons can share one
// destination. The Remote and Korvain buttons are connected straight to remotePage_ and
// diagnosis_, whose pointers are taken at connect time, so both objects must exist before this
// runs.
void Korvain::wireNavigation() {
  connect(ui.Btn_Device, &QPushButton::clicked, this, [this] { showPage(Page::Device); });
  connect(ui.Btn_Drivers, &QPushButton::clicked, this, [this] {
    showPage(Page::Drivers);
    // The reload is asked for on every click, after the Drivers page is already in view.
    AppShared::sendSignal(&AppShared::instance(), ReloadDrivers, QString());
  });
  connect(ui.Btn_Remote, &QPushButton::clicked, remotePage_.get(), &RemotePage::open);
  connect(ui.Btn_Korvain, &QPushButton::clicked, diagnosis_.get(),
          &DiagnosisHost::showDiagnosisEntry);
  connect(ui.Btn_Setting, &QPushButton::clicked, this, &Korvain::showSettingsPage);
  connect(ui.Btn_Return_Router, &QPushButton::clicked, this, [this] { showPage(Page::Device); });
  for (QPushButton* b : {ui.Btn_Firmware_Cancel, ui.Btn_Firmware_Confirm, ui.Btn_VCI_Cancel})
    connect(b, &QPushButton::clicked, this, [this] { showPage(Page::Device); });
  for (QPushButton* b : {ui.Btn_Return_2, ui.Btn_Return_8, ui.Btn_Return_9})
    connect(b, &QPushButton::clicked, this, &Korvain::showSettingsPage);
  // The login pages' Back goes where the login was asked from.
  for (QPushButton* b : {ui.Btn_Return_11, ui.Btn_Return_12})
    connect(b, &QPushButton::clicked, this, &Korvain::backFromLogin);

  // The device page's tools and the pages they open.
  connect(ui.Btn_Release, &QPushButton::clicked, this, &Korvain::Release_VCI_occupation);
  connect(ui.Btn_Reboot_VCI, &QPushButton::clicked, this, &Korvain::ClickButton_vciReboot);
  connect(ui.Btn_Test_VCI, &QPushButton::clicked, this, &Korvain::ClickButton_requestBuzz);
  connect(ui.Btn_Firmware_Update, &QPushButton::clicked, this, &Korvain::Firmware_Init);
  connect(ui.Btn_More_VCI, &QPushButton::clicked, this, &Korvain::InitMoreVci);
  connect(ui.Btn_Router_Connect, &QPushButton::clicked, this, &Korvain::RountInit);
  connect(ui.Btn_Firmware_Upgrade, &QPushButton::clicked, this, &Korvain::ClickButton_upAll);
  // The refresh label is not a button: eventFilter below turns its left press into a VCI list
  // refresh.
  ui.Label_RefreshLanVCIList->setCursor(Qt::PointingHandCursor);
  ui.Label_RefreshLanVCIList->installEventFilter(this);
  connect(ui.Btn_VCI_Connect, &QPushButton::clicked, this, &Korvain::SlotsClickItem);
  connect(ui.listWidge__More_VCI, &QListWidget::itemClicked, this, &Korvain::Slot_SelectStatus);
  // This click is also handled in eventFilter, which sends the route command only when a VCI is
  // attached by USB or RJ45.
  ui.Btn_UpdateWifi_List->setCursor(Qt::PointingHandCursor);
  ui.Btn_UpdateWifi_List->installEventFilter(this);
  connect(ui.Btn_Modify_Router, &QPushButton::clicked, this, &Korvain::Btn_Modify_Router_clicked);
  connect(ui.Btn_Reset_Router, &QPushButton::clicked, this, &Korvain::Btn_Route_Restor_clicked);
  connect(ui.Btn_Save_Router, &QPushButton::clicked, this, &Korvain::Btn_Save_Router_clicked);
  connect(ui.Btn_Detection_Update, &QPushButton::clicked, this,
          &Korvain::ClickButton_Software_Update);

  connect(ui.Btn_Min, &QPushButton::clicked, this, &Korvain::ClickButton_Min);
  connect(ui.Btn_Close, &QPushButton::clicked, this, &Korvain::ClickButton_Close);
  connect(ui.vci_btnLogin, &QPushButton::clicked, this, &Korvain::ClickButton_UserLogInMain);

  // SignalsTMsg has two overloads, so qOverload picks each pair. The one-argument slot shows the
  // toast for kToastMs.
  connect(this, qOverload<QString, int>(&Korvain::SignalsTMsg), this,
          qOverload<QString, int>(&Korvain::SlotsTMsg));
  connect(this, qOverload<QString>(&Korvain::SignalsTMsg), this,
          qOverload<QString>(&Korvain::SlotsTMsg));
}

namespace {

// The navigation button whose section a page belongs to; null for the
// account pages, which belong to whichever section asked for them.
QPushButton* SectionButton(Ui_KorvainClass& ui, Page page) {
  switch (page) {
    case Page::Device:
    case Page::FirmwareUpdate:
    case Page::MoreVci:
    case Page::RouterConnect:
      return ui.Btn_Device;
    case Page::Remote:
    case Page::ServiceVendor:
    case Page::RemoteSession:
    case Page::LanSession:
      return ui.Btn_Remote;
    case Page::Diagnosis:
    case Page::DiagnosisNoInternet:
    case Page::DiagnosisRunning:
      return ui.Btn_Korvain;
    case Page::Settings:
      return ui.Btn_Setting;
    case Page::Drivers:
      return ui.Btn_Drivers;
    // For these pages showPage leaves the section button that was already checked as it is.
    default:
      return nullptr;
  }
}

// Moving between the SMS and email login pages counts as staying in the login, so loginBack_ is
// kept.
bool IsLoginPage(Page page) { return page == Page::SmsLogin || page == Page::EmailLogin; }

}  // namespace

// from is read before currentPage_ changes, so the login's return target comes from the page being
// left. For example, Remote to SmsLogin sets loginBack_ to Remote, while Device to SmsLogin sets
// it to Settings.
void Korvain::showPage(Page page) {
  const Page from = currentPage_.get();
  // A login asked for by the remote section (its technician list) goes back
  // there; any other goes back to the settings.
  if (IsLoginPage(page) && !IsLoginPage(from))
    loginBack_ = SectionButton(ui, from) == ui.Btn_Remote ? from : Page::Settings;
  // The stack index comes from PageIndex, so the Page order and the stack's widget order must
  // agree.
  ui.Tab_Stack->setCurrentIndex(PageIndex(page));
  // currentPage_ is also read by the VCI monitor and by StatusPage::refresh, which keeps the stack
  // on this page.
  currentPage_.set(page);
  if (QPushButton* section = SectionButton(ui, page)) section->setChecked(true);
}

// Going back to Settings passes through showSettingsPage, so the settings are loaded again.
void Korvain::backFromLogin() {
  if (loginBack_ == Page::Settings)
    showSettingsPage();
  else
    showPage(loginBack_);
}

void Korvain::showSettingsPage() {
  // The settings are loaded after the page is in view.
  showPage(Page::Settings);
  settingsPage->loadSettings();
}

// Before the monitor exists, callers get a default-built snapshot instead of reading through a
// null pointer.
MonitorSnapshot Korvain::snapshot() const {
  return monitor_ ? monitor_->snapshot() : MonitorSnapshot();
}

void Korvain::wakeMonitor() {
  if (monitor_) monitor_->wake();
}

// These setters go through setToolButtonEnabled, the same call StatusPage uses for these buttons.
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

// With a tray icon the program keeps running there; without a notification
// area nothing could bring the window back, so Close ends the program as the
// tray's Exit does.
void Korvain::ClickButton_Close() {
  // An empty hasTray function is treated the same as having no tray.
  if (env_.hasTray && env_.hasTray()) {
    hide();
    return;
  }
  qCInfo(lcWindow) << "no notification area: Close ends the program";
  // If quit is empty, nothing happens and the window stays open.
  if (env_.quit) env_.quit();
}

void Korvain::toast(const QString& text, int ms) { SlotsTMsg(text, ms); }

void Korvain::SlotsTMsg(QString text) { SlotsTMsg(text, kToastMs); }

// A toast shown while a held toast is still live is appended below it. The longer of the two times
// is used. For example, a held "A" with 1500 ms left and a new "B" for 1000 ms shows "A\nB" for
// 1500 ms.
void Korvain::SlotsTMsg(QString text, int Timer) {
  // toast_ is made in initUiState, so messages sent before then are dropped.
  if (!toast_) return;
  // sender() is null when the slot is called directly rather than through a signal; the log then
  // shows an empty name.
  const QObject* from = sender();
  qCDebug(lcWindow).noquote() << "toast" << (from ? from->objectName() : QString()) << text;
  if (!heldToast_.isEmpty() && !heldUntil_.hasExpired()) {
    text = heldToast_ + QLatin1Char('\n') + text;
    Timer = std::max(Timer, static_cast<int>(heldUntil_.remainingTime()));
  }
  toast_->showOver(*this, text, Timer);
}

// A held toast keeps its text for later toasts until kToastMs passes. A new hold appends to a live
// one unless the text is the same. For example, live "A" plus "B" gives "A\nB". Live "A" plus "A"
// stays "A". The time restarts on every hold.
void Korvain::holdToast(const QString& text) {
  if (!toast_) return;
  const bool held = !heldToast_.isEmpty() && !heldUntil_.hasExpired();
  heldToast_ = held && heldToast_ != text ? heldToast_ + QLatin1Char('\n') + text : text;
  heldUntil_.setRemainingTime(kToastMs);
  qCDebug(lcWindow).noquote() << "toast held" << heldToast_;
  toast_->showOver(*this, heldToast_, kToastMs);
}

// The five section buttons are enabled or disabled together. The monitor's navigationEnabled
// signal reaches this slot through SignalImmobileInterface.
void Korvain::ImmobileInterface(bool isClick) {
  for (QPushButton* b :
       {ui.Btn_Device, ui.Btn_Drivers, ui.Btn_Remote, ui.Btn_Korvain, ui.Btn_Setting})
    b->setEnabled(isClick);
}

void Korvain::Slot_QTimerCtl(QTimer* timername, QString status) {
  if (!timername) return;
  // Any status that contains an upper-case 'N' starts the timer, and any other status stops it.
  // For example, "ON" starts it and "OFF" stops it.
  if (status.contains(QLatin1Char('N'), Qt::CaseSensitive))
    timername->start();
  else
    timername->stop();
}

void Korvain::SlotsUpdateThread() {
  // The flag is a byte shared with the monitor. It is read with acquire and cleared with release
  // before the window is shown, so each request is served once.
  if (showWindowFlag && __atomic_load_n(showWindowFlag, __ATOMIC_ACQUIRE) != 0) {
    __atomic_store_n(showWindowFlag, 0, __ATOMIC_RELEASE);
    move(startPos);
    show();
    qCInfo(lcWindow) << "show-window request served";
  }
  // The status page is refreshed on every monitor refresh, whether or not a show request was
  // pending.
  statusPage_->refresh();
}

void Korvain::ClickButton_SwitchChinese() { language_->apply(true); }
void Korvain::ClickButton_SwitchEnglish() { language_->apply(false); }
void Korvain::SlotsUpdateAD() { advertising_->SlotsUpdateAD(); }

void Korvain::showMainWindowFromTray() {
  move(startPos);
  // showNormal brings the window back from the minimized state before it is shown.
  showNormal();
  show();
}

void Korvain::showPowerReminder() {
  // The timer is stopped before the modal dialog blocks, so the reminder does not fire again while
  // the dialog is open.
  powerTipTimer->stop();
  MessageYesNo dialog(QObject::tr("Connect 12V power supply"));
  UiUtils::placeOver(dialog, *this);
  dialog.exec();
}

void Korvain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  followVisibility();
}

void Korvain::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  followVisibility();
}

void Korvain::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) followVisibility();
}

void Korvain::followVisibility() {
  // A minimized window counts as not seen. The carousel and the router page stay inactive until
  // the window is both visible and not minimized.
  const bool seen = isVisible() && !isMinimized();
  if (advertising_) advertising_->setActive(seen);
  if (routerPage_) routerPage_->setActive(seen);
}

void Korvain::mousePressEvent(QMouseEvent* event) {
  // Dragging arms only when the left button alone is held.
  if (event->buttons() == Qt::LeftButton) {
    dragging = true;
    // dragOffset is the cursor's distance from the window's corner, so a move keeps the same point
    // of the window under the cursor.
    dragOffset = event->globalPos() - pos();
  }
  QWidget::mousePressEvent(event);
}

void Korvain::mouseMoveEvent(QMouseEvent* event) {
  // event->pos() is relative to the window, so the window follows the cursor only while the cursor
  // is in the top 130 pixels.
  if (dragging && event->buttons() != Qt::NoButton && event->pos().y() < 130)
    move(event->globalPos() - dragOffset);
  QWidget::mouseMoveEvent(event);
}

void Korvain::mouseReleaseEvent(QMouseEvent* event) {
  dragging = false;
  QWidget::mouseReleaseEvent(event);
}

// Only left-button presses are acted on. The event is always passed on to the base class, never
// consumed, so the watched widgets still get it.
bool Korvain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress ||
      static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
    return QWidget::eventFilter(watched, event);

  if (watched == ui.Label_RefreshLanVCIList) {
    emit sig_loadingStart();
    // The loading panel opened just above is closed by the refresh's completion callback.
    vciList_->refresh([this] { emit sig_loadingStop(); });
  } else if (watched == ui.Btn_UpdateWifi_List) {
    const MonitorSnapshot s = snapshot();
    // Reaches on_SendRouteCmd with command 0, row 0 and empty strings only for connCode 0 or 1
    // with a serial number present.
    if ((s.record.connCode == 0 || s.record.connCode == 1) && s.record.SN[0] != '\0') {
      emit sig_loadingStart();
      emit signalSendRouteCmd(0, 0, QString(), QString());
    }
  } else if (watched == ui.lbl_TurnRegister) {
    showPage(Page::RegisterAccount);
  } else if (watched == ui.lbl_TurnResetPW) {
    showPage(Page::RetrievePassword);
  } else if (watched == ui.label_Logo) {
    QDesktopServices::openUrl(QUrl(makerWebSite()));
  }
  return QWidget::eventFilter(watched, event);
}

// The version check starts before its page is shown. ShowMessage toasts use 2000 ms rather than
// kToastMs.
void Korvain::onBusSignal(int id, const QVariant& data) {
  switch (id) {
    case CheckUpdateRequested:
      softwareUpdate_->checkAppVersion();
      showPage(Page::SoftwareUpdate);
      break;
    case LoginRequested:
      ClickButton_UserLogInMain();
      break;
    case ShowMessage:
      SlotsTMsg(data.toString(), 2000);
      break;
    default:
      break;
  }
}

void Korvain::ClickButton_vciReboot() { vciTools_->reboot(); }
void Korvain::ClickButton_requestBuzz() { vciTools_->buzz(); }
void Korvain::Release_VCI_occupation() { vciTools_->release(); }
void Korvain::SlotsClickItem() { vciList_->SlotsClickItem(); }
void Korvain::Slot_SelectStatus(QListWidgetItem* item) { vciList_->Slot_SelectStatus(item); }
void Korvain::InitMoreVci() { vciList_->InitMoreVci(); }

// Slots whose pages come later: each will forward to its page object.
void Korvain::Firmware_Init() { firmwarePage_->Firmware_Init(); }
void Korvain::ClickButton_upAll() { firmwarePage_->ClickButton_upAll(); }
void Korvain::RountInit() { routerPage_->RountInit(); }
void Korvain::Btn_Modify_Router_clicked() { routerPage_->Btn_Modify_Router_clicked(); }
void Korvain::Btn_Route_Restor_clicked() { routerPage_->Btn_Route_Restor_clicked(); }
void Korvain::Btn_Save_Router_clicked() { routerPage_->Btn_Save_Router_clicked(); }
// Reached through signalSendRouteCmd, which the constructor connects to this slot.
void Korvain::on_SendRouteCmd(int cmd, int row, QString a, QString b) {
  routerPage_->on_SendRouteCmd(cmd, row, a, b);
}
void Korvain::ClickButton_Software_Update() { softwareUpdate_->ClickButton_Software_Update(); }
void Korvain::SetDisableRemoteStatus(bool bStatus) { remotePage_->SetDisableRemoteStatus(bStatus); }
void Korvain::ClickButton_UserLogInMain() {
  // accountPages_ is made near the end of construction, so a login request that comes earlier is
  // ignored.
  if (accountPages_) accountPages_->openAccount();
}
void Korvain::Solt_Lumbrano_Entry_Daig() { diagnosis_->Solt_Lumbrano_Entry_Daig(); }
