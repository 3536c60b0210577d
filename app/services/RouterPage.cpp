#include "app/services/RouterPage.h"

#include <QListWidget>
#include <QLoggingCategory>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "app/core/PageHost.h"
#include "app/core/VciModel.h"
#include "app/services/RouterItem.h"
#include "app/services/WifiInputRules.h"
#include "ui_KorvainClass.h"

namespace korvain::app {

namespace {

Q_LOGGING_CATEGORY(lcWifi, "korvain.wifi", QtInfoMsg)

using Clock = std::chrono::steady_clock;

const char* const kScrollBarStyle =
    "QScrollArea{border:0px solid;border-radius: 5px;background:#F6F6F6;}"
    "QScrollBar:vertical{width:10px;border:0px solid;border-radius: 5px;margin: "
    "0px,0px,0px,0px;background:#F6F6F6;}"
    "QScrollBar::handle:vertical{width:10px;background:#D7D7D7;border-radius: 5px;height: "
    "10px;}"
    "QScrollBar::handle:vertical:hover{background:#D7D7D7;border-radius: 5px;}"
    "QScrollBar{width:10px;border-radius:3px;}";
const char* const kResetDisabledStyle =
    "border-radius:17px;font-size:16px;color: rgb(255, 255, 255);background-color: rgb(215, "
    "215, 215);";
const char* const kResetEnabledStyle =
    "border-radius:17px;font-size:16px;color: rgb(2, 167, 240);background-color: rgb(255, 255, "
    "255);";

// Milliseconds since the system started (the monotonic clock).
uint64_t TickMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
          .count());
}

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Moves the access point named `ssid` to the front of `list`; false when it
// is not there.
bool MoveToFront(std::vector<survey_table>& list, const std::string& ssid) {
  for (size_t i = 0; i < list.size(); ++i)
    if (FieldText(list[i].ssid) == ssid) {
      std::swap(list[0], list[i]);
      return true;
    }
  return false;
}

}  // namespace

// What the page's jobs share with the GUI thread.
struct RouterPage::Shared {
  // The VCI as the GUI thread saw it last (every row-timer tick).
  struct Vci {
    std::string sn;
    std::string vciIp;
    int connCode = 255;
    bool idShown = false;        // the device page shows a serial number, not "--"
    bool wifiNameShown = false;  // the WiFi name label is not empty
  };

  std::atomic<bool> stop{false};
  std::atomic<int> connectSettleMs{15000};

  Vci vci() {
    std::lock_guard<std::mutex> guard(lock);
    return vci_;
  }
  void setVci(Vci v) {
    std::lock_guard<std::mutex> guard(lock);
    vci_ = std::move(v);
  }
  // The VCI's own WiFi as the module reported it: "name,pass phrase".
  std::string wifiInfo() {
    std::lock_guard<std::mutex> guard(lock);
    return wifiInfo_;
  }
  void setWifiInfo(std::string text) {
    std::lock_guard<std::mutex> guard(lock);
    wifiInfo_ = std::move(text);
  }

 private:
  std::mutex lock;
  Vci vci_;
  std::string wifiInfo_;
};

struct RouterPage::ScanResult {
  std::string sn;  // the VCI scanned
  std::vector<survey_table> list;
  std::string ssid;  // the network the module is connected to, empty: none
  bool connected = false;
};

struct RouterPage::ConnectResult {
  std::string sn;  // the VCI whose module was connected
  bool attempted = false;
  bool ok = false;
  int row = 0;
  std::string name;
};

// What a module job takes along, by value: the runner, the shared state, the
// WiFi-module client and the page's guard.
struct RouterPage::Job {
  BackgroundRunner* runner;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<Airtuner> client;
  QPointer<QObject> guard;

  // The window is closing.
  bool stopping() const { return runner->stopping() || shared->stop; }
  // Waits `ms`; false when the window is closing.  The wait ends at once
  // with the runner's stop.
  bool pause(int ms) const {
    const Shared* s = shared.get();
    return runner->pause(ms, [s] { return s->stop.load(); }) && !stopping();
  }
  // Runs `call` on the GUI thread while the page exists.
  void deliver(std::function<void()> call) const { runner->deliver(guard, std::move(call)); }
  // The VCI's address as the GUI thread published it last.
  std::string address() const { return shared->vci().vciIp; }
};

