// The main window's construction and teardown.
#include <unistd.h>

#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstring>

#include "app/core/AppSettings.h"
#include "app/core/AppShared.h"
#include "app/core/Constants.h"
#include "app/core/GuardTexts.h"
#include "app/core/LogCleanup.h"
#include "app/core/Logging.h"
#include "app/core/NetworkAccess.h"
#include "app/core/ServiceStarter.h"
#include "app/core/SharedCloud.h"
#include "app/core/StartupWatcher.h"
#include "app/core/SystemUtils.h"
#include "app/core/ToolButtons.h"
#include "app/core/VciListPage.h"
#include "app/core/VciMonitor.h"
#include "app/remote/AccountPages.h"
#include "app/remote/AccountState.h"
#include "app/remote/DiagnosisHost.h"
#include "app/remote/RemotePage.h"
#include "app/remote/RemoteState.h"
#include "app/remote/TechnicianPage.h"
#include "app/remote/WorkshopClientProbe.h"
#include "app/services/AdvertisingCarousel.h"
#include "app/services/DriverView.h"
#include "app/services/FirmwareCheck.h"
#include "app/services/FirmwarePage.h"
#include "app/services/LanguageSwitch.h"
#include "app/services/RouterPage.h"
#include "app/services/SettingsView.h"
#include "app/services/SoftwareUpdatePage.h"
#include "app/services/UsbAdapterDrivers.h"
#include "app/ui/Loading.h"
#include "app/ui/SysTrayIconWidget.h"
#include "app/ui/TMessageBox.h"
#include "app/ui/form/FormShell.h"
#include "app/window/Korvain.h"
#include "app/window/StatusPage.h"
#include "app/window/VciTools.h"
#include "platform/SharedArea.h"
#include "wifi-module/Airtuner.h"
#include "wire/ProgramNames.h"
#include "wire/SharedAreas.h"

using namespace korvain::app;

namespace {

// A session's adapter step that did not happen.
const char* const kAdapterOnFailed = QT_TRANSLATE_NOOP("QObject", "enable netcard failure");
const char* const kAdapterOffFailed = QT_TRANSLATE_NOOP("QObject", "disable netcard failure");

}  // namespace

Korvain::Environment Korvain::defaultEnvironment() {
  Environment env;
  env.startService = [] { EnsureServiceRunning(ServiceStartPlan::ForThisProcess()); };
  env.isVciUsbPresent = [] { return IsVciUsbDevicePresent(); };
  env.runEchoport = [](const std::string& argument) {
    return RunAdapterTool(ServiceProgramDir(), argument);
  };
  env.internetCheck = [] { return isInternetConnected(); };
  env.hasTray = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  env.quit = [] { QCoreApplication::exit(0); };
  return env;
}

