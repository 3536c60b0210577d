#include "app/remote/LanSessionProbe.h"

#include <QDateTime>
#include <cstdio>

#include "app/core/Logging.h"
#include "app/remote/RemoteState.h"
#include "app/remote/SessionControl.h"
#include "relay/linkharbor/Linkharbor.h"
#include "relay/linkrover/Linkrover.h"
#include "wire/ProgramNames.h"
#include "wire/SharedAreas.h"

namespace korvain::app {

namespace {

// Takes `held` out of `slot` unless another object has replaced it meanwhile.
template <class T>
std::shared_ptr<T> TakeIfSame(std::mutex& lock, std::shared_ptr<T>& slot,
                              const std::shared_ptr<T>& held) {
  std::shared_ptr<T> gone;
  std::lock_guard<std::mutex> guard(lock);
  if (slot == held) gone.swap(slot);
  return gone;  // released by the caller, outside the lock
}

}  // namespace

LanSessionProbe::LanSessionProbe(RemoteState& state, SessionControl& sessions,
                                 std::function<void()> listenerEnded)
    : state_(state), sessions_(sessions), listenerEnded_(std::move(listenerEnded)) {}

void LanSessionProbe::poll(MonitorPass& pass) {
  std::shared_ptr<Linkharbor> server;
  std::shared_ptr<Linkrover> client;
  {
    std::lock_guard<std::mutex> guard(state_.lock);
    server = state_.p2pServer;
    client = state_.p2pClient;
  }
  if (server) pollServer(pass, server);
  if (client && !clientThrottle_.wait()) pollClient(pass, client);
}

void LanSessionProbe::pollServer(MonitorPass& pass, const std::shared_ptr<Linkharbor>& server) {
  namespace haven = relay::haven;
  pass.changed = true;
  int32_t status = haven::SER_SOCKET_STATUS_NO_INIT;
  char sn[32] = {};  // the library fills at most 32, 32 and 64 bytes
  char address[32] = {};
  char user[64] = {};
  server->GetConnectionStatus(&status, sn, address, user);
  sn[sizeof sn - 1] = '\0';
  // The record keeps as much of the serial number as its field holds.
  std::snprintf(pass.s.record.SN, sizeof pass.s.record.SN, "%.*s",
                static_cast<int>(sizeof pass.s.record.SN - 1), sn);

  if (status == haven::SER_SOCKET_STATUS_NO_ERR) {
    // The workshop PC has connected: the session page, once.
    if (pass.page.is(Page::Remote) || pass.page.is(Page::LanSession)) {
      const int mode = state_.pendingDoipMode.exchange(-1);
      if (mode != -1) server->SetDoipMod(mode);
      state_.sessionActive = true;
      pass.page.set(Page::RemoteSession);
      state_.sessionStartMs = QDateTime::currentMSecsSinceEpoch();
    }
    int32_t ping = -1;
    server->GetPing(&ping);
    uint64_t read = 0, sent = 0;
    server->GetClientReadLength(&read);
    server->GetClientSendLength(&sent);
    pass.s.delayC = ping;
    pass.s.trafficB = read;
    pass.s.trafficC = sent;
    return;
  }
  if (status == haven::SER_SOCKET_STATUS_CONN_OK) return;  // still waiting for the workshop PC

  qCInfo(lcRemote) << "the LAN listener ended with status" << status;
  pass.s.delayB = -1;
  pass.s.delayC = -1;
  // A listener the user has closed meanwhile was undone by that close: its
  // adapter may be another session's by now.
  if (!TakeIfSame(state_.lock, state_.p2pServer, server)) return;
  state_.sessionActive = false;
  pass.page.set(Page::LanSession);
  if (listenerEnded_) listenerEnded_();
  sessions_.runEchoport(wire::kAdapterDisable);
  sessions_.writeMailbox(wire::VCI_FUNC_RELAY_OFF);
  sessions_.giveBackSession(SessionKind::LanListen);
}

void LanSessionProbe::pollClient(MonitorPass& pass, const std::shared_ptr<Linkrover>& client) {
  namespace rover = relay::rover;
  pass.changed = true;
  int8_t status = 0;
  char user[64] = {};  // the library fills at most 32 bytes of each
  char address[64] = {};
  client->GetConnectionStatus(&status, user, address);
  if (status == rover::SER_SOCKET_STATUS_NO_ERR) {
    pass.s.delayC = client->GetPing();
    pass.s.trafficC = client->GetClientSendLength();
    pass.s.trafficB = client->GetClientReadLength();
    return;
  }
  if (status == rover::SER_SOCKET_STATUS_CONN_OK) return;

  qCInfo(lcRemote) << "the LAN client ended with status" << status;
  pass.s.delayB = -1;
  pass.s.delayC = -1;
  // A client the user's exit has taken meanwhile was ended by that exit.
  if (!TakeIfSame(state_.lock, state_.p2pClient, client)) return;
  state_.sessionActive = false;
  pass.enableNavigation(true);
  pass.page.replace(Page::RemoteSession, Page::LanSession);
  sessions_.giveBackSession(SessionKind::LanConnect);
}

}  // namespace korvain::app
