#include "app/remote/RemotePage.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "app/core/Constants.h"
#include "app/core/Logging.h"
#include "app/core/PageHost.h"
#include "app/core/StringUtils.h"
#include "app/remote/RemoteState.h"
#include "app/remote/ShadowlaneConfig.h"
#include "app/remote/VerificationCode.h"
#include "app/ui/Loading.h"
#include "relay/linkhaven/Linkhaven.h"
#include "ui_KorvainClass.h"
#include "wifi-module/Airtuner.h"
#include "wire/ProgramNames.h"
#include "wire/SharedAreas.h"

namespace korvain::app {

namespace {

constexpr int kNoCode = INT_MIN;  // the code to send was not six characters long

const char* const kRemoteOffStyle =
    "background-color:rgb(255, 255, 255);color:rgb(229, 0, 18);border-style:none;border-radius:"
    "18;font-size:17px;font-family:Microsoft YaHei UI;";
const char* const kRemoteOnStyle =
    "background-color: rgb(255, 255, 255);color:rgb(2, 167, 240);border-style:none;border-radius:"
    "18;font-size:17px;font-family:Microsoft YaHei UI;";
const char* const kNoVciStyle =
    "background-color:rgb(215, 215, 215);color:rgb(255, 255, 255);border-style:none;border-"
    "radius:18;font-size:17px;font-family:Microsoft YaHei UI;";
const char* const kCodeHiddenStyle =
    "background-image:url(:/image/Remote/EyeInvisible.png);background-color: rgb(255, 255, "
    "255);border-style:none;";
const char* const kCodeShownStyle =
    "background-image:url(:/image/Remote/show.png);background-color: rgb(255, 255, "
    "255);border-style:none;";

void SetStyle(QWidget* widget, const char* style) {
  const QString sheet = QString::fromLatin1(style);
  if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

// Installs the pattern once; later calls keep it.
void SetValidator(QLineEdit* edit, const char* pattern) {
  if (edit->validator()) return;
  edit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(pattern)), edit));
}

void CopyToClipboard(const QString& text) {
  QGuiApplication::clipboard()->setText(QString::fromLatin1(text.toLatin1()));
}

}  // namespace

RemotePage::RemotePage(Ui_KorvainClass& ui, PageHost& host, Parts parts)
    : ui_(ui),
      host_(host),
      parts_(std::move(parts)),
      state_(parts_.state),
      sessions_(state_, host_.runner(), parts_.runEchoport),
      setup_(state_, sessions_),
      shadowlaneSetup_(state_, sessions_),
      keeper_(state_, parts_.currentVci),
      technicianProbe_(state_, sessions_),
      shadowlaneProbe_(state_, sessions_),
      lanPage_(ui, host,
               LanSessionPage::Parts{state_, sessions_,
                                     [this](bool busy, const QRect& room) {
                                       showBusy(busy, ui_.page_P2P_Conn, room);
                                     },
                                     parts_.refresh}) {
  SetValidator(ui_.lineEdit_Num_RemoteVIC, "[A-Z0-9a-z]{1,16}");
  // The monitor reads the remote serial number from this copy, never from the widget.
  connect(ui_.lineEdit_Num_RemoteVIC, &QLineEdit::textChanged, this, [this](const QString& text) {
    std::lock_guard<std::mutex> guard(state_.lock);
    state_.remoteSnText = text;
  });
  connect(ui_.Edit_Remote_AuthCode, &QLineEdit::textChanged, this, &RemotePage::followShownCode);
  // The session this PC holds changes on the GUI thread or the monitor's:
  // the page follows it on the GUI thread.
  sessions_.onSessionKindChanged([this, guard = QPointer<QObject>(this)] {
    host_.runner().deliver(guard, [this] { followSessionKind(); });
  });
  wire();
}

RemotePage::~RemotePage() {
  keeper_.stop();
  // The J2534-over-network library outlives the window's objects: its
  // session is closed here, so its threads end with the window.  A relay
  // session or a LAN listener leaves the adapter up and the service in relay
  // mode with nothing behind them: both are undone as a failed session is.
  sessions_.endAtTeardown();
}

