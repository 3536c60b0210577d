// The main window's members, construction and teardown.
#include <QButtonGroup>
#include <QCursor>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <cstring>

#include "Loading.h"
#include "SysTrayIconWidget.h"
#include "TMessageBox.h"
#include "app/core/AppSettings.h"
#include "app/core/AppShared.h"
#include "app/core/Constants.h"
#include "app/core/Korvain.h"
#include "app/core/ServiceStarter.h"
#include "app/core/SystemUtils.h"
#include "cloud/Cloudtalker.h"
#include "platform/SharedArea.h"
#include "relay/linkrover/Linkrover.h"
#include "wifi-module/Airtuner.h"
#include "wire/ProgramNames.h"
#include "wire/SharedAreas.h"

using korvain::app::AppSettings;
using korvain::app::AppShared;
using korvain::app::SharedSignal;
using korvain::app::WindowLiveness;

// Filled in the constructor from the cloud client's global URL.
std::string apiRoot;

namespace {

// The style of a disabled "connect" button of the VCI list.
const char* const kGreyButtonStyle =
    "background-color: rgb(215, 215, 215);color: rgb(255, 255, 255);border-radius:5px;"
    "font-size:17px;font-family:Microsoft YaHei UI;";

}  // namespace

// Each hook is optional: the constructor and runEchoport test every one for emptiness, so another
// Environment may leave hooks unset.
Korvain::Environment Korvain::defaultEnvironment() {
  Environment env;
  env.startService = [] {
    korvain::app::EnsureServiceRunning(korvain::app::ServiceStartPlan::ForThisProcess());
  };
  env.isVciUsbPresent = [] { return korvain::app::IsVciUsbDevicePresent(); };
  env.runEchoport = [](const std::string& argument) {
    korvain::app::StartAdapterTool(korvain::app::ServiceProgramDir(), argument);
  };
  env.internetCheck = [] { return korvain::app::isInternetConnected(); };
  return env;
}

