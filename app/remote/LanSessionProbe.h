// The VCI monitor's watch of a LAN session, on either side.
//
// The listening side (this PC serves Linkharbor): in every pass, the
// client's serial number goes into the record; once the workshop PC has
// connected, the pending DoIP mode is applied and the session page comes up
// (from the remote or LAN page), with the round trip and byte counts in
// each pass; a listener that fails is dropped, the adapter switched off and
// the service taken out of relay mode, and the LAN page comes back (a
// listener the user closed meanwhile is left to that close, which undoes
// it).
//
// The connecting side (Linkrover towards the other PC), every 2 s: the
// figures while connected; any failure drops the client, unlocks the
// navigation and brings the LAN page back from the session page.  Either
// end, once done, frees the PC for another session.
//
// Runs on the monitor's thread; the listening panel is hidden on the GUI
// thread through `listenerEnded`.
#pragma once

#include <functional>
#include <memory>

#include "app/core/MonitorProbe.h"
#include "app/remote/PollThrottle.h"

class Linkharbor;
class Linkrover;

namespace korvain::app {

class RemoteState;
class SessionControl;

class LanSessionProbe : public MonitorProbe {
 public:
  LanSessionProbe(RemoteState& state, SessionControl& sessions,
                  std::function<void()> listenerEnded);

  void poll(MonitorPass& pass) override;

 private:
  void pollServer(MonitorPass& pass, const std::shared_ptr<Linkharbor>& server);
  void pollClient(MonitorPass& pass, const std::shared_ptr<Linkrover>& client);

  RemoteState& state_;
  SessionControl& sessions_;
  std::function<void()> listenerEnded_;
  PollThrottle clientThrottle_;
};

}  // namespace korvain::app
