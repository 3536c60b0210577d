#include "app/remote/TechnicianSessionProbe.h"

#include "app/core/Logging.h"
#include "app/remote/RemoteState.h"
#include "app/remote/SessionControl.h"
#include "relay/linkhaven/Linkhaven.h"
#include "wire/SharedAreas.h"

namespace korvain::app {

TechnicianSessionProbe::TechnicianSessionProbe(RemoteState& state, SessionControl& sessions)
    : state_(state), sessions_(sessions) {}

void TechnicianSessionProbe::poll(MonitorPass& pass) {
  std::shared_ptr<Linkhaven> session;
  {
    std::lock_guard<std::mutex> guard(state_.lock);
    session = state_.remoteSession;
  }
  if (!session || throttle_.wait()) return;
  pass.changed = true;
  int32_t status = relay::haven::SER_SOCKET_STATUS_NO_INIT;
  char address[32] = {};  // the library fills at most 32 and 64 bytes
  char user[64] = {};
  session->GetConnectionStatus(&status, address, user);
  // Logged in: 0 for the relay object, REMOTE_STATUS_NOERROR (also 0) for
  // the J2534-over-network one.
  if (status == relay::haven::SER_SOCKET_STATUS_NO_ERR) {
    int32_t own = -1, peer = -1;
    session->GetPing(&own, &peer);
    uint64_t sent = 0, read = 0;
    session->GetClientSendLength(&sent);
    session->GetClientReadLength(&read);
    pass.s.delayB = own;
    pass.s.delayC = peer;
    pass.s.trafficC = sent;
    pass.s.trafficB = read;
    return;
  }
  qCInfo(lcRemote) << "the technician's session ended with status" << status;
  session.reset();
  pass.s.delayB = -1;
  pass.s.delayC = -1;
  // Both handles go, so the relay object is released; the adapter goes off
  // and the service leaves relay mode, as when the user ends the session.
  // When the user's exit has taken the session meanwhile, it has ended it
  // (and recorded its end): nothing more is done here.
  if (!sessions_.dropTechnicianSession()) return;
  state_.sessionActive = false;
  pass.page.replace(Page::RemoteSession, Page::Remote);
  sessions_.writeMailbox(wire::VCI_FUNC_RELAY_OFF);
  sessions_.postEndRecord();
  sessions_.giveBackTechnicianSession();  // its end is done: another may start
}

}  // namespace korvain::app