Korvain::Korvain(QPoint& startPos, uint8_t* showWindowFlag, QWidget* parent,
                 Environment environment)
    : QWidget(parent),
      env_(std::move(environment)),
      startPos(startPos),
      showWindowFlag(showWindowFlag),
      liveness_(std::make_shared<WindowLiveness>(this)) {
  // The service: registered and started when it does not run.  Its commands
  // may wait (systemctl), so they run on a worker that needs nothing of the
  // window.
  if (env_.startService) std::thread(env_.startService).detach();

  // The ui widgets exist only after setupUi; everything below this line uses them.
  ui.setupUi(this);
  setWindowIcon(QIcon(QStringLiteral(":/Korvain.ico")));
  setWindowFlag(Qt::FramelessWindowHint, true);
  setFixedSize(902, 652);

  // Queued connections let any thread emit the loading signals while the overlay is shown and
  // hidden on the GUI thread. It is placed relative to the window's position at construction.
  loading = new Loading(this);
  loading->move(pos() + QPoint(430, 245));
  connect(this, &Korvain::sig_loadingStart, loading, &Loading::MyShow, Qt::QueuedConnection);
  connect(this, &Korvain::sig_loadingStop, loading, &Loading::MyHide, Qt::QueuedConnection);

  // The internet check resolves a host and waits for an echo: off the GUI
  // thread.
  if (env_.internetCheck) {
    // The worker gets copies of the hook and the token; noInternetAtStart is written only on the
    // GUI thread, through post.
    auto check = env_.internetCheck;
    auto token = liveness_;
    std::thread([this, check, token] {
      const bool connected = check();
      token->post([this, connected] { noInternetAtStart = !connected; });
    }).detach();
  }

  // The window filters the events of these labels, as it does for the refresh labels and car tiles
  // further down.
  for (QWidget* w :
       {static_cast<QWidget*>(ui.label_Logo), static_cast<QWidget*>(ui.lbl_TurnRegister),
        static_cast<QWidget*>(ui.lbl_TurnResetPW)}) {
    w->setCursor(Qt::PointingHandCursor);
    w->installEventFilter(this);
  }

  enableRebootButton(false);
  ui.Btn_RepairData->hide();
  ui.Btn_RepairData->setEnabled(false);
  for (QPushButton* b : {ui.Btn_UserLogInEmail, ui.Btn_User_Login_2, ui.Btn_ChangePwd_Confirm,
                         ui.pushButton_3, ui.Btn_UserResetPW, ui.Btn_UserRegister})
    b->setEnabled(false);
  ui.Btn_Korvain->show();

  // Navigation and tool buttons.
  connect(ui.Btn_Device, &QPushButton::clicked, this, &Korvain::showDevicePage);
  connect(ui.Btn_Drivers, &QPushButton::clicked, this, &Korvain::showDriverPage);
  connect(ui.Btn_Remote, &QPushButton::clicked, this, &Korvain::showRemotePage);
  connect(ui.Btn_Korvain, &QPushButton::clicked, this, &Korvain::showDiagnosisEntry);
  connect(ui.Btn_Setting, &QPushButton::clicked, this, &Korvain::showSettingsPage);
  connect(ui.Btn_Return_Router, &QPushButton::clicked, this, &Korvain::showDevicePage);
  for (QPushButton* b : {ui.Btn_Firmware_Cancel, ui.Btn_Firmware_Confirm, ui.Btn_VCI_Cancel})
    connect(b, &QPushButton::clicked, this, [this] {
      // currentPage is set too, so the next refresh keeps page 0 instead of switching back.
      currentPage = 0;
      ui.Tab_Stack->setCurrentIndex(0);
    });
  connect(ui.Btn_Release, &QPushButton::clicked, this, &Korvain::Release_VCI_occupation);
  connect(ui.Btn_Reboot_VCI, &QPushButton::clicked, this, &Korvain::ClickButton_vciReboot);
  connect(ui.Btn_Test_VCI, &QPushButton::clicked, this, &Korvain::ClickButton_requestBuzz);
  connect(ui.Btn_Firmware_Update, &QPushButton::clicked, this, &Korvain::Firmware_Init);
  connect(ui.Btn_More_VCI, &QPushButton::clicked, this, &Korvain::InitMoreVci);
  connect(ui.Btn_Router_Connect, &QPushButton::clicked, this, &Korvain::RountInit);
  connect(ui.Btn_Firmware_Upgrade, &QPushButton::clicked, this, &Korvain::ClickButton_upAll);
  ui.Label_RefreshLanVCIList->setCursor(Qt::PointingHandCursor);
  ui.Label_RefreshLanVCIList->installEventFilter(this);
  connect(ui.Btn_VCI_Connect, &QPushButton::clicked, this, &Korvain::SlotsClickItem);
  connect(ui.listWidge__More_VCI, &QListWidget::itemClicked, this, &Korvain::Slot_SelectStatus);
  ui.Btn_UpdateWifi_List->setCursor(Qt::PointingHandCursor);
  ui.Btn_UpdateWifi_List->installEventFilter(this);
  connect(ui.Btn_Modify_Router, &QPushButton::clicked, this, &Korvain::Btn_Modify_Router_clicked);
  connect(ui.Btn_Reset_Router, &QPushButton::clicked, this, &Korvain::Btn_Route_Restor_clicked);
  connect(ui.Btn_Save_Router, &QPushButton::clicked, this, &Korvain::Btn_Save_Router_clicked);
  // Tiles are looked up by the names CarModel_01 to CarModel_08; a name that is not found is
  // skipped.
  for (int i = 1; i <= 8; ++i)
    if (QWidget* tile = findChild<QWidget*>(QStringLiteral("CarModel_0%1").arg(i)))
      tile->installEventFilter(this);

  trayIcon = std::make_unique<SysTrayIconWidget>([this] { showMainWindowFromTray(); });
  cloud = std::make_unique<Cloudtalker>();
  connect(this, &Korvain::SignalsVciAdd, this, &Korvain::SlotsVciAdd);

  // 1 to 16 ASCII letters or digits. The field becomes the validator's parent and so owns it.
  ui.lineEdit_Num_RemoteVIC->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[A-Z0-9a-z]{1,16}")), ui.lineEdit_Num_RemoteVIC));
  // The monitor reads the remote serial number from this copy, never from the widget.
  connect(ui.lineEdit_Num_RemoteVIC, &QLineEdit::textChanged, this, [this](const QString& text) {
    std::lock_guard<std::mutex> guard(sessionLock);
    remoteSnText = text;
  });

  connect(ui.Btn_Min, &QPushButton::clicked, this, &Korvain::ClickButton_Min);
  connect(ui.Btn_Close, &QPushButton::clicked, this, &Korvain::ClickButton_Close);
  connect(ui.vci_btnLogin, &QPushButton::clicked, this, &Korvain::ClickButton_UserLogInMain);

  // The direct child buttons of frame_2 become checkable and exclusive, so at most one navigation
  // button is checked.
  navigationGroup = new QButtonGroup(this);
  navigationGroup->setExclusive(true);
  for (QPushButton* b :
       ui.frame_2->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    b->setCheckable(true);
    navigationGroup->addButton(b);
  }

  // Signals that the window connects to itself. An emit from another thread is queued to the GUI
  // thread by Qt's automatic connection.
  connect(this, &Korvain::SignalsUpdateThread, this, &Korvain::SlotsUpdateThread);
  connect(this, qOverload<QString, int>(&Korvain::SignalsTMsg), this,
          qOverload<QString, int>(&Korvain::SlotsTMsg));
  connect(this, qOverload<QString>(&Korvain::SignalsTMsg), this,
          qOverload<QString>(&Korvain::SlotsTMsg));
  connect(this, &Korvain::SignalsUpdateAD, this, &Korvain::SlotsUpdateAD);
  connect(this, &Korvain::SignalUpdateStyle, this, &Korvain::UpdateStyle);
  connect(this, &Korvain::SignalUpdateDescription, this, &Korvain::UpdateDescription);
  connect(this, &Korvain::SignalImmobileInterface, this, &Korvain::ImmobileInterface);
  connect(this, &Korvain::SignalSetDisableRemoteStatus, this, &Korvain::SetDisableRemoteStatus);

  // There are two WiFi-module clients: one for the window's workers, and one only for the bus key
  // reader.
  airtuner = std::make_shared<Airtuner>();
  busAirtuner = std::make_shared<Airtuner>();
  {
    // The bus reads the remote key through its own client, which lives as
    // long as any read that uses it.
    std::weak_ptr<Airtuner> weak = busAirtuner;
    AppShared::instance().setRemoteKeyReader(
        [weak](const std::string& sn, const std::string& vciIp, std::string& key) {
          // Captured weakly, so once the client is gone the reader returns false instead of
          // keeping it alive.
          auto client = weak.lock();
          return client && client->GetRemoteKey(sn.c_str(), vciIp, key);
        });
  }
  apiRoot = cloud->GetGloableUrl();

  if (AppSettings::instance().language() == korvain::app::LangZh)
    ClickButton_SwitchChinese();
  else
    ClickButton_SwitchEnglish();

  // Runs before the monitor thread starts, so the published delays already read -1 when it begins.
  initUiState();

  // Reset before the thread starts; the destructor sets it to stop the loop.
  monitorStop = false;
  monitorThread = std::thread([this] { vciMonitorThread(); });

  ui.Btn_Device->setChecked(true);
  // The settings and driver pages (21 and 22).
  settingsPage = new QWidget;
  settingsPage->setObjectName(QStringLiteral("SettingsView"));
  ui.Tab_Stack->addWidget(settingsPage);
  connect(&AppShared::instance(), &AppShared::signal, this,
          [this](korvain::app::SharedSignal id, const QVariant& data) { onBusSignal(id, data); });
  connect(ui.Btn_Detection_Update, &QPushButton::clicked, this,
          &Korvain::ClickButton_Software_Update);
  for (QPushButton* b :
       {ui.Btn_Return_2, ui.Btn_Return_8, ui.Btn_Return_9, ui.Btn_Return_11, ui.Btn_Return_12})
    connect(b, &QPushButton::clicked, this, &Korvain::showSettingsPage);
  driverPage = new QWidget;
  driverPage->setObjectName(QStringLiteral("DriverView"));
  ui.Tab_Stack->addWidget(driverPage);

  ui.Tab_Stack->setCurrentIndex(0);
  currentPage = 0;

  // The phone number needs exactly 11 digits and the password 1 to 6 digits.
  ui.lineEdit_phone_number_2->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9]{11}")), ui.lineEdit_phone_number_2));
  ui.lineEdit_Pass_2->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9]{1,6}")), ui.lineEdit_Pass_2));

  connect(this, &Korvain::SignalsUpdateDeviceInfo, this, &Korvain::SlotsUpdateDeviceInfo);
  connect(this, qOverload<int, int, QString, QString>(&Korvain::signalSendRouteCmd), this,
          &Korvain::on_SendRouteCmd);

  // The reminder fires every 70 s once started; it is not started here, and a changed battery
  // reading stops it. The 60 s tip timer stops itself on its first timeout.
  powerTipTimer = new QTimer(this);
  powerTipTimer->setInterval(70000);
  connect(powerTipTimer, &QTimer::timeout, this, &Korvain::showPowerReminder);
  initTipTimer = new QTimer(this);
  initTipTimer->setInterval(60000);
  connect(initTipTimer, &QTimer::timeout, initTipTimer, &QTimer::stop);
  connect(this, &Korvain::Sign_QTimerONOFF, this, &Korvain::Slot_QTimerCtl);

  // The VCI's USB device absent: the loopback adapter is switched off.
  if (env_.isVciUsbPresent && !env_.isVciUsbPresent()) runEchoport(korvain::wire::kAdapterDisable);
  // These calls run after the USB check above.
  installW9Driver();

  resetMailbox();

  // It has no parent and is owned by the unique_ptr; it ticks every 500 ms once started and is not
  // started here.
  diagTimer = std::make_unique<QTimer>();
  diagTimer->setInterval(500);
  connect(diagTimer.get(), &QTimer::timeout, this, &Korvain::SlotsDiagTimeout);

  // The hardware id stays hidden behind "--" until the first device page refresh decides on the
  // masked or real value.
  ui.label_hardwareid->setText(QStringLiteral("--"));
  ui.label_AtuoCodeTip->hide();
  ui.vci_btnLogin->hide();
  ui.Btn_Shadowlane->hide();
}

