#include "app/remote/SessionControl.h"

#include "app/core/BackgroundRunner.h"
#include "app/remote/ClosingSession.h"
#include "app/remote/MailboxCommand.h"
#include "app/remote/RemoteState.h"
#include "app/remote/SessionRecords.h"
#include "relay/linkharbor/Linkharbor.h"
#include "relay/linkhaven/Linkhaven.h"
#include "wire/ProgramNames.h"
#include "wire/SharedAreas.h"

namespace korvain::app {

SessionControl::SessionControl(RemoteState& state, BackgroundRunner& runner,
                               std::function<bool(const std::string&)> runEchoport)
    : state_(state) {
  actions_.runEchoport = std::move(runEchoport);
  actions_.writeMailbox = &writeMailboxCommand;
  // A record may sit in a name lookup: teardown does not wait for it (the
  // job holds only values).
  actions_.postRecord = [&runner](wire::RecordEvent event, const std::string& sn) {
    runner.runOpenEnded([event, sn] { SessionRecords::post(event, sn); });
  };
}

bool SessionControl::runEchoport(const std::string& argument) const {
  return actions_.runEchoport && actions_.runEchoport(argument);
}

void SessionControl::writeMailbox(uint8_t command) const {
  if (actions_.writeMailbox) actions_.writeMailbox(command);
}

void SessionControl::postRecord(wire::RecordEvent event, const std::string& sn) const {
  if (actions_.postRecord) actions_.postRecord(event, sn);
}

void SessionControl::postEndRecord() const {
  QString sn;
  {
    std::lock_guard<std::mutex> guard(state_.lock);
    sn = state_.remoteSnText;
  }
  postRecord(wire::RecordEvent::End, sn.toStdString());
}

bool SessionControl::takeSession(SessionKind kind) {
  if (!state_.takeSession(kind)) return false;
  kindChanged();
  return true;
}

void SessionControl::giveBackSession(SessionKind kind) {
  if (state_.giveBackSession(kind)) kindChanged();
}

void SessionControl::giveBackTechnicianSession() {
  if (state_.giveBackSession(SessionKind::Relay) || state_.giveBackSession(SessionKind::Shadowlane))
    kindChanged();
}

// The mode is taken in one step: of the user's exit, the monitor and the
// window's teardown, only the one that takes it closes the session.
void SessionControl::stopShadowlane() {
  if (!state_.shadowlaneMode.exchange(false)) return;
  std::shared_ptr<Linkhaven> pending;
  {
    std::lock_guard<std::mutex> guard(state_.lock);
    pending = state_.pendingSession;
  }
  if (auto* session = dynamic_cast<ClosingSession*>(pending.get())) session->close();
}

void SessionControl::endAtTeardown() {
  const bool shadowlane = state_.shadowlaneMode;
  stopShadowlane();
  std::shared_ptr<Linkhaven> session, pending;
  std::shared_ptr<Linkharbor> server;
  {
    std::lock_guard<std::mutex> guard(state_.lock);
    session.swap(state_.remoteSession);
    pending.swap(state_.pendingSession);
    server.swap(state_.p2pServer);
  }
  // A relay session (also one set up but not yet shown) and a LAN listener
  // put the adapter up and the service into relay mode; a J2534-over-network
  // session touched neither.
  const bool relayMode = server || (!shadowlane && (session || pending));
  session.reset();  // Destruct first, outside the lock: the links close
  pending.reset();
  server.reset();
  if (!relayMode) return;
  runEchoport(wire::kAdapterDisable);
  writeMailbox(wire::VCI_FUNC_RELAY_OFF);
}

bool SessionControl::dropTechnicianSession(bool adapterOff) {
  stopShadowlane();
  std::shared_ptr<Linkhaven> session, pending;
  {
    std::lock_guard<std::mutex> guard(state_.lock);
    session.swap(state_.remoteSession);
    if (session) pending.swap(state_.pendingSession);
  }
  if (!session) return false;
  // A J2534-over-network session never switched the adapter on.
  if (adapterOff && !dynamic_cast<ClosingSession*>(session.get()))
    runEchoport(wire::kAdapterDisable);
  return true;  // the handles go here, outside the lock
}

}  // namespace korvain::app