void RemotePage::wire() {
  connect(ui_.Btn_Disable_Remote, &QPushButton::clicked, this,
          &RemotePage::ClickButton_DisableOrStartRemote);
  connect(ui_.Btn_snCopy, &QPushButton::clicked, this, &RemotePage::ClickButton_CopySn);
  connect(ui_.Btn_SetAuthCode, &QPushButton::clicked, this, &RemotePage::Slot_verification_code);
  connect(ui_.Btn_CodeCopy, &QPushButton::clicked, this, &RemotePage::ClickButton_CopyCode);
  connect(ui_.Btn_Remote_Show, &QPushButton::clicked, this,
          &RemotePage::Slot_Password_displayOrhide);
  for (QPushButton* b : {ui_.Btn_Remote_Connect, ui_.Btn_Shadowlane})
    connect(b, &QPushButton::clicked, this, [this, b] { ClickButtonLogin(b); });
  connect(ui_.Btn_Cancel_Verification, &QPushButton::clicked, this,
          &RemotePage::Solt_Cancel_Connection);
  connect(ui_.Btn__Verification_Confirm, &QPushButton::clicked, this,
          &RemotePage::Solt_Confirm_connection);
  connect(ui_.Btn_Remote_End, &QPushButton::clicked, this, &RemotePage::ClickButton_exitRemote);
  connect(ui_.Btn_Exit_Remote_Cancel, &QPushButton::clicked, ui_.widget_Exit_Remote_Confirm,
          &QWidget::hide);
  connect(ui_.Btn_Exit_Remote_Confirm, &QPushButton::clicked, this,
          &RemotePage::Solt_Confirm_RemoteExit);
  connect(ui_.lineEdit_Num_RemoteVIC, &QLineEdit::textChanged, this, &RemotePage::SlotsComBoxUpper);
  connect(ui_.Btn_Remote_P2P, &QPushButton::clicked, this, &RemotePage::openLanPage);
  connect(ui_.Btn_Return_P2PConnect, &QPushButton::clicked, this, [this] {
    selector_ = 1;
    host_.showPage(Page::Remote);
  });
  // The LAN page's own slots and the technician list are wired by their pages.
}

void RemotePage::open() {
  if (state_.sessionActive) {
    host_.currentPage().set(Page::RemoteSession);
    return;
  }
  if (selector_ == 1)
    host_.showPage(Page::Remote);
  else if (selector_ == 2)
    host_.showPage(Page::LanSession);
}

void RemotePage::startKeeper() { keeper_.start(host_.runner()); }

// While one session is set up or runs on this PC, the controls that start
// the other kinds wait: the relay and J2534-over-network sessions' buttons,
// and the LAN page (not reachable while a session of the technician's side
// holds the PC; its own buttons follow too).  Once the PC is free again,
// the status refresh gives Connect back by its own rule (no VCI here).
void RemotePage::followSessionKind() {
  const SessionKind kind = state_.sessionKind;
  const bool technician = kind == SessionKind::Relay || kind == SessionKind::Shadowlane;
  ui_.Btn_Remote_P2P->setEnabled(!technician);
  ui_.Btn_Shadowlane->setEnabled(kind == SessionKind::None);
  if (kind != SessionKind::None) ui_.Btn_Remote_Connect->setEnabled(false);
  lanPage_.followSessionKind();
  if (kind == SessionKind::None && parts_.refresh) parts_.refresh();
}

void RemotePage::showBusy(bool busy, QWidget* page, const QRect& room) {
  auto* loading = host_.window() ? host_.window()->findChild<Loading*>() : nullptr;
  if (!loading) return;
  if (busy)
    loading->showOn(page, room);
  else
    loading->MyHide();
}

// ------------------------------------------------------------ the workshop side

// The switch waits while a change is on its way, and while no code of the
// VCI's is known (the field shows "--": the VCI is asked again until it
// names its code); the button is disabled meanwhile.
void RemotePage::Slot_verification_code() {
  if (state_.remoteDisabled || codeChangeRunning_ || state_.remoteKey == 0) return;
  // The caption keeps naming the code on show until the switch has ended.
  QPushButton* button = ui_.Btn_SetAuthCode;
  if (button->text() == QObject::tr("Persistent verification code") &&
      ui_.Edit_Remote_AuthCode->text() != QObject::tr("Remote is not supported")) {
    button->setEnabled(false);
    const std::string sn = host_.snapshot().record.SN;
    const std::string shown = ui_.Edit_Remote_AuthCode->text().toStdString();
    if (VerificationCode::isCode(shown)) VerificationCode::writePersistent(sn, shown);
    persistentCode_ = QString::fromStdString(persistentCodeOf(sn, shown));
    setRemoteCode(true);
  } else if (button->text() == QObject::tr("Temporary verification code")) {
    button->setEnabled(false);
    setRemoteCode(false);
  }
}