RouterPage::Job RouterPage::job() {
  return Job{&host_.runner(), shared_, airtuner_, QPointer<QObject>(this)};
}

RouterPage::RouterPage(Ui_KorvainClass& ui, PageHost& host, std::shared_ptr<Airtuner> airtuner)
    : ui_(ui), host_(host), airtuner_(std::move(airtuner)), shared_(std::make_shared<Shared>()) {
  initRouterPage();
  listSn_ = host_.snapshot().record.SN;
  publish();
  startPoll();
}

RouterPage::~RouterPage() {
  shared_->stop = true;
  rowTimer->stop();
}

void RouterPage::setConnectSettleMs(int ms) { shared_->connectSettleMs = ms; }

std::vector<std::string> RouterPage::accessPoints() const {
  std::vector<std::string> names;
  for (const auto& ap : apList) names.push_back(FieldText(ap.ssid));
  return names;
}

void RouterPage::initRouterPage() {
  nextRow = 0;
  selectedRow = -1;
  scanStartTick = 0;
  connectedSsid.clear();
  rowTimer = std::make_unique<QTimer>();
  rowTimer->setInterval(100);
  connect(rowTimer.get(), &QTimer::timeout, this, &RouterPage::on_CreateWidgetItem_Time);
  rowTimer->start();
  for (QWidget* w :
       {static_cast<QWidget*>(ui_.Btn_Reset_Router), static_cast<QWidget*>(ui_.Btn_Modify_Router),
        static_cast<QWidget*>(ui_.Btn_Save_Router), static_cast<QWidget*>(ui_.lineEdit_VCI_Name),
        static_cast<QWidget*>(ui_.lineEdit_VCI_Pass),
        static_cast<QWidget*>(ui_.Btn_UpdateWifi_List)})
    w->hide();
  QListWidget* list = ui_.listWidge_Router_Connect;
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->verticalScrollBar()->setSingleStep(5);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->verticalScrollBar()->setStyleSheet(QString::fromLatin1(kScrollBarStyle));
}

// The copies the jobs read instead of the window's widgets and record.
void RouterPage::publish() {
  const MonitorSnapshot s = host_.snapshot();
  Shared::Vci v;
  v.sn = s.record.SN;
  v.vciIp = s.record.vciIP;
  v.connCode = s.record.connCode;
  v.idShown = ui_.Lable_VCIID->text() != QLatin1String("--");
  v.wifiNameShown = !ui_.Label_WIFI_Name->text().isEmpty();
  if (v.sn != listSn_) {
    listSn_ = v.sn;
    forgetVci();
  }
  shared_->setVci(std::move(v));
}

// The VCI has gone, or another one came: the networks its module saw, their
// "Connect" buttons (an open password dialog too) and an edit of its WiFi
// name go.  Its own WiFi name and the buttons follow with the poll.
void RouterPage::forgetVci() {
  QListWidget* list = ui_.listWidge_Router_Connect;
  for (int i = 0; i < list->count(); ++i) list->item(i)->setHidden(true);
  for (RouterItem* row : routerItems) {
    row->closeDialog();
    row->showConnectButton();
    row->setResetRequested(true);
  }
  apList.clear();
  connectedSsid.clear();
  apConnected = false;
  selectedRow = -1;
  nextRow = 0;
  scanStartTick = 0;
  listComplete = true;  // nothing to show until the next scan
  for (QWidget* w :
       {static_cast<QWidget*>(ui_.Btn_Save_Router), static_cast<QWidget*>(ui_.lineEdit_VCI_Name),
        static_cast<QWidget*>(ui_.lineEdit_VCI_Pass)})
    w->hide();
  ui_.lineEdit_VCI_Name->clear();
  ui_.lineEdit_VCI_Pass->clear();
}

void RouterPage::setActive(bool active) {
  if (active)
    rowTimer->start();
  else
    rowTimer->stop();
}

void RouterPage::RountInit() {
  host_.showPage(Page::RouterConnect);
  ui_.Page_Router_Pass->hide();
}

