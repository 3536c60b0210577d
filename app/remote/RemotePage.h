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
// It owns the remote side's workers: the session control, the relay
// set-up, the relay keeper and the monitor's probe of the technician's
// session.  Slots run on the GUI thread; the set-up, the code change and
// the keeper run on the window's runner.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/core/MonitorSnapshot.h"
#include "app/remote/RelayKeeper.h"
#include "app/remote/RelaySessionSetup.h"
#include "app/remote/SessionControl.h"
#include "app/remote/TechnicianSessionProbe.h"

class Airtuner;
class QPushButton;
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
    // Starts the adapter tool with one argument, not awaited.
    std::function<void(const std::string&)> runEchoport;
    // The window's status refresh.
    std::function<void()> refresh;
    // The monitor's latest record, from any thread (for the relay keeper).
    std::function<VciRecord()> currentVci;
  };

  RemotePage(Ui_KorvainClass& ui, PageHost& host, Parts parts);
  ~RemotePage() override;

  // The navigation column's remote button: the session page while a session
  // runs (the next refresh brings it up), else the remote or LAN page.
  void open();
  // Starts the relay keeper on the window's runner (once the monitor runs).
  void startKeeper();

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

  SessionControl& sessions() { return sessions_; }
  RelaySessionSetup& relaySetup() { return setup_; }
  RelayKeeper& keeper() { return keeper_; }
  TechnicianSessionProbe& technicianProbe() { return technicianProbe_; }
  // A relay set-up or a code change is on its way.
  bool setupRunning() const { return setupRunning_; }
  bool codeChangeRunning() const { return codeChangeRunning_; }

 private:
  void wire();
  void openLanPage();
  void startRelaySetup(const std::string& sn, uint32_t code);
  void codeChanged(int key);
  void showBusy(bool busy);

  Ui_KorvainClass& ui_;
  PageHost& host_;
  Parts parts_;
  RemoteState& state_;
  SessionControl sessions_;
  RelaySessionSetup setup_;
  RelayKeeper keeper_;
  TechnicianSessionProbe technicianProbe_;
  QString persistentCode_;
  int selector_ = 1;  // the page the remote button opens: 1 the remote page, 2 the LAN page
  bool setupRunning_ = false;
  bool codeChangeRunning_ = false;
};

}  // namespace korvain::app
