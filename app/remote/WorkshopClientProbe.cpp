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

// Asked again; a VCI plugged in again is given its persistent code.
void WorkshopClientProbe::vciArrived() {
  state_.remoteKey = 0;
  state_.keyInDoubt = false;
}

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
    if (state_.remoteKey == 0 && pass.hasVci()) {
      // The code, asked of the VCI beside the pass: an answer about a VCI
      // that has gone meanwhile, or asked before a code switch started or
      // ended, is dropped.  Nothing is asked while a switch runs.
      const auto answer = keyStep_.take();
      if (answer && answer->sn == r.SN && state_.keyTurns->current(answer->generation)) {
        if (answer->key != 0) {
          state_.remoteKey = answer->key;
          state_.keyInDoubt = false;
          pass.changed = true;  // the pages show the code now
        } else if (answer->answered) {
          state_.keyInDoubt = false;  // it holds none: it is given the persistent one
        }
      }
      if (state_.remoteKey == 0 && !state_.keyTurns->switching()) askRemoteKey(pass);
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
      // The relay server's address: the latest look-up's, else asked again.
      const auto address = lookupStep_.take();
      if (address && !address->empty()) {
        std::lock_guard<std::mutex> guard(state_.lock);
        state_.relayServerIp = *address;
      } else {
        lookupStep_.ask(pass.beside, [lookup = lookup_](const auto& abandoned) {
          return relayServerLookup(lookup, abandoned);
        });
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

void WorkshopClientProbe::askRemoteKey(MonitorPass& pass) {
  const VciRecord& r = pass.s.record;
  // A VCI reached through the adapter (a remote one) is not asked.
  const bool askVci = std::strcmp(r.testIP, wire::kVciAddressText) != 0;
  // After a failed switch the VCI is only asked: it holds one of the two
  // codes, and giving it the persistent one would change the code in force.
  const bool giveBack = !state_.keyInDoubt;
  const uint32_t generation = state_.keyTurns->generation();
  keyStep_.ask(
      pass.beside, [airtuner = airtuner_, turns = state_.keyTurns, sn = std::string(r.SN),
                    vciIp = std::string(r.vciIP), askVci, giveBack, generation](const auto&) {
        KeyAnswer answer{sn, generation};
        const std::string code = giveBack ? VerificationCode::readPersistent(sn) : std::string();
        const auto reply = turns->readInTurn(generation, [&] {
          if (!code.empty()) airtuner->SetRemoteKey(sn.c_str(), vciIp, code);
          std::string key;
          const bool answered = askVci && airtuner->GetRemoteKey(sn.c_str(), vciIp, key);
          return std::make_pair(answered, key);
        });
        if (reply && reply->first) {
          answer.answered = true;
          if (!reply->second.empty())
            answer.key = reply->second == "NotSupported" ? -1 : stringToInt(reply->second, false);
        }
        return answer;
      });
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
