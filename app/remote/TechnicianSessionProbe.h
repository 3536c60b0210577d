// The VCI monitor's watch of the technician side's session (a relay session,
// or a J2534-over-network one): every 2 s it takes the session's status,
// round trips and byte counts for the session page; a session whose status
// is no longer "logged in" has ended, and the probe undoes it: the session
// objects are dropped, the loopback adapter is switched off, the service
// leaves relay mode, the remote page comes back and the end is recorded;
// then the PC is free for another session (RemoteState::sessionKind).
// Runs on the monitor's thread.
#pragma once

#include "app/core/MonitorProbe.h"
#include "app/remote/PollThrottle.h"

namespace korvain::app {

class RemoteState;
class SessionControl;

class TechnicianSessionProbe : public MonitorProbe {
 public:
  TechnicianSessionProbe(RemoteState& state, SessionControl& sessions);

  void poll(MonitorPass& pass) override;

 private:
  RemoteState& state_;
  SessionControl& sessions_;
  PollThrottle throttle_;
};

}  // namespace korvain::app
