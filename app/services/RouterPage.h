// The WiFi page (page RouterConnect): the VCI's own WiFi name and pass
// phrase (shown, changed, reset), the access points its WiFi module sees (one
// RouterItem row each) and the module's client connection to one of them.
//
// Every module operation runs on the window's background runner with the
// window's Airtuner client.  The page's commands (scan, connect, reset, save,
// read) wait in the page and run one after the other, each as one job; a
// poll on the runner reads the VCI's own WiFi about once a second and ends
// with the runner.  Jobs never touch a widget: they take what they need by
// value, read the VCI (address, serial number, what the device page shows)
// from the copy the GUI thread publishes every 100 ms, and hand their results
// back to the page on the GUI thread.  Commands from the rows, the window and
// the jobs all go through one dispatcher, on_SendRouteCmd.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wifi-module/Airtuner.h"

class Ui_KorvainClass;

namespace korvain::app {

class PageHost;
class RouterItem;

class RouterPage : public QObject {
  Q_OBJECT

 public:
  // Command codes of on_SendRouteCmd.
  enum Command : int {
    CmdScan = 0,            // the scan button
    CmdConnect = 1,         // a row's dialog: row, network name, key
    CmdReset = 2,           // the reset button
    CmdSave = 4,            // the save button: -, name, pass phrase
    CmdRead = 5,            // after a reset or a save: read the VCI's WiFi again
    CmdScanStarted = 25,    // the scan job began: hide the rows
    CmdRowMarked = 32,      // a row shows the connected mark
    CmdConnected = 33,      // the connect job succeeded for a row
    CmdConnectFailed = 34,  // the connect job failed
    CmdShowConnect = 35,    // no connection known: row 0 offers "Connect"
  };

  RouterPage(Ui_KorvainClass& ui, PageHost& host, std::shared_ptr<Airtuner> airtuner);
  ~RouterPage() override;

  // The device page's WiFi button: shows the page (neither scans nor reads).
  void RountInit();
  void Btn_Modify_Router_clicked();
  void Btn_Route_Restor_clicked();
  void Btn_Save_Router_clicked();
  // The VCI's own WiFi name and pass phrase into their labels.
  void SlotsUpdateDeviceInfo();
  // The rows' texts in the current language.
  void retranslate();
  // Asks the module (on the runner) whether it is connected as a client and
  // marks row 0 when it is.
  void checkClientConnection();
  // False stops the rows' timer (the window hidden or minimized), true
  // starts it again.
  void setActive(bool active);
  bool rowTimerRunning() const { return rowTimer && rowTimer->isActive(); }

  // What tests look at.
  const std::vector<RouterItem*>& rows() const { return routerItems; }
  std::vector<std::string> accessPoints() const;
  bool isListComplete() const { return listComplete; }
  int connectedRow() const { return selectedRow; }
  QString connectedNetwork() const { return connectedSsid; }
  // Commands waiting in the page for the one that runs.
  size_t waitingCommands() const { return commands_.size(); }
  // How long the connect job waits for the module to join the network
  // before it asks for the result (15 s).
  void setConnectSettleMs(int ms);

 public slots:
  void on_SendRouteCmd(int cmd, int itemindex, QString Str1, QString Str2);
  void on_CreateWidgetItem_Time();
  void RouteResultTip(QString Text, int Timer);

 signals:
  // The scan is over: the window hides its busy overlay.
  void loadingStop();

 private:
  struct Shared;
  struct ScanResult;
  struct ConnectResult;
  struct Job;

  void initRouterPage();
  void addRouterListItem(RouterItem* row);
  void publish();
  void forgetVci();
  void startPoll();
  void scanApThread();
  void connectApThread(int row, const std::string& name, const std::string& key);
  void resetWifiThread();
  void saveWifiInfoThread(const std::string& name, const std::string& password);
  void readWifiInfoThread();
  void scanFinished(ScanResult result);
  void connectFinished(ConnectResult result);
  void runCommand(std::function<void()> command, bool busy);
  void startNextCommand();
  void commandEnded(bool busy);
  void resetRow(int row);
  RouterItem* rowAt(int row) const;
  // What a job takes along.
  Job job();

  Ui_KorvainClass& ui_;
  PageHost& host_;
  std::shared_ptr<Airtuner> airtuner_;
  std::shared_ptr<Shared> shared_;

  // GUI thread only.
  uint64_t scanStartTick = 0;  // when the last scan was asked for; 0: none pending
  std::unique_ptr<QTimer> rowTimer;
  QString connectedSsid;
  std::vector<survey_table> apList;
  std::vector<RouterItem*> routerItems;  // owned by the list widget
  bool listComplete = false;
  int nextRow = 0;
  bool apConnected = false;
  int selectedRow = -1;
  struct QueuedCommand {
    std::function<void()> command;
    bool busy;
  };
  std::deque<QueuedCommand> commands_;  // waiting for the one running
  bool commandRunning_ = false;
  std::string listSn_;  // the VCI whose networks the page shows
  int busyJobs_ = 0;    // scan and connect commands not yet ended (routerBusy)
};

}  // namespace korvain::app