// The WiFi information of the VCI, read about once a second: at once for a
// VCI on USB or RJ45 that was not read yet, and again while the name label is
// empty.  Editions of type 12 and 13 are never read.  The loop ends with the
// runner (the window's teardown).
void RouterPage::startPoll() {
  host_.runner().run([this, job = job()] {
    auto update = [this, &job] { job.deliver([this] { SlotsUpdateDeviceInfo(); }); };
    std::string lastWifiSn;
    while (job.pause(1000)) {
      const Shared::Vci vci = job.shared->vci();
      const VciType type = deviceTypeOfSn(vci.sn.c_str());
      if (type == 12 || type == 13) continue;
      if (vci.sn != lastWifiSn) {
        std::string info;
        if ((vci.connCode == 0 || vci.connCode == 1) && !vci.sn.empty()) {
          info = job.client->Get_Wifi_Info(vci.vciIp);
          if (info.empty()) continue;  // read again in the next pass
        }
        job.shared->setWifiInfo(std::move(info));
        update();
        lastWifiSn = vci.sn;
      } else if (!lastWifiSn.empty() && !vci.wifiNameShown) {
        job.shared->setWifiInfo(job.client->Get_Wifi_Info(vci.vciIp));
        update();
      }
    }
    qCDebug(lcWifi) << "WiFi information poll ended";
  });
}

// The page's commands (scan, connect, reset, save, read) run one after the
// other, each on the runner as one job, so that their module operations never
// interleave and a waiting command holds no runner thread.  `busy` (scan and
// connect) keeps the row timer away from the list until the job has ended.
void RouterPage::runCommand(std::function<void()> command, bool busy) {
  if (busy) ++busyJobs_;
  commands_.push_back({std::move(command), busy});
  startNextCommand();
}

void RouterPage::startNextCommand() {
  while (!commandRunning_ && !commands_.empty()) {
    QueuedCommand next = std::move(commands_.front());
    commands_.pop_front();
    const bool busy = next.busy;
    commandRunning_ =
        host_.runner().run([this, j = job(), command = std::move(next.command), busy] {
          if (!j.stopping()) command();
          j.deliver([this, busy] { commandEnded(busy); });
        });
    if (!commandRunning_ && busy) --busyJobs_;
  }
}

void RouterPage::commandEnded(bool busy) {
  commandRunning_ = false;
  if (busy) --busyJobs_;
  startNextCommand();
}

void RouterPage::scanApThread() {
  runCommand(
      [this, job = job()] {
        const Shared::Vci vci = job.shared->vci();
        const std::string& ip = vci.vciIp;
        job.deliver([this] { on_SendRouteCmd(CmdScanStarted, 0, {}, {}); });
        if (!job.pause(300)) return;
        ScanResult r;
        r.sn = vci.sn;
        const apclient_info info = job.client->get_ap_info(ip);
        r.connected = job.client->get_client_status(ip);
        if (info.ssid[0] != '\0' && r.connected) r.ssid = FieldText(info.ssid);
        r.list = job.client->get_ap_list(ip);
        if (!r.ssid.empty() && !MoveToFront(r.list, r.ssid)) {
          if (!job.pause(300)) return;
          r.list = job.client->get_ap_list(ip);
          MoveToFront(r.list, r.ssid);
        }
        job.deliver([this, r] { scanFinished(r); });
      },
      true);
}

void RouterPage::scanFinished(ScanResult result) {
  qCDebug(lcWifi) << "scan:" << result.list.size()
                  << "access points, connected:" << result.connected;
  if (result.sn != listSn_) {
    // The VCI scanned has gone meanwhile: nothing of its list shows, and the
    // scan ends as one that found nothing (the scan button comes back).
    apList.clear();
    nextRow = 0;
    listComplete = false;
    emit loadingStop();
    return;
  }
  apList = std::move(result.list);
  connectedSsid = QString::fromStdString(result.ssid);
  apConnected = result.connected;
  if (connectedSsid.isEmpty()) on_SendRouteCmd(CmdShowConnect, 0, {}, {});
  listComplete = false;
  emit loadingStop();
}