// The code on show when it is one, else the one kept for the VCI, else the
// built-in default: never a text that names no code.
std::string RemotePage::persistentCodeOf(const std::string& sn, const std::string& shown) {
  if (VerificationCode::isCode(shown)) return shown;
  const std::string kept = VerificationCode::readPersistent(sn);
  return VerificationCode::isCode(kept) ? kept : remoteDefaultCode();
}

// The button names the kind of code the field shows.
void RemotePage::showCodeCaption(bool temporary) {
  const QString caption = temporary ? QObject::tr("Temporary verification code")
                                    : QObject::tr("Persistent verification code");
  if (ui_.Btn_SetAuthCode->text() != caption) ui_.Btn_SetAuthCode->setText(caption);
}

// A temporary code stays in force until the field shows another code: the
// VCI given its persistent code again (the monitor does so when it meets a
// VCI, also the same one plugged in again), or another VCI.  A temporary
// code that a failed switch gave the VCI is in force once the VCI, asked
// again, names it.  The field's other texts ("--", "Remote is not
// supported", ...) name no code.
void RemotePage::followShownCode(const QString& text) {
  if (codeChangeRunning_) return;
  bool number = false;
  const uint32_t shown = text.toUInt(&number, 10);
  if (!number) return;
  const bool given = std::find(unconfirmedTemporary_.begin(), unconfirmedTemporary_.end(), shown) !=
                     unconfirmedTemporary_.end();
  unconfirmedTemporary_.clear();
  if (given) {
    temporaryKey_ = shown;
    showCodeCaption(true);
  } else if (temporaryKey_ != 0 && shown != temporaryKey_) {
    temporaryKey_ = 0;
    showCodeCaption(false);
  }
}

// The VCI answers nothing while it cannot be reached: the attempts are
// bounded, and they run on the runner, where the window's teardown ends a
// wait for the module at once.  The switch is a generation of the code of
// its own (RemoteKeyTurns): no read of the code is made meanwhile, and none
// asked before it is taken after it.
void RemotePage::setRemoteCode(bool temporary) {
  if (codeChangeRunning_) return;
  const VciRecord vci = host_.snapshot().record;
  const std::string sn = vci.SN;
  const std::string address = vci.vciIP;
  const std::string persistent = persistentCodeOf(sn, persistentCode_.toStdString());
  std::shared_ptr<Airtuner> airtuner = parts_.airtuner;
  std::shared_ptr<RemoteKeyTurns> turns = state_.keyTurns;
  const CodeTiming timing = codeTiming_;
  BackgroundRunner& runner = host_.runner();
  unconfirmedTemporary_.clear();
  turns->beginSwitch();
  codeChangeRunning_ = runner.run<CodeOutcome>(
      this,
      [=, &runner]() -> CodeOutcome {
        CodeOutcome outcome;
        for (int attempt = 0; attempt < timing.attempts && !runner.stopping(); ++attempt) {
          if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timing.pauseMs));
          const std::string code = temporary ? VerificationCode::temporary() : persistent;
          if (code.size() != VerificationCode::kLength) {
            outcome.key = kNoCode;
            return outcome;
          }
          outcome.given.push_back(static_cast<uint32_t>(std::strtoul(code.c_str(), nullptr, 10)));
          const std::string reply = turns->inTurn([&] {
            airtuner->SetRemoteKey(sn.c_str(), address, code);
            std::string key;
            airtuner->GetRemoteKey(sn.c_str(), address, key);
            return key;
          });
          outcome.key = reply == "NotSupported" ? -1 : stringToInt(reply, false);
          if (outcome.key != 0) return outcome;
        }
        return outcome;
      },
      [this, temporary](CodeOutcome outcome) {
        codeChangeRunning_ = false;
        // The outcome is in the shared state before reads may start again.
        codeChanged(outcome, temporary);
        state_.keyTurns->endSwitch();
      });
  if (!codeChangeRunning_) turns->endSwitch();
}