Korvain::Korvain(QPoint& startPos, uint8_t* showWindowFlag, QWidget* parent,
                 Environment environment)
    : QWidget(parent),
      env_(std::move(environment)),
      startPos(startPos),
      showWindowFlag(showWindowFlag) {
  self_ = this;
  // Every HTTPS client of the program checks certificates against one CA setting.
  applyCaFileSetting();
  // The service: registered and started when it does not run.  Its commands
  // may wait (systemctl): on the runner.
  if (env_.startService) runner_.run(env_.startService);

  shell_ = std::make_unique<KorvainUi::FormShell>(*this, ui);
  setWindowIcon(QIcon(QStringLiteral(":/Korvain.ico")));

  loading = new Loading(this);
  loading->move(pos() + QPoint(430, 245));
  // The busy panel belongs to the page that asked for it (the WiFi scan, the
  // VCI list): it leaves and comes back with that page.
  connect(
      this, &Korvain::sig_loadingStart, loading,
      [this] { loading->showOn(ui.Tab_Stack->currentWidget()); }, Qt::QueuedConnection);
  connect(this, &Korvain::sig_loadingStop, loading, &Loading::MyHide, Qt::QueuedConnection);

  checkInternet();

  for (QWidget* w :
       {static_cast<QWidget*>(ui.label_Logo), static_cast<QWidget*>(ui.lbl_TurnRegister),
        static_cast<QWidget*>(ui.lbl_TurnResetPW)}) {
    w->setCursor(Qt::PointingHandCursor);
    w->installEventFilter(this);
  }

  enableRebootButton(false);
  ui.Btn_RepairData->hide();
  ui.Btn_RepairData->setEnabled(false);
  ui.Btn_Korvain->show();

  // The libraries, the state the pages share, and the pages.
  trayIcon = std::make_unique<SysTrayIconWidget>([this] { showMainWindowFromTray(); });
  cloud = std::make_unique<SharedCloud>();
  airtuner = std::make_shared<Airtuner>();
  busAirtuner = std::make_shared<Airtuner>();
  {
    // The bus reads the remote key through its own client, which lives as
    // long as any read that uses it.
    std::weak_ptr<Airtuner> weak = busAirtuner;
    AppShared::instance().setRemoteKeyReader(
        [weak](const std::string& sn, const std::string& vciIp, std::string& key) {
          auto client = weak.lock();
          return client && client->GetRemoteKey(sn.c_str(), vciIp, key);
        });
  }
  remoteState_ = std::make_unique<RemoteState>();
  account_ = std::make_unique<AccountState>();
  {
    // What follows the language outside the form; the pages made later are
    // there when a language is applied after the construction.
    LanguageSwitch::Steps steps;
    steps.initAdvertising = [this] { advertising_->initAdvertising(); };
    steps.signOut = [this] { account_->loggedIn = false; };
    steps.startAppVersionCheck = [this] { softwareUpdate_->startAppVersionCheck(); };
    steps.checkInternet = [this] { checkInternet(); };
    steps.dropLoginToken = [this] { account_->loginToken.clear(); };
    steps.showInternetState = [this] {
      if (internetChecked) statusPage_->showInternetState(!noInternetAtStart);
    };
    steps.retranslateAccessPoints = [this] {
      if (routerPage_) routerPage_->retranslate();
    };
    steps.checkClientConnection = [this] {
      if (routerPage_) routerPage_->checkClientConnection();
    };
    steps.refreshBrandIcons = [this] {
      if (diagnosis_) diagnosis_->refreshBrandIcons();
    };
    language_ = std::make_unique<LanguageSwitch>(*shell_, ui, trayIcon.get(), std::move(steps));
  }
  firmwareCheck_ = std::make_unique<FirmwareCheck>(*cloud);
  firmwarePage_ =
      std::make_unique<FirmwarePage>(ui, *this, FirmwarePage::Parts{*cloud, *firmwareCheck_, {}});
  softwareUpdate_ = std::make_unique<SoftwareUpdatePage>(ui, *this, *cloud);
  advertising_ = std::make_unique<AdvertisingCarousel>(*ui.label_Advertisement, *this,
                                                       [this] { return isChinese(); });
  workshopProbe_ = std::make_unique<WorkshopClientProbe>(*remoteState_, airtuner);
  remotePage_ = std::make_unique<RemotePage>(
      ui, *this,
      RemotePage::Parts{*remoteState_, airtuner,
                        [this](const std::string& a) { return runEchoport(a); },
                        [this] { SlotsUpdateThread(); }, [this] { return snapshot().record; }});
  diagnosis_ = std::make_unique<DiagnosisHost>(
      ui, *this, DiagnosisHost::Parts{*cloud, env_.internetCheck, nullptr, nullptr});

  wireNavigation();

  powerTipTimer = new QTimer(this);
  powerTipTimer->setObjectName(QStringLiteral("powerTipTimer"));
  powerTipTimer->setInterval(70000);
  connect(powerTipTimer, &QTimer::timeout, this, &Korvain::showPowerReminder);
  initTipTimer = new QTimer(this);
  initTipTimer->setObjectName(QStringLiteral("initTipTimer"));
  initTipTimer->setInterval(60000);
  connect(initTipTimer, &QTimer::timeout, initTipTimer, &QTimer::stop);
  connect(this, &Korvain::Sign_QTimerONOFF, this, &Korvain::Slot_QTimerCtl);

  statusPage_ = std::make_unique<StatusPage>(
      ui, *this,
      StatusPage::Parts{*remoteState_, *account_, *firmwareCheck_, airtuner, powerTipTimer,
                        [this] { return remotePage_->setupRunning(); }});
  vciTools_ = std::make_unique<VciTools>(*this, airtuner, *statusPage_);
  vciList_ = std::make_unique<VciListPage>(ui, *this);

  if (AppSettings::instance().language() == LangZh)
    ClickButton_SwitchChinese();
  else
    ClickButton_SwitchEnglish();

  initUiState();

  // The VCI monitor and its probes, in the order of its pass.
  monitor_ = std::make_unique<VciMonitor>(currentPage_, showWindowFlag, AppShared::instance());
  watcher_ = std::make_unique<StartupWatcher>(
      runner_, [monitor = monitor_.get()] { return monitor->snapshot(); }, powerTipTimer,
      initTipTimer);
  connect(watcher_.get(), &StartupWatcher::Sign_QTimerONOFF, this, &Korvain::Sign_QTimerONOFF);
  connect(watcher_.get(), &StartupWatcher::SignalsTMsg, this,
          qOverload<QString, int>(&Korvain::SignalsTMsg));
  // Its network steps run beside its pass, where teardown does not wait for
  // them.
  monitor_->setBesideStart([runner = &runner_](std::function<void()> job) {
    return runner->runOpenEnded(std::move(job));
  });
  monitor_->addProbe(watcher_.get());
  monitor_->addProbe(firmwareCheck_.get());
  monitor_->addProbe(&remotePage_->technicianProbe());
  monitor_->addProbe(workshopProbe_.get());
  monitor_->addProbe(&remotePage_->shadowlaneProbe());
  monitor_->addProbe(&remotePage_->lanProbe());
  connect(monitor_.get(), &VciMonitor::refresh, this, &Korvain::SignalsUpdateThread,
          Qt::QueuedConnection);
  connect(monitor_.get(), &VciMonitor::remoteUnavailable, this,
          &Korvain::SignalSetDisableRemoteStatus, Qt::QueuedConnection);
  connect(monitor_.get(), &VciMonitor::navigationEnabled, this, &Korvain::SignalImmobileInterface,
          Qt::QueuedConnection);
  connect(this, &Korvain::SignalsUpdateThread, this, &Korvain::SlotsUpdateThread);
  connect(this, &Korvain::SignalImmobileInterface, this, &Korvain::ImmobileInterface);
  connect(this, &Korvain::SignalSetDisableRemoteStatus, this, &Korvain::SetDisableRemoteStatus);
  monitor_->start();
  // The workshop side's relay keeper reads the monitor's record: after it runs.
  remotePage_->startKeeper();

  ui.Btn_Device->setChecked(true);
  // The settings and driver pages (21 and 22).
  settingsPage = new SettingsView(*this, AppShared::instance());
  settingsPage->setObjectName(QStringLiteral("SettingsView"));
  settingsPage->setAirtuner(airtuner);
  ui.Tab_Stack->addWidget(settingsPage);
  connect(&AppShared::instance(), &AppShared::signal, this,
          [this](SharedSignal id, const QVariant& data) { onBusSignal(id, data); });
  driverPage = new DriverView(*this, AppShared::instance());
  ui.Tab_Stack->addWidget(driverPage);

  showPage(Page::Device);
  // The diagnosis libraries' old logs, once per start.
  runner_.run([runner = &runner_] {
    LogCleanup::cleanLogFolders([runner] { return runner->stopping(); });
  });

  // The account pages, once the language is known: it decides the account.
  accountPages_ = std::make_unique<AccountPages>(ui, *this, *cloud, *account_);
  accountPages_->init();
  technicianPage_ = std::make_unique<TechnicianPage>(ui, *this, *account_);

  // The WiFi page, with its poll of the VCI's own WiFi on the runner.
  routerPage_ = std::make_unique<RouterPage>(ui, *this, airtuner);
  connect(routerPage_.get(), &RouterPage::loadingStop, this, &Korvain::sig_loadingStop);
  connect(this, &Korvain::signalSendRouteCmd, this, &Korvain::on_SendRouteCmd);

  watcher_->start();
  // The older release's service must not answer for the VCI any more.
  runner_.run([] { EndOldService(korvain::platform::SharedArea::ServiceUid()); });

  // The VCI's USB device absent: the loopback adapter is switched off (no
  // session asked for it: an outcome other than done is only logged).
  if (env_.runEchoport && env_.isVciUsbPresent && !env_.isVciUsbPresent())
    env_.runEchoport(korvain::wire::kAdapterDisable);
  // The USB drivers: the kernel's own serve the VCI; the steps log that.
  UsbAdapterDrivers usbDrivers;
  usbDrivers.installW9Driver();

  resetMailbox();
  usbDrivers.installWin7LanDriver();

  ui.label_hardwareid->setText(QStringLiteral("--"));
  ui.label_AtuoCodeTip->hide();
  ui.vci_btnLogin->hide();
  ui.Btn_Shadowlane->hide();
  // The program's own latest release, asked 2 s from now.
  softwareUpdate_->startAppVersionCheck();
  // Not shown yet: the carousel and the page timers wait for the showing.
  followVisibility();
}

