// The LAN page (page 20): a remote session between two PCs of one LAN
// without the relay server.
//
// The technician's PC listens (Linkharbor on a port of the user's choice)
// and impersonates the VCI on its loopback adapter, with the service in
// relay mode; the workshop PC, where the VCI is attached, connects to it
// with Linkrover and its VCI's code.  The monitor's LAN probe follows the
// session from there; the user ends it on the session page or by closing
// the listener.
//
// One session of this PC's at a time (RemoteState::sessionKind): the
// listener holds it from its start until it is closed or fails, the client
// from the connect until it ends; meanwhile no other kind starts, and while
// another kind holds it the LAN page's buttons wait.
//
// Slots run on the GUI thread; the connect runs on the window's runner,
// bounded by the library's login wait.
#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/remote/LanSessionProbe.h"

class Linkharbor;
class Linkrover;
class Ui_KorvainClass;

namespace korvain::app {

class PageHost;
class RemoteState;
class SessionControl;

class LanSessionPage : public QObject {
  Q_OBJECT

 public:
  // What the page calls outside the program; tests replace them.
  struct Calls {
    // Linkharbor_Construct with the empty user name, its object held with
    // Linkharbor_Destruct as deleter.
    std::function<std::shared_ptr<Linkharbor>(uint16_t port, int32_t* status)> listen;
    // Linkrover_Construct with the empty user name (WorkshopClientLogin).
    std::function<std::shared_ptr<Linkrover>(const std::string& address, uint16_t port,
                                             const std::string& sn, uint32_t key,
                                             const std::string& deviceKey, int32_t* status)>
        connect;
  };
  struct Parts {
    RemoteState& state;
    SessionControl& sessions;
    // Shows (true) or hides the busy overlay; shown, it sits in the given
    // room of the window.
    std::function<void(bool, const QRect&)> busy;
    // The window's status refresh.
    std::function<void()> refresh;
  };

  static constexpr int kPortMin = 5000;
  static constexpr int kPortMax = 65535;
  static constexpr int kPortToastMs = 2000;

  LanSessionPage(Ui_KorvainClass& ui, PageHost& host, Parts parts);

  // The port in a field's text: a decimal number from 5000 to 65535, else 0.
  static uint16_t portOf(const QString& text);

  Calls& calls() { return calls_; }
  LanSessionProbe& probe() { return probe_; }
  // A connect is on its way.
  bool connectRunning() const { return connectRunning_; }
  // The free corner of the page, right of the connect button and below the
  // port field, in the window's coordinates: the busy overlay covers no
  // control there.
  QRect busyRoom() const;

  // The buttons follow the session this PC sets up or runs: listening and
  // connecting wait while a session of another kind holds it.
  void followSessionKind();

  void Slots_P2pListen();
  void Slots_BtnRmtLstStyleChanged();
  void Slots_P2pRmtConn();
  void Slots_BtnRmtConnStyleChanged();
  void Slots_P2pClsListen();
  void Slots_P2pBReset();

 private:
  enum class Outcome { AlreadyConnected, NoCode, Connected, Failed };

  void wire();
  Outcome connectClient(const std::string& address, uint16_t port, const std::string& sn,
                        const std::string& deviceKey) const;
  void connectDone(Outcome outcome);

  Ui_KorvainClass& ui_;
  PageHost& host_;
  Parts parts_;
  RemoteState& state_;
  Calls calls_;
  LanSessionProbe probe_;
  bool connectRunning_ = false;
};

}  // namespace korvain::app