void RemotePage::codeChanged(const CodeOutcome& outcome, bool temporary) {
  const int key = outcome.key;
  if (key == kNoCode || key == 0) {
    // The switch failed: the button names the code in force before it
    // again.  Without an answer the VCI may hold either code: it is unknown
    // ("--") until the monitor has asked the VCI which, and the caption then
    // follows what it names; the button waits until then (the status
    // refresh enables it once a code is known).
    if (key == 0) {
      state_.remoteKey = 0;
      state_.keyInDoubt = true;
      if (temporary) unconfirmedTemporary_ = outcome.given;
    }
    showCodeCaption(temporaryKey_ != 0);
    ui_.Btn_SetAuthCode->setEnabled(key == kNoCode);
    host_.toast(QObject::tr("Execution failed"));
    if (key == 0 && parts_.refresh) parts_.refresh();
    return;
  }
  state_.remoteKey = key;
  state_.keyInDoubt = false;
  if (key == -1) {
    // No code at all: nothing temporary is in force.
    temporaryKey_ = 0;
    showCodeCaption(false);
    const QString text = QObject::tr("Remote is not supported");
    if (ui_.Edit_Remote_AuthCode->text() != text) ui_.Edit_Remote_AuthCode->setText(text);
    ui_.Btn_CodeCopy->hide();
    ui_.Btn_Remote_Show->hide();
  } else {
    temporaryKey_ = temporary ? static_cast<uint32_t>(key) : 0;
    showCodeCaption(temporary);
    const QString text =
        QString::fromStdString(VerificationCode::ofKey(static_cast<uint32_t>(key)));
    if (ui_.Edit_Remote_AuthCode->text() != text && !state_.remoteDisabled)
      ui_.Edit_Remote_AuthCode->setText(text);
    state_.remoteKeyChanged = true;
  }
  ui_.Btn_SetAuthCode->setEnabled(true);
  host_.toast(QObject::tr("Successfully modified"));
}

void RemotePage::Slot_Password_displayOrhide() {
  QPushButton* button = ui_.Btn_Remote_Show;
  if (button->objectName() == QLatin1String("Btn_Remote_Show")) {
    button->setObjectName(QStringLiteral("Btn_Remote_NotShow"));
    ui_.Edit_Remote_AuthCode->setEchoMode(QLineEdit::Password);
    button->setStyleSheet(QString::fromLatin1(kCodeHiddenStyle));
  } else {
    button->setObjectName(QStringLiteral("Btn_Remote_Show"));
    ui_.Edit_Remote_AuthCode->setEchoMode(QLineEdit::Normal);
    button->setStyleSheet(QString::fromLatin1(kCodeShownStyle));
  }
}

void RemotePage::ClickButton_CopySn() {
  CopyToClipboard(ui_.Lable_VCIID->text());
  host_.toast(QObject::tr("Copy to clipboard successfully"), 500);
}

void RemotePage::ClickButton_CopyCode() {
  CopyToClipboard(ui_.Edit_Remote_AuthCode->text());
  host_.toast(QObject::tr("Copy to clipboard successfully"), 500);
}

void RemotePage::ClickButton_DisableOrStartRemote() {
  if (host_.snapshot().record.SN[0] == '\0') return;
  QPushButton* button = ui_.Btn_Disable_Remote;
  if (button->text() == QObject::tr("Remote Off")) {
    state_.remoteDisabled = true;
    ui_.Edit_Remote_AuthCode->setText(QObject::tr("Remote assistance has been disabled"));
    button->setText(QObject::tr("Remote On"));
    SetStyle(button, kRemoteOnStyle);
    ui_.Btn_CodeCopy->hide();
    ui_.Btn_Remote_Show->hide();
  } else if (button->text() == QObject::tr("Remote On")) {
    state_.remoteDisabled = false;
    button->setText(QObject::tr("Remote Off"));
    SetStyle(button, kRemoteOffStyle);
    if (parts_.refresh) parts_.refresh();
  }
}

void RemotePage::SetDisableRemoteStatus(bool bStatus) {
  QPushButton* button = ui_.Btn_Disable_Remote;
  if (bStatus) {
    state_.remoteDisabled = false;
    if (button->text() != QObject::tr("Remote Off")) button->setText(QObject::tr("Remote Off"));
    SetStyle(button, kNoVciStyle);
  } else if (!state_.remoteDisabled) {
    SetStyle(button, kRemoteOffStyle);
  }
}

// ------------------------------------------------------------ the technician side

void RemotePage::SlotsComBoxUpper(const QString& text) {
  const QString upper = text.toUpper();
  if (upper != text) ui_.lineEdit_Num_RemoteVIC->setText(upper);
}