void RouterPage::connectApThread(int row, const std::string& name, const std::string& key) {
  const bool waitForVci = selectedRow != -1;
  runCommand(
      [this, job = job(), row, name, key, waitForVci] {
        ConnectResult r;
        r.row = row;
        r.name = name;
        if (!name.empty() && !key.empty()) {
          r.attempted = true;
          if (waitForVci) {
            // The module was connected: wait for the VCI to be back.
            const auto until = Clock::now() + std::chrono::seconds(60);
            while (!job.shared->vci().idShown && Clock::now() < until)
              if (!job.pause(200)) return;
            if (!job.pause(300)) return;
          }
          const Shared::Vci vci = job.shared->vci();
          r.sn = vci.sn;
          const std::string& ip = vci.vciIp;
          job.client->get_ap_list(ip);  // the module surveys before it joins
          job.client->connect_to_ap(ip, name, key);
          if (!job.pause(job.shared->connectSettleMs)) return;
          const bool status = job.client->get_client_status(ip);
          const apclient_info info = job.client->get_ap_info(ip);
          r.ok = status && FieldText(info.ssid) == name;
          if (r.ok) job.client->KillExe(ip);
        }
        job.deliver([this, r] { connectFinished(r); });
      },
      true);
}

void RouterPage::connectFinished(ConnectResult result) {
  if (result.attempted && result.sn != listSn_) {
    qCInfo(lcWifi) << "connect result of a VCI that has gone: not shown";
    return;
  }
  if (result.attempted) {
    qCInfo(lcWifi).noquote() << "connecting the VCI to" << QString::fromStdString(result.name)
                             << (result.ok ? "succeeded" : "failed");
    if (result.ok) {
      apConnected = true;
      connectedSsid = QString::fromStdString(result.name);
      on_SendRouteCmd(CmdConnected, result.row, {}, {});
    } else {
      if (RouterItem* row = rowAt(result.row)) row->setFailed(true);
      on_SendRouteCmd(CmdConnectFailed, 0, {}, {});
      selectedRow = -1;
      apConnected = false;
    }
  }
}

void RouterPage::resetWifiThread() {
  runCommand(
      [this, job = job()] {
        const std::string ip = job.address();
        job.client->Config_reset(ip);
        job.shared->setWifiInfo(std::string());
        job.deliver([this] { on_SendRouteCmd(CmdRead, 0, {}, {}); });
      },
      false);
}

void RouterPage::saveWifiInfoThread(const std::string& name, const std::string& password) {
  runCommand(
      [this, job = job(), name, password] {
        const std::string ip = job.address();
        job.client->Set_Wifi_Info(ip, name, password);
        job.deliver([this] { on_SendRouteCmd(CmdRead, 0, {}, {}); });
      },
      false);
}

void RouterPage::readWifiInfoThread() {
  runCommand(
      [this, job = job()] {
        const std::string ip = job.address();
        std::string text = job.client->Get_Wifi_Info(ip);
        if (!text.empty() && text != job.shared->wifiInfo())
          job.shared->setWifiInfo(std::move(text));
        job.deliver([this] { SlotsUpdateDeviceInfo(); });
      },
      false);
}

void RouterPage::checkClientConnection() {
  runCommand(
      [this, job = job()] {
        const std::string ip = job.address();
        const apclient_info info = job.client->get_ap_info(ip);
        const bool status = job.client->get_client_status(ip);
        const bool named = info.ssid[0] != '\0';
        job.deliver([this, status, named] {
          apConnected = status;
          if (named && status)
            if (RouterItem* row = rowAt(0)) row->markConnected();
        });
      },
      false);
}

void RouterPage::SlotsUpdateDeviceInfo() {
  const QString info = QString::fromStdString(shared_->wifiInfo());
  if (info.isEmpty()) {
    ui_.Label_WIFI_Name->clear();
    ui_.Lable_WIFI_Code->clear();
    ui_.Btn_UpdateWifi_List->hide();
    ui_.Btn_Reset_Router->hide();
    ui_.Btn_Modify_Router->hide();
    return;
  }
  // The labels lie over the edit fields: while the fields are open for a new
  // name, the labels take the text but stay hidden, so neither pair shows
  // through the other (in English the pass phrase label starts further right
  // than its field).
  if (ui_.lineEdit_VCI_Name->isHidden() && ui_.lineEdit_VCI_Pass->isHidden()) {
    ui_.Label_WIFI_Name->show();
    ui_.Lable_WIFI_Code->show();
  }
  const int comma = info.indexOf(QLatin1Char(','));
  ui_.Label_WIFI_Name->setText(info.left(comma));
  ui_.Lable_WIFI_Code->setText(info.mid(comma + 1));
  const int conn = host_.snapshot().record.connCode;
  if (conn == 0 || conn == 1) {
    // While a scan runs its button stays hidden: the scan's end brings it
    // back, and that is how the end of the list is known.
    if (scanStartTick == 0) ui_.Btn_UpdateWifi_List->show();
    ui_.Btn_Modify_Router->show();
    ui_.Btn_Reset_Router->show();
  }
}

