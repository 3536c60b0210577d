#include "app/remote/ShadowlaneSessionProbe.h"

#include "app/core/Logging.h"
#include "app/remote/RemoteState.h"
#include "app/remote/SessionControl.h"

namespace korvain::app {

ShadowlaneSessionProbe::ShadowlaneSessionProbe(RemoteState& state, SessionControl& sessions)
    : state_(state), sessions_(sessions) {}

void ShadowlaneSessionProbe::poll(MonitorPass& pass) {
  if (!state_.shadowlaneMode || pass.hasVci() || !state_.technicianSessionHeld()) return;
  qCInfo(lcRemote) << "the VCI of the J2534-over-network session has gone";
  // Closed first, then both handles go; the adapter was never on.  A
  // session the user's exit has taken meanwhile is ended by that exit.
  if (!sessions_.dropTechnicianSession(false)) return;
  pass.s.record.clear();
  pass.s.record.connCode = 0;  // every field zero
  state_.sessionActive = false;
  pass.page.set(Page::Remote);
  sessions_.postEndRecord();
  sessions_.giveBackSession(SessionKind::Shadowlane);
}

}  // namespace korvain::app
