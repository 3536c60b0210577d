#include "app/remote/WorkshopClientProbe.h"

#include <QDateTime>
#include <cstring>

#include "app/core/StringUtils.h"
#include "app/remote/RemoteState.h"
#include "app/remote/VerificationCode.h"
#include "relay/common/RelayStatus.h"
#include "relay/linkrover/Linkrover.h"
#include "relay/linkrover/ServerLookup.h"
#include "wifi-module/Airtuner.h"
#include "wire/Endpoints.h"

namespace korvain::app {

namespace {
constexpr int32_t kRouteConn = 3;
}  // namespace

WorkshopClientProbe::WorkshopClientProbe(RemoteState& state, std::shared_ptr<Airtuner> airtuner,
                                         Lookup lookup)
    : state_(state), airtuner_(std::move(airtuner)), lookup_(std::move(lookup)) {
  if (!lookup_) {
    lookup_ = [](char* address, const std::function<bool()>& stopping) {
      try {
        relay::IcmpProber prober;
        return relay::LookupRelayServer(address, prober, stopping);
      } catch (...) {
        return false;
      }
    };
  }
}

void WorkshopClientProbe::vciArrived() { state_.remoteKey = 0; }  // asked again

std::string WorkshopClientProbe::relayServerLookup(const Lookup& lookup,
                                                   const std::function<bool()>& stopping) {
  // The library writes at most 19 characters and the NUL.
  char address[20] = {};
  if (!lookup(address, stopping)) return std::string();
  address[sizeof(address) - 1] = '\0';
  return address;
}

void WorkshopClientProbe::poll(MonitorPass& pass) {
  const VciRecord& r = pass.s.record;
  std::shared_ptr<Linkrover> client = state_.relayClient();

  if (r.connCode == kRouteConn || state_.remoteDisabled) {
    if (client) state_.dropRelayClient();
  } else if (!state_.technicianSessionHeld() && !state_.sessionActive) {
    if (state_.remoteKey == 0) {
      const std::string code = VerificationCode::readPersistent(r.SN);
      if (!code.empty()) airtuner_->SetRemoteKey(r.SN, r.vciIP, code);
      if (std::strcmp(r.testIP, wire::kVciAddressText) != 0) {
        std::string key;
        if (airtuner_->GetRemoteKey(r.SN, r.vciIP, key) && !key.empty())
          state_.remoteKey = key == "NotSupported" ? -1 : stringToInt(key, false);
      }
    }
    if (state_.remoteKey == 0 && client) {
      state_.dropRelayClient();
      client.reset();
    }
    bool needAddress;
    {
      std::lock_guard<std::mutex> guard(state_.lock);
      needAddress = state_.relayServerIp.empty();
    }
    if (needAddress) {
      const std::string address = relayServerLookup(lookup_, pass.stopping);
      if (!address.empty()) {
        std::lock_guard<std::mutex> guard(state_.lock);
        state_.relayServerIp = address;
      }
    }
    if (pass.s.internetOk && client && !throttle_.wait()) {
      pass.changed = true;
      pollClient(pass, client);
    }
  }

  // The VCI of the workshop client has gone.
  if (client && !pass.hasVci()) {
    state_.remoteKey = 0;
    state_.dropRelayClient();
    if (pass.page.replace(Page::RemoteSession, Page::Remote)) pass.enableNavigation(true);
  }
}

void WorkshopClientProbe::pollClient(MonitorPass& pass, const std::shared_ptr<Linkrover>& client) {
  namespace rover = relay::rover;
  int8_t status = 0;
  // The library fills at most 32 bytes of each; larger buffers cost nothing.
  char user[64] = {};
  char address[64] = {};
  client->GetConnectionStatus(&status, user, address);
  clientStatus_ = static_cast<uint8_t>(status);
  if (status == rover::SER_SOCKET_STATUS_NO_ERR || status == rover::SER_SOCKET_STATUS_CTRL_CONN) {
    if (!pass.page.is(Page::RemoteSession)) {
      pass.page.set(Page::RemoteSession);
      state_.sessionStartMs = QDateTime::currentMSecsSinceEpoch();
      pass.enableNavigation(false);
    }
    pass.s.delayC = client->GetPing();
    pass.s.trafficC = client->GetClientReadLength();
    pass.s.trafficB = client->GetClientSendLength();
    return;
  }
  bool lanClient;
  {
    std::lock_guard<std::mutex> guard(state_.lock);
    lanClient = state_.p2pClient != nullptr;
  }
  if (status == rover::SER_SOCKET_STATUS_WAIT_CTRL_CONN && lanClient) return;
  if (pass.page.replace(Page::RemoteSession, Page::Remote)) {
    state_.dropRelayClient();
    pass.enableNavigation(true);
  }
}

}  // namespace korvain::app