void RouterPage::Btn_Modify_Router_clicked() {
  ui_.Label_WIFI_Name->hide();
  ui_.Lable_WIFI_Code->hide();
  ui_.lineEdit_VCI_Name->clear();
  ui_.lineEdit_VCI_Pass->clear();
  ui_.lineEdit_VCI_Name->show();
  ui_.lineEdit_VCI_Pass->show();
  ui_.Btn_Save_Router->show();
}

void RouterPage::Btn_Route_Restor_clicked() {
  host_.toast(QObject::tr("Resetting, please wait..."), 6000);
  ui_.Label_WIFI_Name->clear();
  ui_.Lable_WIFI_Code->clear();
  on_SendRouteCmd(CmdReset, 0, {}, {});
  on_SendRouteCmd(CmdShowConnect, 0, {}, {});
  if (ui_.Btn_Reset_Router->isEnabled()) {
    ui_.Btn_Reset_Router->setEnabled(false);
    ui_.Btn_Reset_Router->setStyleSheet(QString::fromLatin1(kResetDisabledStyle));
  }
}

void RouterPage::Btn_Save_Router_clicked() {
  host_.toast(QObject::tr("Executing, please wait..."), 6000);
  const QString name = ui_.lineEdit_VCI_Name->text();
  const QString password = ui_.lineEdit_VCI_Pass->text();
  auto closeFields = [this] {
    ui_.Btn_Save_Router->hide();
    ui_.lineEdit_VCI_Name->hide();
    ui_.lineEdit_VCI_Pass->hide();
    ui_.Label_WIFI_Name->show();
    ui_.Lable_WIFI_Code->show();
  };
  QString refusal;
  if (name.isEmpty() || password.isEmpty())
    refusal = QObject::tr("The name or password is empty");
  else if (password.size() < 8)
    refusal = QObject::tr("The password contains less than 8 characters");
  if (!refusal.isEmpty()) {
    host_.toast(refusal, 1200);
    closeFields();
    return;
  }
  // What the module would refuse is refused here, with the reason.
  refusal = vciWifiRefusal(name, password);
  if (!refusal.isEmpty()) {
    host_.toast(refusal, 3000);
    closeFields();
    return;
  }
  ui_.lineEdit_VCI_Name->hide();
  ui_.lineEdit_VCI_Pass->hide();
  ui_.Label_WIFI_Name->show();
  ui_.Lable_WIFI_Code->show();
  on_SendRouteCmd(CmdSave, 0, name, password);
  if (!ui_.Btn_Reset_Router->isEnabled()) {
    ui_.Btn_Reset_Router->setEnabled(true);
    ui_.Btn_Reset_Router->setStyleSheet(QString::fromLatin1(kResetEnabledStyle));
  }
  ui_.Btn_Save_Router->hide();
  ui_.lineEdit_VCI_Name->clear();
  ui_.lineEdit_VCI_Pass->clear();
  ui_.Label_WIFI_Name->clear();
  ui_.Lable_WIFI_Code->clear();
  shared_->setWifiInfo(std::string());
}

void RouterPage::RouteResultTip(QString Text, int Timer) { host_.toast(Text, Timer); }

void RouterPage::retranslate() {
  for (RouterItem* row : routerItems) row->retranslate();
}

RouterItem* RouterPage::rowAt(int row) const {
  return row >= 0 && static_cast<size_t>(row) < routerItems.size() ? routerItems[row] : nullptr;
}

void RouterPage::resetRow(int row) {
  if (RouterItem* item = rowAt(row)) item->setResetRequested(true);
}