void RemotePage::unlockConnectInputs() {
  // Not while a session holds this PC (the status refresh keeps Connect to
  // its rule otherwise).
  ui_.Btn_Remote_Connect->setEnabled(state_.sessionKind == SessionKind::None);
  ui_.lineEdit_Num_RemoteVIC->setEnabled(true);
  ui_.lineEdit_Passcode->setEnabled(true);
}

void RemotePage::ClickButtonLogin(QPushButton* clicked) {
  // The code panel never opens under a set-up's busy panel, nor while any
  // session is set up or runs on this PC.
  if (setupRunning_ || state_.sessionKind != SessionKind::None) return;
  const bool vciHere = host_.snapshot().record.SN[0] != '\0';
  if (clicked == ui_.Btn_Shadowlane) {
    if (!vciHere) {
      host_.toast(QObject::tr("Please connect the VCI Device First"));
      return;
    }
    state_.shadowlaneMode = true;
  } else {
    if (vciHere) {
      host_.toast(QObject::tr("Please eject the VCI Device First"));
      return;
    }
    state_.shadowlaneMode = false;
  }
  if (ui_.lineEdit_Num_RemoteVIC->text().isEmpty()) {
    endShadowlaneAttempt();
    host_.toast(QObject::tr("Please enter SN"));
    return;
  }
  SetValidator(ui_.lineEdit_Num_RemoteVIC, "[A-Z0-9a-z]{1,16}");
  SetValidator(ui_.lineEdit_Passcode, "[0-9]{1,6}");
  ui_.widget_Verification->show();
  ui_.lineEdit_Passcode->clear();
  ui_.Btn_Remote_Connect->setEnabled(false);
}

void RemotePage::Solt_Cancel_Connection() {
  ui_.widget_Verification->hide();
  host_.showPage(Page::Remote);
  unlockConnectInputs();
  endShadowlaneAttempt();
}

// The J2534-over-network mode is set as soon as its button is clicked and
// keeps the relay keeper from logging in: an attempt that ends without a
// session (cancelled, refused or failed) leaves the mode again, and the
// keeper logs in anew with the current code (also when the code changed
// while it stood aside).
void RemotePage::endShadowlaneAttempt() {
  if (setupRunning_ || !state_.shadowlaneMode || state_.technicianSessionHeld()) return;
  state_.shadowlaneMode = false;
  state_.remoteKeyChanged = true;
}

void RemotePage::Solt_Confirm_connection() {
  ui_.Btn__Verification_Confirm->setEnabled(false);
  ui_.widget_Verification->hide();
  auto refuse = [this](const QString& why) {
    unlockConnectInputs();
    ui_.Btn__Verification_Confirm->setEnabled(true);
    endShadowlaneAttempt();
    host_.toast(why);
  };
  const QByteArray sn = ui_.lineEdit_Num_RemoteVIC->text().toLatin1();
  if (sn.size() != 16) return refuse(QObject::tr("The format of the serial number is incorrect!"));
  const QByteArray code = ui_.lineEdit_Passcode->text().toLatin1();
  if (code.size() != VerificationCode::kLength)
    return refuse(QObject::tr("The format of the verification code is incorrect!"));
  const uint32_t number = static_cast<uint32_t>(std::strtoul(code.constData(), nullptr, 10));
  const QString serial = QString::fromLatin1(sn);
  // The set-up holds this PC from here until its session has ended (or it
  // failed): no session of another kind starts meanwhile.
  auto takePc = [this](SessionKind kind) {
    if (sessions_.takeSession(kind)) return true;
    unlockConnectInputs();
    ui_.Btn__Verification_Confirm->setEnabled(true);
    endShadowlaneAttempt();
    return false;
  };
  if (state_.shadowlaneMode) {
    ShadowlaneConfig dialog(host_.window());
    if (dialog.exec() != QDialog::Accepted) {
      unlockConnectInputs();
      ui_.Btn__Verification_Confirm->setEnabled(true);
      endShadowlaneAttempt();
      return;
    }
    if (!takePc(SessionKind::Shadowlane)) return;
    const ShadowlaneSettings settings = dialog.settings();
    state_.dropRelayClient();
    ui_.Btn_Shadowlane->setProperty("SN", serial);
    const ShadowlaneSessionSetup* setup = &shadowlaneSetup_;
    startSetup(serial, [setup, sn = sn.toStdString(), number,
                        settings](const std::function<bool()>& stopping) {
      return setup->run(sn, number, settings, stopping);
    });
  } else {
    if (!takePc(SessionKind::Relay)) return;
    const int doipMode = ui_.comboBox->currentIndex();
    const RelaySessionSetup* setup = &setup_;
    startSetup(serial, [setup, sn = sn.toStdString(), number,
                        doipMode](const std::function<bool()>& stopping) {
      return setup->run(sn, number, doipMode, stopping);
    });
  }
  showBusy(true, ui_.page_Remote);
}

