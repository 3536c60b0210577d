#include "app/remote/LanSessionPage.h"

#include <QDateTime>
#include <QPointer>

#include "app/core/Logging.h"
#include "app/core/PageHost.h"
#include "app/remote/RelayKeeper.h"
#include "app/remote/RemoteState.h"
#include "app/remote/SessionControl.h"
#include "relay/linkharbor/Linkharbor.h"
#include "relay/linkrover/Linkrover.h"
#include "ui_KorvainClass.h"
#include "wire/ProgramNames.h"
#include "wire/SharedAreas.h"

namespace korvain::app {

namespace {

const char* const kReadyStyle =
    "background-color: rgb(2, 167, 240); color: rgb(255, 255, 255);border-style:none;"
    "border-radius:5px;font-size:17px;font-family:Microsoft YaHei UI; ";
const char* const kNotReadyStyle =
    "background-color: rgb(215, 215, 215); color: rgb(255, 255, 255);border-style:none;"
    "border-radius:5px;font-size:17px;font-family:Microsoft YaHei UI; ";

void SetReady(QPushButton* button, bool ready) {
  button->setEnabled(ready);
  button->setStyleSheet(QString::fromLatin1(ready ? kReadyStyle : kNotReadyStyle));
}

}  // namespace

LanSessionPage::LanSessionPage(Ui_KorvainClass& ui, PageHost& host, Parts parts)
    : ui_(ui),
      host_(host),
      parts_(std::move(parts)),
      state_(parts_.state),
      probe_(state_, parts_.sessions, [this, guard = QPointer<QObject>(this)] {
        // From the monitor's thread: the panel is hidden on the GUI thread.
        host_.runner().deliver(guard, [this] { ui_.widget_Verification_5->hide(); });
      }) {
  calls_.listen = [](uint16_t port, int32_t* status) {
    return std::shared_ptr<Linkharbor>(Linkharbor_Construct("", port, status),
                                       &Linkharbor_Destruct);
  };
  calls_.connect = [](const std::string& address, uint16_t port, const std::string& sn,
                      uint32_t key, const std::string& deviceKey, int32_t* status) {
    return WorkshopClientLogin(address, port, sn, key, deviceKey, status);
  };
  wire();
}

void LanSessionPage::wire() {
  connect(ui_.Btn_Remote_Listen, &QPushButton::clicked, this, &LanSessionPage::Slots_P2pListen);
  connect(ui_.lineEdit_ServerPort, &QLineEdit::textChanged, this,
          &LanSessionPage::Slots_BtnRmtLstStyleChanged);
  connect(ui_.Btn_Remote_Conn, &QPushButton::clicked, this, &LanSessionPage::Slots_P2pRmtConn);
  for (QLineEdit* edit : {ui_.lineEdit_CServerAddr, ui_.lineEdit_CServerPort})
    connect(edit, &QLineEdit::textChanged, this, &LanSessionPage::Slots_BtnRmtConnStyleChanged);
  connect(ui_.Btn_CloseListen, &QPushButton::clicked, this, &LanSessionPage::Slots_P2pClsListen);
}

uint16_t LanSessionPage::portOf(const QString& text) {
  bool number = false;
  const int port = text.toInt(&number, 10);
  return number && port >= kPortMin && port <= kPortMax ? static_cast<uint16_t>(port) : 0;
}

// ------------------------------------------------------------ listening

// The port is checked before anything is switched, an adapter that cannot
// be switched on ends it there (the window tells why), and a listener that
// does not come up switches the adapter and the service back.  Only while
// no other kind of session is set up or runs on this PC: the listener's
// adapter and relay mode are its own from here until it has ended.
void LanSessionPage::Slots_P2pListen() {
  ui_.Btn_Remote_Listen->setEnabled(false);
  const SessionKind kind = state_.sessionKind;
  bool listening;
  {
    std::lock_guard<std::mutex> guard(state_.lock);
    listening = state_.p2pServer != nullptr;
  }
  // Listening already, the adapter and relay mode are set again and the
  // panel shown; a listener that is being undone, or another kind of
  // session, leaves nothing to do.
  if (kind == SessionKind::LanListen ? !listening : kind != SessionKind::None) {
    Slots_BtnRmtLstStyleChanged();
    return;
  }
  const uint16_t port = portOf(ui_.lineEdit_ServerPort->text());
  if (port == 0) {
    // The button is usable again with the next edit of the port.
    host_.toast(QObject::tr("Ports between 5000 and 65535"), kPortToastMs);
    return;
  }
  if (!listening && !parts_.sessions.takeSession(SessionKind::LanListen)) return;
  if (!parts_.sessions.runEchoport(wire::kAdapterEnable)) {
    if (!listening) parts_.sessions.giveBackSession(SessionKind::LanListen);
    ui_.Btn_Remote_Listen->setEnabled(true);
    return;
  }
  parts_.sessions.writeMailbox(wire::VCI_FUNC_RELAY_ON);
  state_.pendingDoipMode = ui_.comboBox_SelDoIp->currentIndex();

  if (!listening) {
    int32_t status = relay::haven::SER_SOCKET_STATUS_NO_INIT;
    std::shared_ptr<Linkharbor> server = calls_.listen(port, &status);
    if (server && status != relay::haven::SER_SOCKET_STATUS_CONN_OK) server.reset();
    if (!server) {
      qCInfo(lcRemote) << "the LAN listener on port" << port << "did not start, status" << status;
      parts_.sessions.runEchoport(wire::kAdapterDisable);
      parts_.sessions.writeMailbox(wire::VCI_FUNC_RELAY_OFF);
      parts_.sessions.giveBackSession(SessionKind::LanListen);
      ui_.Btn_Remote_Listen->setEnabled(true);
      return;
    }
    std::lock_guard<std::mutex> guard(state_.lock);
    state_.p2pServer = std::move(server);
  }
  ui_.Btn_Remote_Listen->setEnabled(true);
  ui_.widget_Verification_5->show();
}

// The listener's adapter and relay mode are switched back while they are
// its own, or nobody's: a listener the monitor has found ended is undone by
// the monitor, which then gives the PC back.
void LanSessionPage::Slots_P2pClsListen() {
  ui_.widget_Verification_5->hide();
  std::shared_ptr<Linkharbor> server;
  {
    std::lock_guard<std::mutex> guard(state_.lock);
    server.swap(state_.p2pServer);
  }
  const bool held = server != nullptr;
  if (held || state_.sessionKind == SessionKind::None) {
    parts_.sessions.runEchoport(wire::kAdapterDisable);
    parts_.sessions.writeMailbox(wire::VCI_FUNC_RELAY_OFF);
  }
  host_.enableNavigation(true);
  server.reset();  // Destruct runs outside the lock
  if (held) parts_.sessions.giveBackSession(SessionKind::LanListen);
}

// Listening is for this PC unless another kind of session is set up or runs.
void LanSessionPage::Slots_BtnRmtLstStyleChanged() {
  const SessionKind kind = state_.sessionKind;
  SetReady(ui_.Btn_Remote_Listen,
           !ui_.lineEdit_ServerPort->text().isEmpty() &&
               (kind == SessionKind::None || kind == SessionKind::LanListen));
}

void LanSessionPage::followSessionKind() {
  Slots_BtnRmtLstStyleChanged();
  Slots_BtnRmtConnStyleChanged();
}

// ------------------------------------------------------------ connecting

// A connect is made only while no other session is set up or runs on this
// PC; one that does not connect gives the PC back for another.
void LanSessionPage::Slots_P2pRmtConn() {
  ui_.Btn_Remote_Conn->setEnabled(false);
  bool listening;
  {
    std::lock_guard<std::mutex> guard(state_.lock);
    listening = state_.p2pServer != nullptr;
  }
  if (listening || state_.sessionKind == SessionKind::LanListen) {
    host_.toast(QObject::tr("This PC is B-end and cannot use this function"));
    Slots_P2pBReset();
    return;
  }
  const uint16_t port = portOf(ui_.lineEdit_CServerPort->text());
  if (port == 0) {
    host_.toast(QObject::tr("Ports between 5000 and 65535"), kPortToastMs);
    Slots_P2pBReset();
    return;
  }
  if (connectRunning_ || !parts_.sessions.takeSession(SessionKind::LanConnect)) {
    Slots_BtnRmtConnStyleChanged();
    return;
  }
  const std::string address = ui_.lineEdit_CServerAddr->text().toStdString();
  const VciRecord vci = host_.snapshot().record;
  const std::string sn = vci.SN;
  const std::string deviceKey = vci.key;
  connectRunning_ = host_.runner().run<Outcome>(
      this,
      [this, address, port, sn, deviceKey] { return connectClient(address, port, sn, deviceKey); },
      [this](Outcome outcome) { connectDone(outcome); });
  if (!connectRunning_) {
    parts_.sessions.giveBackSession(SessionKind::LanConnect);
    return;
  }
  if (parts_.busy) parts_.busy(true, busyRoom());
}

QRect LanSessionPage::busyRoom() const {
  QWidget* window = host_.window();
  QWidget* page = ui_.page_P2P_Conn;
  if (!window) return QRect();
  const auto inWindow = [window](const QWidget* w) {
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
  };
  const QRect button = inWindow(ui_.Btn_Remote_Conn);
  const QRect field = inWindow(ui_.lineEdit_CServerPort);
  const QRect room(QPoint(button.right() + 1, field.bottom() + 1), inWindow(page).bottomRight());
  return room & window->rect();
}

// On the runner.  Only a client the library hands back connected is a
// session: status 1, or 2, with an object.
LanSessionPage::Outcome LanSessionPage::connectClient(const std::string& address, uint16_t port,
                                                      const std::string& sn,
                                                      const std::string& deviceKey) const {
  namespace rover = relay::rover;
  {
    std::lock_guard<std::mutex> guard(state_.lock);
    if (state_.p2pClient) return Outcome::AlreadyConnected;
  }
  const int key = state_.remoteKey;
  if (key == 0 || key == -1) return Outcome::NoCode;
  int32_t status = rover::SER_SOCKET_STATUS_NO_INIT;
  std::shared_ptr<Linkrover> client =
      calls_.connect(address, port, sn, static_cast<uint32_t>(key), deviceKey, &status);
  qCInfo(lcRemote) << "LAN connect to port" << port << "status" << status;
  if (!client ||
      (status != rover::SER_SOCKET_STATUS_NO_ERR && status != rover::SER_SOCKET_STATUS_CONN_OK))
    return Outcome::Failed;  // an object that came with another status is released here
  {
    std::lock_guard<std::mutex> guard(state_.lock);
    client.swap(state_.p2pClient);
  }
  state_.dropRelayClient();
  state_.sessionStartMs = QDateTime::currentMSecsSinceEpoch();
  host_.currentPage().set(Page::RemoteSession);
  state_.sessionActive = true;
  return Outcome::Connected;
}

void LanSessionPage::connectDone(Outcome outcome) {
  connectRunning_ = false;
  if (parts_.busy) parts_.busy(false, QRect());
  // A connect that made no session gives the PC back.
  if (outcome == Outcome::NoCode || outcome == Outcome::Failed)
    parts_.sessions.giveBackSession(SessionKind::LanConnect);
  switch (outcome) {
    case Outcome::AlreadyConnected:
      return;
    case Outcome::NoCode:
      host_.toast(QObject::tr("Remote verification code not obtained"));
      break;
    case Outcome::Connected:
      host_.enableNavigation(false);
      if (parts_.refresh) parts_.refresh();
      break;
    case Outcome::Failed:
      host_.toast(QObject::tr("Connection failed, please try again"), kPortToastMs);
      break;
  }
  Slots_P2pBReset();
}

// Connecting is for this PC unless a session of another kind is set up or
// runs (while it listens, the button says why it cannot).
void LanSessionPage::Slots_BtnRmtConnStyleChanged() {
  const SessionKind kind = state_.sessionKind;
  SetReady(ui_.Btn_Remote_Conn, !ui_.lineEdit_CServerAddr->text().isEmpty() &&
                                    !ui_.lineEdit_CServerPort->text().isEmpty() &&
                                    (kind == SessionKind::None || kind == SessionKind::LanListen));
}

void LanSessionPage::Slots_P2pBReset() {
  ui_.lineEdit_CServerAddr->clear();
  ui_.lineEdit_CServerPort->clear();
}

}  // namespace korvain::app