void RouterPage::on_SendRouteCmd(int cmd, int itemindex, QString Str1, QString Str2) {
  switch (cmd) {
    case CmdScan:
      ui_.Btn_UpdateWifi_List->hide();
      scanStartTick = TickMs();
      scanApThread();
      break;
    case CmdConnect:
      host_.toast(QObject::tr("Executing, please wait..."), 22000);
      connectApThread(itemindex, Str1.toStdString(), Str2.toStdString());
      break;
    case CmdReset:
      resetWifiThread();
      break;
    case CmdSave:
      saveWifiInfoThread(Str1.toStdString(), Str2.toStdString());
      break;
    case CmdRead:
      readWifiInfoThread();
      break;
    case CmdScanStarted:
      if (!apList.empty()) {
        QListWidget* list = ui_.listWidge_Router_Connect;
        for (int i = 0; i < list->count(); ++i) list->item(i)->setHidden(true);
        for (RouterItem* row : routerItems) row->setResetRequested(true);
      }
      nextRow = 0;
      break;
    case CmdRowMarked:
      if (selectedRow == -1) {
        selectedRow = itemindex;
      } else if (selectedRow != itemindex) {
        resetRow(selectedRow);
        selectedRow = itemindex;
      }
      break;
    case CmdConnected: {
      RouterItem* first = rowAt(0);
      RouterItem* chosen = rowAt(itemindex);
      if (!first) break;
      if (itemindex != 0 && chosen) {
        // The chosen network moves to the top; the one shown there before
        // takes its place, in the rows and in the list behind them.
        const QString previous = first->name();
        first->setName(connectedSsid);
        chosen->setName(previous);
        if (static_cast<size_t>(itemindex) < apList.size()) std::swap(apList[0], apList[itemindex]);
        chosen->setResetRequested(true);
        first->showConnected(1);
        ui_.listWidge_Router_Connect->scrollToTop();
      } else {
        first->showConnected(1);
      }
      break;
    }
    case CmdConnectFailed:
      if (RouterItem* first = rowAt(0)) {
        first->setResetRequested(true);
        first->showConnectButton();
      }
      break;
    case CmdShowConnect:
      if (RouterItem* first = rowAt(0)) first->showConnectButton();
      break;
    default:  // 10, the VCI gone, among others: nothing to do here
      break;
  }
}

void RouterPage::addRouterListItem(RouterItem* row) {
  auto* item = new QListWidgetItem;
  item->setSizeHint(row->size());
  connect(row, &RouterItem::signalSendRouteCmd, this, &RouterPage::on_SendRouteCmd);
  connect(row, &RouterItem::signalSendRouteTip, this, &RouterPage::RouteResultTip);
  ui_.listWidge_Router_Connect->addItem(item);
  ui_.listWidge_Router_Connect->setItemWidget(item, row);
  row->showContent();
}

// Every 100 ms: the copies for the jobs, then one more row of the last scan;
// the scan button comes back once every row is shown, or when the scan's
// time limit has passed.
void RouterPage::on_CreateWidgetItem_Time() {
  publish();
  if (busyJobs_ > 0 || listComplete) return;
  const int n = static_cast<int>(apList.size());
  QListWidget* list = ui_.listWidge_Router_Connect;
  if (nextRow < n) {
    if (static_cast<int>(routerItems.size()) <= nextRow)
      routerItems.push_back(new RouterItem(ui_.frame, list, nextRow));
    RouterItem* row = routerItems[nextRow];
    const QString ssid = QString::fromStdString(FieldText(apList[nextRow].ssid));
    row->setName(ssid);
    if (list->count() < n && list->count() < nextRow + 1) {
      addRouterListItem(row);
    } else {
      list->item(nextRow)->setHidden(false);
      row->setResetRequested(true);
    }
    if (ssid == connectedSsid && apConnected) {
      selectedRow = nextRow;
      row->showConnected(1);
    }
    ++nextRow;
  }
  const uint64_t limit = std::max<uint64_t>(static_cast<uint64_t>(n) * 600, 15000);
  if (nextRow != n && (scanStartTick == 0 || TickMs() - scanStartTick < limit)) return;
  scanStartTick = 0;
  if (ui_.Btn_UpdateWifi_List->isHidden()) {
    ui_.Btn_UpdateWifi_List->show();
    listComplete = true;
  }
}

}  // namespace korvain::app