void RemotePage::startSetup(const QString& serial, SetupJob job) {
  if (setupRunning_) return;
  BackgroundRunner& runner = host_.runner();
  setupRunning_ = runner.run<const char*>(
      this,
      [job = std::move(job), &runner] { return job([&runner] { return runner.stopping(); }); },
      [this, serial](const char* toast) {
        setupRunning_ = false;
        if (toast) host_.toast(QObject::tr(toast));
        Solt_EstabConnRes(serial);
      });
  if (!setupRunning_) Solt_EstabConnRes(serial);
}

void RemotePage::Solt_EstabConnRes(const QString& strSN) {
  showBusy(false, nullptr);
  bool started = false;
  {
    std::lock_guard<std::mutex> guard(state_.lock);
    if (state_.pendingSession) {
      state_.remoteSession = state_.pendingSession;
      started = true;
    }
  }
  if (started) {
    host_.currentPage().set(Page::RemoteSession);
    state_.sessionActive = true;
    state_.dropRelayClient();
    ui_.widget_Exit_Remote_Confirm->hide();
    state_.sessionStartMs = QDateTime::currentMSecsSinceEpoch();
    sessions_.postRecord(wire::RecordEvent::Start, strSN.toUtf8().toStdString());
    if (parts_.refresh) parts_.refresh();
  } else {
    endShadowlaneAttempt();
    // Its failure's steps are done (the adapter off): the PC is free again.
    sessions_.giveBackTechnicianSession();
  }
  ui_.Btn__Verification_Confirm->setEnabled(true);
  unlockConnectInputs();
}

void RemotePage::ClickButton_exitRemote() {
  ui_.widget_Exit_Remote_Confirm->show();
  ui_.widget_Exit_Remote_Confirm->raise();
}

void RemotePage::Solt_Confirm_RemoteExit() {
  ui_.widget_Exit_Remote_Confirm->hide();
  std::shared_ptr<Linkharbor> server;
  std::shared_ptr<Linkrover> client;
  {
    std::lock_guard<std::mutex> guard(state_.lock);
    server.swap(state_.p2pServer);
    if (!server) client.swap(state_.p2pClient);
  }
  Page next = Page::Remote;
  SessionKind lan = SessionKind::None;
  bool technician = false;
  if (server || client) {
    // A LAN session.  Only the listening side switched the adapter on; the
    // connecting side (the workshop PC) never touched it.
    if (server) {
      sessions_.runEchoport(wire::kAdapterDisable);
      ui_.widget_Verification_5->hide();
    }
    next = Page::LanSession;
    lan = server ? SessionKind::LanListen : SessionKind::LanConnect;
  } else {
    // A technician-side session the monitor has ended meanwhile is given
    // back by the monitor.
    technician = sessions_.dropTechnicianSession();
    state_.dropRelayClient();
    sessions_.postEndRecord();
  }
  server.reset();
  client.reset();
  state_.sessionActive = false;
  sessions_.writeMailbox(wire::VCI_FUNC_RELAY_OFF);
  host_.showPage(next);
  host_.enableNavigation(true);
  if (parts_.refresh) parts_.refresh();
  // Every step of its end is done: the PC is free for another session.
  if (technician) sessions_.giveBackTechnicianSession();
  if (lan != SessionKind::None) sessions_.giveBackSession(lan);
}

void RemotePage::openLanPage() {
  const SessionKind kind = state_.sessionKind;
  if (kind == SessionKind::Relay || kind == SessionKind::Shadowlane) return;
  SetValidator(ui_.lineEdit_ServerPort, "[0-9]{1,5}");
  SetValidator(ui_.lineEdit_CServerPort, "[0-9]{1,5}");
  const int32_t conn = host_.snapshot().record.connCode;
  if (conn == 3) {
    host_.toast(QObject::tr("Unable to do C-end in LAN mode"));
  } else if (conn == 2) {
    host_.toast(QObject::tr("Unable to do C-end in WiFi mode"));
  } else {
    selector_ = 2;
    host_.showPage(Page::LanSession);
  }
}

}  // namespace korvain::app