void Korvain::initUiState() {
  toast = new TMessageBox(this);
  latestMainFirmware.clear();
  enableFirmwareButton(false);
  enableRebootButton(false);
  enableTestButton(false);
  enableMoreVciButton(true);
  enableRouterButton(false);
  ui.Btn_Release->hide();
  for (QWidget* w :
       {static_cast<QWidget*>(ui.Btn_Fir_Update), static_cast<QWidget*>(ui.Btn_snCopy),
        static_cast<QWidget*>(ui.Btn_CodeCopy), static_cast<QWidget*>(ui.Btn_Remote_Show),
        ui.widget_Verification, ui.widget_Exit_Remote_Confirm,
        static_cast<QWidget*>(ui.lbl_upgradeTip), ui.widget_Verification_5})
    w->hide();
  for (QPushButton* b : {ui.Btn_Reset_Router, ui.Btn_User_Login_2, ui.Btn_SetAuthCode,
                         ui.Btn_Remote_Connect, ui.Btn_Remote_Listen, ui.Btn_Remote_Conn})
    b->setEnabled(false);
  ui.lbl_upgradeTip->setScaledContents(true);
  ui.Label_OBD_Voltage->setStyleSheet(QStringLiteral("color:red;"));
  ui.Btn_VCI_Connect->setEnabled(false);
  ui.Btn_VCI_Connect->setStyleSheet(QString::fromLatin1(kGreyButtonStyle));
  // -1 is the "no measurement" value that refreshSessionPage tests for each delay.
  published.delayB = -1;
  published.delayC = -1;
}

