#include "app/remote/RelayKeeper.h"

#include "app/core/BackgroundRunner.h"
#include "app/core/Logging.h"
#include "app/remote/RemoteState.h"
#include "relay/linkrover/Linkrover.h"
#include "wire/Endpoints.h"

namespace korvain::app {

std::shared_ptr<Linkrover> WorkshopClientLogin(const std::string& server, int32_t port,
                                               const std::string& sn, uint32_t key,
                                               const std::string& deviceKey, int32_t* status) {
  return std::shared_ptr<Linkrover>(
      Linkrover_Construct(server.c_str(), port, sn.c_str(), "", key, deviceKey.c_str(), status),
      &Linkrover_Destruct);
}

RelayKeeper::RelayKeeper(RemoteState& state, std::function<VciRecord()> currentVci)
    : state_(state), currentVci_(std::move(currentVci)) {
  login_ = [](const std::string& server, const std::string& sn, uint32_t key,
              const std::string& deviceKey, int32_t* status) {
    return WorkshopClientLogin(server, wire::kRelayServerPort, sn, key, deviceKey, status);
  };
}

void RelayKeeper::logIn(const std::string& server, const VciRecord& vci, uint32_t key) {
  int32_t status = relay::rover::SER_SOCKET_STATUS_NO_INIT;
  std::shared_ptr<Linkrover> client = login_(server, vci.SN, key, vci.key, &status);
  // Only a client that is logged in (waiting for the technician, or in use) is kept.
  if (status != relay::rover::SER_SOCKET_STATUS_NO_ERR &&
      status != relay::rover::SER_SOCKET_STATUS_WAIT_CTRL_CONN)
    client.reset();
  qCInfo(lcRemote) << "relay keeper: login of" << vci.SN << "status" << status;
  std::shared_ptr<Linkrover> previous;
  {
    std::lock_guard<std::mutex> guard(state_.lock);
    // A session that started here, or the switch turned off, during the
    // login: the new client is not kept.
    if (state_.remoteDisabled || state_.remoteSession || state_.p2pClient ||
        state_.shadowlaneMode) {
      previous.swap(client);
    } else {
      previous.swap(state_.deviceRelayClient);
      state_.deviceRelayClient = std::move(client);
    }
  }  // the client let go is released here, outside the lock
}

bool RelayKeeper::start(BackgroundRunner& runner) {
  if (running_.exchange(true)) return false;
  stop_ = false;
  runner_ = &runner;
  const bool started = runner.run([this, &runner] {
    auto stopped = [this] { return stop_.load(); };
    while (!stopped() && !runner.stopping()) {
      pass();
      runner.pause(kPeriodMs, stopped);
    }
    running_ = false;
  });
  if (!started) running_ = false;
  return started;
}

void RelayKeeper::stop() {
  stop_ = true;
  // The runner waits for the loop before it goes: while the loop runs, its
  // runner is there to wake it.
  BackgroundRunner* runner = runner_.load();
  if (running_.load() && runner) runner->wakeWaiters();
}

void RelayKeeper::pass() {
  ++passes_;
  std::string server;
  bool clientHeld, sessionHeld, lanClient;
  {
    std::lock_guard<std::mutex> guard(state_.lock);
    server = state_.relayServerIp;
    clientHeld = state_.deviceRelayClient != nullptr;
    sessionHeld = state_.remoteSession != nullptr;
    lanClient = state_.p2pClient != nullptr;
  }
  const int key = state_.remoteKey;
  const char* idle = state_.remoteDisabled                    ? "remote assistance off"
                     : sessionHeld                            ? "a technician-side session runs"
                     : server.empty()                         ? "no relay server yet"
                     : key == 0 || key == -1                  ? "no usable code"
                     : clientHeld && !state_.remoteKeyChanged ? "logged in"
                                                              : nullptr;
  if (idle) {
    qCDebug(lcRemote) << "relay keeper:" << idle;
    return;
  }
  // The change is taken before the code and the mode are read again: a code
  // set, or a J2534-over-network attempt given up, from here on is seen by
  // the next pass.
  state_.remoteKeyChanged = false;
  const int current = state_.remoteKey;
  const VciRecord vci = currentVci_ ? currentVci_() : VciRecord();
  if (lanClient || state_.shadowlaneMode)
    qCDebug(lcRemote) << "relay keeper: another session uses the VCI";
  else if (vci.SN[0] == '\0')
    qCDebug(lcRemote) << "relay keeper: no VCI";
  else if (current != 0 && current != -1)
    logIn(server, vci, static_cast<uint32_t>(current));
}

}  // namespace korvain::app
