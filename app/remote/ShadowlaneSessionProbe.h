// The VCI monitor's watch of a J2534-over-network session's own VCI: when
// the VCI attached here goes while the session runs, the session is closed,
// its objects dropped, the record cleared, the remote page comes back and
// the end is recorded.  (The session's link is watched by the technician
// probe.)  Runs on the monitor's thread, after the workshop probe.
#pragma once

#include "app/core/MonitorProbe.h"

namespace korvain::app {

class RemoteState;
class SessionControl;

class ShadowlaneSessionProbe : public MonitorProbe {
 public:
  ShadowlaneSessionProbe(RemoteState& state, SessionControl& sessions);

  void poll(MonitorPass& pass) override;

 private:
  RemoteState& state_;
  SessionControl& sessions_;
};

}  // namespace korvain::app
