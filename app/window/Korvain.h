// The main window of the GUI program.  It builds the form, owns the WiFi-module
// and cloud clients, the VCI monitor, the background runner and the timers of
// the core, and wires the page and tool objects, each a class of its own
// (app/core, app/services, app/remote) that gets the form, this window as its
// PageHost and the libraries it calls.  Slots that other parts of the program
// connect to by name stay here as one-line forwarders.
//
// Threads: the VCI monitor is the one long-running thread; everything else off
// the GUI thread runs on the background runner, whose results come back by
// queued calls.  Teardown stops the monitor and cancels the WiFi-module
// clients first, so no join waits for a silent module, then waits for the
// runner's jobs.
#pragma once

#include <QDeadlineTimer>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/core/BackgroundRunner.h"
#include "app/core/PageHost.h"
#include "app/core/Pages.h"
#include "app/core/ServiceStarter.h"
#include "ui_KorvainClass.h"

class Airtuner;
class Loading;
class QListWidgetItem;
class SysTrayIconWidget;
class TMessageBox;

namespace KorvainUi {
class FormShell;
}

namespace korvain::app {
class AccountPages;
class AccountState;
class AdvertisingCarousel;
class DiagnosisHost;
class FirmwareCheck;
class FirmwarePage;
class LanguageSwitch;
class RemotePage;
class RemoteState;
class RouterPage;
class SettingsView;
class SharedCloud;
class SoftwareUpdatePage;
class StartupWatcher;
class StatusPage;
class TechnicianPage;
class VciListPage;
class VciMonitor;
class VciTools;
class WorkshopClientProbe;
}  // namespace korvain::app

class Korvain : public QWidget, public korvain::app::PageHost {
  Q_OBJECT

 public:
  // What the construction does to the world outside the window.  The
  // program uses defaultEnvironment(); tests and the gallery replace it.
  struct Environment {
    // Starts the discovery service when it does not run (on the runner).
    std::function<void()> startService;
    // Whether the VCI's USB device is present.
    std::function<bool()> isVciUsbPresent;
    // Runs the adapter tool with one argument to its end (bounded): done,
    // or why not (a plain true or false will do for a stand-in).
    std::function<korvain::app::AdapterToolRun(const std::string&)> runEchoport;
    // The internet check (on the runner).
    std::function<bool()> internetCheck;
    // Whether the desktop has a notification area for the tray icon.
    std::function<bool()> hasTray;
    // Ends the program (the tray's Exit).
    std::function<void()> quit;
  };
  static Environment defaultEnvironment();

  // For the program's end, once the window is gone: when it left network
  // jobs behind (name lookups and exchanges that end only at their
  // deadlines, which may still run inside the libraries and hold objects of
  // theirs), ends the process at once with `code`, without running static
  // destructors and the libraries' exit handlers beside them; else returns.
  static void endIfJobsLeftBehind(int code);

  Korvain(QPoint& startPos, uint8_t* showWindowFlag, QWidget* parent = nullptr,
          Environment environment = defaultEnvironment());
  ~Korvain() override;

  bool isChinese() const;

  // The adapter tool ("-e" enable, "-d" disable), run to its end; true when
  // it did what it was asked.  From any thread: a failure is told in a toast
  // (a session's adapter step did not happen), with the reason where the
  // person can do something about it, and the toast stays readable for its
  // time whatever toast follows.
  bool runEchoport(const std::string& argument);

  // Tool-button locks of the device page (true enables).
  void enableRebootButton(bool enable);
  void enableTestButton(bool enable);
  void enableFirmwareButton(bool enable);
  void enableMoreVciButton(bool enable);
  void enableRouterButton(bool enable);

  // PageHost.
  void showPage(korvain::app::Page page) override;
  korvain::app::CurrentPage& currentPage() override { return currentPage_; }
  void toast(const QString& text, int ms = kToastMs) override;
  void enableNavigation(bool enabled) override { ImmobileInterface(enabled); }
  korvain::app::MonitorSnapshot snapshot() const override;
  void wakeMonitor() override;
  korvain::app::BackgroundRunner& runner() override { return runner_; }
  QWidget* window() override { return this; }

  // The window's parts, for tests and the gallery.
  Ui_KorvainClass& form() { return ui; }
  korvain::app::StatusPage& statusPage() { return *statusPage_; }
  korvain::app::FirmwarePage& firmwarePage() { return *firmwarePage_; }
  korvain::app::SoftwareUpdatePage& softwareUpdatePage() { return *softwareUpdate_; }
  korvain::app::RemoteState& remoteState() { return *remoteState_; }
  korvain::app::WorkshopClientProbe& workshopProbe() { return *workshopProbe_; }
  korvain::app::AccountState& accountState() { return *account_; }
  korvain::app::AccountPages& accountPages() { return *accountPages_; }
  korvain::app::TechnicianPage& technicianPage() { return *technicianPage_; }
  korvain::app::VciListPage& vciListPage() { return *vciList_; }
  korvain::app::StartupWatcher& startupWatcher() { return *watcher_; }
  korvain::app::RemotePage& remotePage() { return *remotePage_; }
  korvain::app::RouterPage& routerPage() { return *routerPage_; }
  korvain::app::SettingsView& settingsView() { return *settingsPage; }
  korvain::app::AdvertisingCarousel& advertising() { return *advertising_; }
  korvain::app::DiagnosisHost& diagnosisHost() { return *diagnosis_; }