void Korvain::initUiState() {
  toast_ = new TMessageBox(this);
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
  for (QPushButton* b : {ui.Btn_Reset_Router, ui.Btn_SetAuthCode, ui.Btn_Remote_Connect,
                         ui.Btn_Remote_Listen, ui.Btn_Remote_Conn})
    b->setEnabled(false);
  ui.lbl_upgradeTip->setScaledContents(true);
  ui.Label_OBD_Voltage->setStyleSheet(QStringLiteral("color:red;"));
  ui.Btn_VCI_Connect->setEnabled(false);
  ui.Btn_VCI_Connect->setStyleSheet(QString::fromLatin1(kGreyButtonStyle));
  advertising_->initAdvertising();
}

void Korvain::resetMailbox() {
  using namespace korvain;
  auto mailbox = platform::SharedArea::Open(wire::kMailboxAreaName, wire::kAreaSize,
                                            platform::SharedArea::Access::ReadWrite);
  if (!mailbox) return;  // the service has not made it yet; it starts with a clear one
  std::memset(mailbox->data(), 0, wire::kAreaSize);
  mailbox->data()[wire::kMailboxCommandOffset] = wire::VCI_FUNC_RELAY_OFF;
}

// The internet check resolves a host and waits for an echo: off the GUI
// thread, where teardown does not wait for it (a name lookup cannot be cut
// short).
void Korvain::checkInternet() {
  if (!env_.internetCheck) return;
  runner_.runAbandonable<bool>(this, env_.internetCheck, [this](bool connected) {
    noInternetAtStart = !connected;
    internetChecked = true;
    if (statusPage_) statusPage_->showInternetState(connected);
  });
}

