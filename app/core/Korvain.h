// The main window of the GUI program: the owner of the form, the WiFi-module
// and cloud clients, the VCI record, the member threads and timers, and the
// state of every page.
//
// One class, declared here, implemented in one source file per concern:
//   KorvainWindow.cpp      members, construction and teardown
//   KorvainNavigation.cpp  navigation, wiring, toasts and small slots
//   KorvainMonitor.cpp     the VCI monitor thread
//   KorvainStatusPage.cpp  the status page refresh
//   KorvainLanguage.cpp    applying a language at start
//   KorvainPending.cpp     members of pages that are not built yet: each
//                          does nothing (see there)
//
// Threads: the VCI monitor is the one member thread; it is joined by the
// destructor before any member is destroyed.  Short workers (the remote-key
// request, the internet check, the service start) hold shared ownership of
// what they use and reach the window only through `liveness_`, which the
// destructor closes first, so no worker ever touches a destroyed window.
// No network call runs on the GUI thread.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/core/VciModel.h"
#include "app/core/VciRecord.h"
#include "app/core/WindowLiveness.h"
#include "ui_KorvainClass.h"

class Airtuner;
class Cloudtalker;
class Linkrover;
class Loading;
class QButtonGroup;
class QPushButton;
class SysTrayIconWidget;
class TMessageBox;

namespace korvain::app {
class KorvainTestAccess;
}

// The API root the web clients of the program use (copied from the cloud
// client by the constructor).
extern std::string apiRoot;
// The built-in version of the PC program.
extern const char* const appVersionText;
// True while the English texts apply.
extern bool isEnglishLanguage;

class Korvain : public QWidget {
  Q_OBJECT

 public:
  // What the construction does to the world outside the window.  The
  // program uses defaultEnvironment(); tests and the gallery replace it.
  struct Environment {
    // Starts the discovery service when it does not run (off the GUI thread).
    std::function<void()> startService;
    // Whether the VCI's USB device is present.
    std::function<bool()> isVciUsbPresent;
    // Starts the adapter tool with one argument, without waiting.
    std::function<void(const std::string&)> runEchoport;
    // The internet check (run off the GUI thread).
    std::function<bool()> internetCheck;
  };
  static Environment defaultEnvironment();

  Korvain(QPoint& startPos, uint8_t* showWindowFlag, QWidget* parent = nullptr,
          Environment environment = defaultEnvironment());
  ~Korvain() override;

  bool isChinese() const { return chinese_; }

  // The adapter tool ("-e" enable, "-d" disable), not awaited.
  void runEchoport(const std::string& argument);

  // Tool-button locks of the device page (true enables).
  void enableRebootButton(bool enable);
  void enableTestButton(bool enable);
  void enableFirmwareButton(bool enable);
  void enableMoreVciButton(bool enable);
  void enableRouterButton(bool enable);

 signals:
  void Sign_DriveInstallTip();
  void Sign_ConDeviceTip();
  void Sign_QTimerONOFF(QTimer* TimerName, QString Status);
  void Sign_hideToShow();
  void Sign_EstabConn(QString strSN);
  void sig_enableOrDisableDrivers(bool enable);
  void SignalsVciAdd();
  void SignalsUpgradeInfo();
  void Btn_StatusChange();
  void SignalsUpdateThread();
  void SignalsTMsg(QString text, int iTime);
  void SignalsTMsg(QString text);
  void SignalsDisableBtn(QPushButton* pBtn);
  void SignalImmobileInterface(bool isClick);
  void SignalSetDisableRemoteStatus(bool bStatus);
  void SignalsCheckAppVersion();
  void SignalsUpdateAD();
  void SignalUpdateStyle(bool isUpdate);
  void SignalUpdateDescription(bool isUpdate);
  void SignalP2pConnRes();
  void SendMainDialog(std::string Username, std::string Token);
  void VqLoginSuccess();
  void signalSendRouteCmd(int cmd, int row, QString a, QString b);
  void signalSendRouteCmd(int cmd, int row, QString a);
  void signalSendRouteCmd(int cmd, int row);
  void signalSendRouteCmd(int cmd);
  void SignalsUpdateDeviceInfo();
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
  // Status page refresh.
  void SlotsUpdateThread();

  // Slots of pages that are not built yet: each does nothing (KorvainPending.cpp).
  void ClickButton_vciReboot();
  void ClickButton_requestBuzz();
  void Release_VCI_occupation();
  void SlotsVciAdd();
  void SlotsClickItem();
  void Slot_SelectStatus();
  void InitMoreVci();
  void Firmware_Init();
  void ClickButton_upAll();
  void RountInit();
  void Btn_Modify_Router_clicked();
  void Btn_Route_Restor_clicked();
  void Btn_Save_Router_clicked();
  void on_SendRouteCmd(int cmd, int row, QString a, QString b);
  void SlotsUpdateDeviceInfo();
  void UpdateStyle(bool isUpdate);
  void UpdateDescription(bool isUpdate);
  void ClickButton_Software_Update();
  void ClickButton_SwitchChinese();
  void ClickButton_SwitchEnglish();
  void SlotsUpdateAD();
  void SetDisableRemoteStatus(bool bStatus);
  void ClickButton_UserLogInMain();
  void Solt_Lumbrano_Entry_Daig();
  void SlotsDiagTimeout();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  friend class korvain::app::KorvainTestAccess;

  // What the monitor publishes after each pass, read whole by the GUI thread.
  struct MonitorSnapshot {
    korvain::app::VciRecord record;
    QString batteryText;
    QColor batteryColor;
    bool internetOk = false;         // the cloud's host resolves
    bool internetConnected = false;  // the internet check host answers
    int delayB = -1;
    int delayC = -1;
    uint64_t trafficC = 0;
    uint64_t trafficB = 0;
  };

