// The status page refresh: everything the window shows about the attached VCI
// and a running session (device page, remote page, session page, the status
// block of the navigation column), drawn on the GUI thread from the set the
// VCI monitor published last.  It asks the VCI for its remote code on the
// background runner when the device page needs one.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/core/MonitorSnapshot.h"

class Airtuner;
class QTimer;
class Ui_KorvainClass;

namespace korvain::app {

class AccountState;
class FirmwareCheck;
class PageHost;
class RemoteState;

class StatusPage : public QObject {
  Q_OBJECT

 public:
  struct Parts {
    RemoteState& remote;
    AccountState& account;
    FirmwareCheck& firmware;
    std::shared_ptr<Airtuner> airtuner;
    QTimer* powerTipTimer;
    // A session set-up of the remote page runs: Connect stays disabled.
    std::function<bool()> sessionSetupRunning;
  };
  StatusPage(Ui_KorvainClass& ui, PageHost& host, Parts parts);

  // The refresh of the current page (the monitor's SignalsUpdateThread).
  void refresh();
  // The internet label for the internet check's answer.
  void showInternetState(bool connected);
  // The first pass without a VCI after one is shown (device state 0).
  int deviceState() const { return deviceState_; }
  // Whether a remote-code request is on its way.
  bool keyRequestRunning() const { return keyRequestRunning_; }
  // Asks the VCI for its remote code on the runner (at most one at a time);
  // a VCI without one gets the built-in default code.
  void requestRemoteKey(const std::string& sn, const std::string& vciIp);
  // The toast of an accepted reboot of the VCI `sn`: shown once, when that
  // VCI is back and the reboot button usable again.  Whichever VCI makes
  // the button usable next ends it, so it is never told for another one.
  void setPendingRebootMessage(const QString& text, const std::string& sn) {
    pendingRebootMessage_ = text;
    pendingRebootSn_ = sn;
  }

 private:
  void refreshStatusBlock(const MonitorSnapshot& s);
  void refreshDevicePage(const MonitorSnapshot& s);
  void refreshRemotePage(const MonitorSnapshot& s);
  void refreshSessionPage(const MonitorSnapshot& s);
  void refreshSerialBlock(const VciRecord& r);
  void refreshCodeBlock(const VciRecord& r, bool devicePage);
  void applyVciStateRule(const MonitorSnapshot& s, bool withRelease);
  void applyInternetRule(bool connected);
  void applyCodeFieldRule();
  void applyCopyButtonsRule();
  // Connect (a session from here) is usable without a VCI of this PC's and
  // while no set-up runs, whichever page the user went to meanwhile.
  void enableConnect(bool enable);
  // The VCI's code is known and no switch of it runs.
  bool codeKnown() const;

  Ui_KorvainClass& ui_;
  PageHost& host_;
  Parts parts_;
  int deviceState_ = 0;
  bool releaseShown_ = false;
  bool keyRequestRunning_ = false;
  QString pendingRebootMessage_;
  std::string pendingRebootSn_;
  QString shownPicturePath_;
  QString shownSessionPicturePath_;
};

}  // namespace korvain::app