 signals:
  void Sign_QTimerONOFF(QTimer* TimerName, QString Status);
  void SignalsUpdateThread();
  void SignalsTMsg(QString text, int iTime);
  void SignalsTMsg(QString text);
  void SignalImmobileInterface(bool isClick);
  void SignalSetDisableRemoteStatus(bool bStatus);
  void signalSendRouteCmd(int cmd, int row, QString a, QString b);
  void sig_loadingStart();
  void sig_loadingStop();

 public slots:
  // Navigation, toasts and small slots.
  void Slot_QTimerCtl(QTimer* timername, QString status);
  void ClickButton_Min();
  void ClickButton_Close();
  void SlotsTMsg(QString text, int Timer);
  void SlotsTMsg(QString text);
  void ImmobileInterface(bool isClick);
  // The monitor's refresh: the show-window request, then the status page.
  void SlotsUpdateThread();
  void ClickButton_SwitchChinese();
  void ClickButton_SwitchEnglish();
  // The advertising pictures again, from their folder.
  void SlotsUpdateAD();

  // Slots the form and the monitor are wired to; each forwards to its page
  // object.
  void ClickButton_vciReboot();
  void ClickButton_requestBuzz();
  void Release_VCI_occupation();
  void SlotsClickItem();
  void Slot_SelectStatus(QListWidgetItem* item);
  void InitMoreVci();
  void Firmware_Init();
  void ClickButton_upAll();
  void RountInit();
  void Btn_Modify_Router_clicked();
  void Btn_Route_Restor_clicked();
  void Btn_Save_Router_clicked();
  void on_SendRouteCmd(int cmd, int row, QString a, QString b);
  void ClickButton_Software_Update();
  void SetDisableRemoteStatus(bool bStatus);
  void ClickButton_UserLogInMain();
  void Solt_Lumbrano_Entry_Daig();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void wireNavigation();
  void initUiState();
  void resetMailbox();
  void showSettingsPage();
  // Back from a login page: to the page that asked for it.
  void backFromLogin();
  // The internet check (on the runner); its answer goes to the internet label.
  void checkInternet();
  void showMainWindowFromTray();
  void showPowerReminder();
  void onBusSignal(int id, const QVariant& data);
  // The carousel and the pages' timers run only while the window can be
  // seen: not hidden (tray), not minimized.
  void followVisibility();
  // A toast that must be read: for its time, the toasts that follow show
  // below it rather than in its place.
  void holdToast(const QString& text);

  Environment env_;
  korvain::app::CurrentPage currentPage_;
  korvain::app::Page loginBack_ = korvain::app::Page::Settings;
  QTimer* powerTipTimer = nullptr;
  QTimer* initTipTimer = nullptr;
  Loading* loading = nullptr;
  Ui_KorvainClass ui;
  std::unique_ptr<KorvainUi::FormShell> shell_;
  QPoint& startPos;
  uint8_t* showWindowFlag;
  bool dragging = false;
  QPoint dragOffset;
  std::unique_ptr<SysTrayIconWidget> trayIcon;
  std::shared_ptr<Airtuner> airtuner;
  std::shared_ptr<Airtuner> busAirtuner;  // the event bus's own WiFi-module client
  std::unique_ptr<korvain::app::SharedCloud> cloud;
  QPointer<TMessageBox> toast_;
  QString heldToast_;  // the toast that must be read, until heldUntil_
  QDeadlineTimer heldUntil_;
  // The window itself, for what workers hand back to it (taken on the GUI
  // thread); `closing_` from the teardown on, when nobody is told anything.
  QPointer<QObject> self_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> noInternetAtStart{false};
  std::atomic<bool> internetChecked{false};            // noInternetAtStart holds an answer
  korvain::app::SettingsView* settingsPage = nullptr;  // page 21
  QWidget* driverPage = nullptr;                       // page 22, the DriverView

  // State the pages and the monitor's probes share.
  std::unique_ptr<korvain::app::RemoteState> remoteState_;
  std::unique_ptr<korvain::app::AccountState> account_;

  // Pages, tools and probes.
  std::unique_ptr<korvain::app::LanguageSwitch> language_;
  std::unique_ptr<korvain::app::FirmwareCheck> firmwareCheck_;
  std::unique_ptr<korvain::app::FirmwarePage> firmwarePage_;
  std::unique_ptr<korvain::app::SoftwareUpdatePage> softwareUpdate_;
  std::unique_ptr<korvain::app::WorkshopClientProbe> workshopProbe_;
  std::unique_ptr<korvain::app::RemotePage> remotePage_;
  std::unique_ptr<korvain::app::StatusPage> statusPage_;
  std::unique_ptr<korvain::app::AccountPages> accountPages_;
  std::unique_ptr<korvain::app::TechnicianPage> technicianPage_;
  std::unique_ptr<korvain::app::VciTools> vciTools_;
  std::unique_ptr<korvain::app::VciListPage> vciList_;
  std::unique_ptr<korvain::app::StartupWatcher> watcher_;
  std::unique_ptr<korvain::app::RouterPage> routerPage_;
  std::unique_ptr<korvain::app::AdvertisingCarousel> advertising_;
  std::unique_ptr<korvain::app::DiagnosisHost> diagnosis_;

  // The VCI monitor; stopped and joined first in teardown.
  std::unique_ptr<korvain::app::VciMonitor> monitor_;
  // The one background runner; its jobs end before the members above go.
  // Three of its threads carry long-lived loops (the start-up watcher, the WiFi
  // poll, the relay keeper); the others the short jobs.
  korvain::app::BackgroundRunner runner_{8};
};