void Korvain::endIfJobsLeftBehind(int code) {
  if (BackgroundRunner::openEndedRunning() == 0) return;
  qCInfo(lcWindow) << "network jobs left behind: the program ends without waiting for them";
  std::fflush(nullptr);
  ::_exit(code);
}

bool Korvain::runEchoport(const std::string& argument) {
  const AdapterToolRun run = env_.runEchoport ? env_.runEchoport(argument) : AdapterToolRun();
  if (run.done()) return true;
  if (closing_) return false;  // its sessions are undone as it closes: nobody to tell
  const char* text =
      argument == korvain::wire::kAdapterEnable ? kAdapterOnFailed : kAdapterOffFailed;
  // From any thread, handed to the GUI thread as a worker hands back.  The
  // system's words, and below them why, where the person can do something
  // about it (the log has every reason).
  runner_.deliver(self_,
                  [this, text, run] { holdToast(withAdapterToolReason(QObject::tr(text), run)); });
  return false;
}

bool Korvain::isChinese() const { return language_->chinese(); }

Korvain::~Korvain() {
  closing_ = true;
  // Stop flags first; the WiFi-module clients end a wait for a silent module
  // at once, so neither the monitor's join nor the runner's wait takes a
  // module's time-out.
  monitor_->requestStop();
  watcher_->requestStop();
  airtuner->Cancel();
  busAirtuner->Cancel();
  monitor_->stop();
  runner_.stop();
  AppShared::instance().setRemoteKeyReader(nullptr);
  qCDebug(lcWindow) << "window torn down";
  // Members go in reverse order: the pages and probes, the shared state, the
  // cloud and WiFi-module clients, the tray icon, then the form with the base
  // widget.
}