  // Construction and teardown.
  void initUiState();
  void resetMailbox();
  void applyLanguage(bool chinese);

  // Navigation.
  void showPage(int index);
  void showDevicePage();
  void showDriverPage();
  void showRemotePage();
  void showSettingsPage();
  void showMainWindowFromTray();
  void showPowerReminder();
  void onBusSignal(int id, const QVariant& data);
  void setToolButtonEnabled(QPushButton* button, bool enable);

  // VCI monitor.
  void vciMonitorThread();
  void publishSnapshot(const MonitorSnapshot& snapshot);
  MonitorSnapshot snapshot() const;
  void monitorWorkshopSide(MonitorSnapshot& s, bool& changed, uint64_t& relayThrottle);
  bool throttled(uint64_t& remembered) const;
  void pollWorkshopClient(MonitorSnapshot& s, const std::shared_ptr<Linkrover>& client);
  // The relay server's address through the library's look-up, into a buffer
  // as large as the library's contract; empty when it found none.
  static std::string relayServerLookup(bool (*lookup)(char* address));

  // Status page.
  void refreshStatusBlock(const MonitorSnapshot& s);
  void refreshDevicePage(const MonitorSnapshot& s);
  void refreshRemotePage(const MonitorSnapshot& s);
  void refreshSessionPage(const MonitorSnapshot& s);
  void refreshSerialBlock(const korvain::app::VciRecord& r);
  void refreshCodeBlock(const korvain::app::VciRecord& r, bool devicePage);
  void applyVciStateRule(const MonitorSnapshot& s, bool withRelease);
  void applyInternetRule(bool connected);
  void applyCodeFieldRule();
  void applyCopyButtonsRule();
  void requestRemoteKeyFromVci(const std::string& sn, const std::string& vciIp);

  // Members of pages not built yet (KorvainPending.cpp).
  void showDiagnosisEntry();
  void postSessionEndRecord(const QString& remoteSn);
  void stopShadowlane();
  void pollTechnicianSession(MonitorSnapshot& s, bool& changed);
  void pollLanServer(MonitorSnapshot& s, bool& changed);
  void pollLanClient(MonitorSnapshot& s, bool& changed);
  void installW9Driver();
  bool isUsbLanAdapterUp();

  // --- members of the application core ---
  Environment env_;
  QTimer* powerTipTimer = nullptr;
  QTimer* initTipTimer = nullptr;
  Loading* loading = nullptr;
  Ui_KorvainClass ui;
  QPoint& startPos;
  uint8_t* showWindowFlag;
  bool dragging = false;
  QPoint dragOffset;
  std::unique_ptr<SysTrayIconWidget> trayIcon;
  std::shared_ptr<Airtuner> airtuner;
  std::shared_ptr<Airtuner> busAirtuner;  // the event bus's own WiFi-module client
  std::unique_ptr<Cloudtalker> cloud;
  std::mutex cloudLock;  // calls on `cloud` from different threads
  QButtonGroup* navigationGroup = nullptr;
  QWidget* settingsPage = nullptr;
  QWidget* driverPage = nullptr;
  QPointer<TMessageBox> toast;
  bool chinese_ = true;
  std::atomic<bool> noInternetAtStart{false};
  std::unique_ptr<QTimer> diagTimer;

  // The monitor thread and its wake-up.
  std::thread monitorThread;
  std::mutex monitorMutex;
  std::condition_variable monitorWake;
  std::atomic<bool> monitorStop{true};
  bool monitorWakeFlag = false;  // under monitorMutex

  // The monitor's published set; the record has one writer, the monitor.
  mutable std::mutex snapshotLock;
  MonitorSnapshot published;

  // Scalars shared between the threads.
  std::atomic<int> currentPage{0};
  std::atomic<int> remoteKey{0};  // 0 unknown, -1 not supported
  std::atomic<bool> remoteDisabled{false};
  std::atomic<bool> sessionActive{false};
  std::atomic<bool> shadowlaneMode{false};
  std::atomic<bool> firmwareUpdateAvailable{false};
  std::atomic<int> adDownloadStatus{0};
  std::atomic<bool> keyRequestRunning{false};
  korvain::app::DeviceTypeState deviceType;

  // Monitor-thread state.
  bool vciAbsentNoted = true;
  std::string latestMainFirmware;
  uint8_t deviceClientStatus = 0;

  // Session handles and the relay address, under sessionLock.
  std::mutex sessionLock;
  std::shared_ptr<Linkrover> deviceRelayClient;
  std::string relayServerIp;
  // The technician-side session, the session being set up and the LAN server
  // and client: given their types by the remote pages; always empty for now.
  std::shared_ptr<void> remoteSession;
  std::shared_ptr<void> pendingSession;
  std::shared_ptr<void> p2pServer;
  std::shared_ptr<void> p2pClient;
  std::atomic<qint64> sessionStartMs{0};  // when the session page came up (ms since the epoch)
  QString remoteSnText;        // GUI thread's copy of lineEdit_Num_RemoteVIC for the monitor
  int remotePageSelector = 1;  // 1 remote page, 2 LAN page
  bool sessionShown = false;

  // Status page.
  int deviceState = 0;
  bool releaseShown = false;
  QString pendingRebootMessage;
  bool loggedIn = false;
  QString shownPicturePath;
  QString shownSessionPicturePath;

  // Keeps workers away from a window that is being destroyed.
  std::shared_ptr<korvain::app::WindowLiveness> liveness_;
};