void Korvain::resetMailbox() {
  using namespace korvain;
  // The whole area is zeroed before the relay-off command is written at its offset. If the area
  // cannot be opened, the method returns and nothing is written.
  auto mailbox = platform::SharedArea::Open(wire::kMailboxAreaName, wire::kAreaSize,
                                            platform::SharedArea::Access::ReadWrite);
  if (!mailbox) return;  // the service has not made it yet; it starts with a clear one
  std::memset(mailbox->data(), 0, wire::kAreaSize);
  mailbox->data()[wire::kMailboxCommandOffset] = wire::VCI_FUNC_RELAY_OFF;
}

void Korvain::runEchoport(const std::string& argument) {
  // This is a no-op when the hook is unset.
  if (env_.runEchoport) env_.runEchoport(argument);
}

Korvain::~Korvain() {
  // Workers find the window gone from here on.
  liveness_->close();
  monitorStop = true;
  if (monitorThread.joinable()) {
    {
      // The wake flag is set under monitorMutex so the monitor cannot miss the notify between
      // checking and waiting. The thread is joined before any member it uses is destroyed.
      std::lock_guard<std::mutex> guard(monitorMutex);
      monitorWakeFlag = true;
    }
    monitorWake.notify_all();
    monitorThread.join();
  }
  // Clears the bus reader so the bus stops calling into this window's client.
  AppShared::instance().setRemoteKeyReader(nullptr);
  // Members go in reverse order: the timers, the toast, the cloud and
  // WiFi-module clients (a worker still using one keeps it alive), the tray
  // icon, then the form with the base widget.
}
