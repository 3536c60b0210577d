// The remote page, where both sides of a remote diagnosis meet the window.
//
// On the workshop PC (the VCI attached here) it shows the VCI's serial
// number and the verification code a technician needs, switches between the
// persistent and a temporary code, copies and hides them, and switches
// remote assistance off and on; the relay keeper keeps this PC's standing
// client of the relay server meanwhile.  On the technician's PC (no VCI
// attached) it takes the remote VCI's serial number and code and sets up a
// session through the relay server on the runner; when the set-up is done
// it brings the session page and records the start.  Ending a session
// (relay, J2534 over the network or LAN) is undone here too.
//
// With a VCI attached here, the technician may instead drive the remote
// VCI through this one, J2534 over the network: the configuration dialog
// picks the CAN channels and the set-up runs on the runner likewise.
//
// One session at a time: a relay, J2534-over-network, LAN listening or LAN
// connecting session holds this PC from its set-up's start until it has
// ended and every step of its end is done (RemoteState::sessionKind), so no
// step of one lands on another that needs the adapter or relay mode; the
// controls of the other kinds wait meanwhile.
//
// It owns the remote side's workers: the session control, the relay and
// J2534-over-network set-ups, the relay keeper, the LAN page and the
// monitor's session probes.  Slots run on the GUI thread; the set-ups, the
// code change and the keeper run on the window's runner.  Closing the
// window closes a J2534-over-network session and undoes a relay session or
// a LAN listener (adapter off, relay mode off).
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/MonitorSnapshot.h"
#include "app/remote/LanSessionPage.h"
#include "app/remote/RelayKeeper.h"
#include "app/remote/RelaySessionSetup.h"
#include "app/remote/SessionControl.h"
#include "app/remote/ShadowlaneSessionProbe.h"
#include "app/remote/ShadowlaneSessionSetup.h"
#include "app/remote/TechnicianSessionProbe.h"

class Airtuner;
class QPushButton;
class QWidget;
class Ui_KorvainClass;

namespace korvain::app {

class PageHost;
class RemoteState;

class RemotePage : public QObject {
  Q_OBJECT

 public:
  struct Parts {
    RemoteState& state;
    std::shared_ptr<Airtuner> airtuner;
    // Runs the adapter tool with one argument to its end; true when it did
    // what it was asked.
    std::function<bool(const std::string&)> runEchoport;
    // The window's status refresh.
    std::function<void()> refresh;
    // The monitor's latest record, from any thread (for the relay keeper).
    std::function<VciRecord()> currentVci;
  };

  // How often a code switch asks the VCI before it gives up (a VCI that
  // cannot be reached answers nothing), and the pause between the attempts.
  struct CodeTiming {
    int attempts = 3;
    int pauseMs = 500;
  };

  RemotePage(Ui_KorvainClass& ui, PageHost& host, Parts parts);
  ~RemotePage() override;

  // The navigation column's remote button: the session page while a session
  // runs (the next refresh brings it up), else the remote or LAN page.
  void open();
  // Starts the relay keeper on the window's runner (once the monitor runs).
  void startKeeper();
  // The controls follow the session this PC sets up or runs
  // (RemoteState::sessionKind): while one kind holds it, the others wait.
  void followSessionKind();

  // The remote page's slots.
  void Slot_verification_code();
  void Slot_Password_displayOrhide();
  void ClickButton_CopySn();
  void ClickButton_CopyCode();
  void SlotsComBoxUpper(const QString& text);
  void ClickButtonLogin(QPushButton* clicked);
  void Solt_Cancel_Connection();
  void Solt_Confirm_connection();
  void Solt_EstabConnRes(const QString& strSN);
  void ClickButton_exitRemote();
  void Solt_Confirm_RemoteExit();
  void ClickButton_DisableOrStartRemote();
  // The monitor's report, every pass: true while no VCI is attached.
  void SetDisableRemoteStatus(bool bStatus);

  // Sends a code to the VCI (a new temporary one, or the persistent one) on
  // the runner and shows what the VCI reports back.
  void setRemoteCode(bool temporary);
  void unlockConnectInputs();

  CodeTiming& codeTiming() { return codeTiming_; }
  SessionControl& sessions() { return sessions_; }
  RelaySessionSetup& relaySetup() { return setup_; }
  ShadowlaneSessionSetup& shadowlaneSetup() { return shadowlaneSetup_; }
  RelayKeeper& keeper() { return keeper_; }
  LanSessionPage& lanPage() { return lanPage_; }
  // The monitor's probes, in the order of its pass: the technician's
  // session (before the workshop probe), then the J2534-over-network
  // session's VCI and the LAN session (after it).
  TechnicianSessionProbe& technicianProbe() { return technicianProbe_; }
  ShadowlaneSessionProbe& shadowlaneProbe() { return shadowlaneProbe_; }
  MonitorProbe& lanProbe() { return lanPage_.probe(); }
  // A session set-up or a code change is on its way.
  bool setupRunning() const { return setupRunning_; }
  bool codeChangeRunning() const { return codeChangeRunning_; }

 private:
  void wire();
  void openLanPage();
  // Runs a session set-up job on the runner; its toast and the session
  // page (when it left a session) come back to the GUI thread.
  using SetupJob = std::function<const char*(const std::function<bool()>& stopping)>;
  void startSetup(const QString& serial, SetupJob job);
  // The outcome of a code change: the VCI's key (0 when it never answered)
  // and the codes given to it meanwhile.
  struct CodeOutcome {
    int key = 0;
    std::vector<uint32_t> given;
  };
  void codeChanged(const CodeOutcome& outcome, bool temporary);
  // The persistent code to give VCI `sn`, from the text `shown` as the code.
  static std::string persistentCodeOf(const std::string& sn, const std::string& shown);
  void showCodeCaption(bool temporary);
  void followShownCode(const QString& text);
  // A J2534-over-network attempt ended without a session.
  void endShadowlaneAttempt();
  // Shows the busy overlay for `page` (it leaves and comes back with the
  // page), at its home, or centred in `room` (the window's coordinates) when
  // one is given; or hides it.
  void showBusy(bool busy, QWidget* page, const QRect& room = QRect());

  Ui_KorvainClass& ui_;
  PageHost& host_;
  Parts parts_;
  RemoteState& state_;
  SessionControl sessions_;
  RelaySessionSetup setup_;
  ShadowlaneSessionSetup shadowlaneSetup_;
  RelayKeeper keeper_;
  TechnicianSessionProbe technicianProbe_;
  ShadowlaneSessionProbe shadowlaneProbe_;
  LanSessionPage lanPage_;
  QString persistentCode_;
  uint32_t temporaryKey_ = 0;  // the temporary code in force; 0: the persistent one
  // The temporary codes a failed switch gave the VCI: one of them is in force
  // if the VCI, asked again, names it.
  std::vector<uint32_t> unconfirmedTemporary_;
  CodeTiming codeTiming_;
  int selector_ = 1;  // the page the remote button opens: 1 the remote page, 2 the LAN page
  bool setupRunning_ = false;
  bool codeChangeRunning_ = false;
};

}  // namespace korvain::app
