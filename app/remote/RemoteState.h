// What the remote pages, their session jobs and the VCI monitor's session
// probes share: the session handles and the relay server's address under one
// session lock, the scalars as atomics.
//
// A handle is copied under the lock and used outside it, so a handle dropped
// meanwhile by another thread keeps its object alive until the call returns.
// Dropping a handle (resetting it) calls the library's Destruct export.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/remote/RemoteKeyTurns.h"

class Linkhaven;
class Linkharbor;
class Linkrover;

namespace korvain::app {

// The kinds of remote session this PC sets up or runs.
enum class SessionKind {
  None,
  Relay,       // the technician side, through the relay server
  Shadowlane,  // J2534 over the network, through this PC's VCI
  LanListen,   // the technician side of a LAN session: the listener
  LanConnect,  // the workshop side of a LAN session: the client
};

class RemoteState {
 public:
  // The one session this PC sets up or runs at a time.  Taken (GUI thread)
  // when its set-up starts; given back once it has ended, or its set-up
  // failed, and every step of that end is done (the adapter switched off,
  // the service out of relay mode): no step of one session lands on
  // another.  While one kind holds it, the others cannot start.
  std::atomic<SessionKind> sessionKind{SessionKind::None};
  bool takeSession(SessionKind kind) {
    SessionKind none = SessionKind::None;
    return sessionKind.compare_exchange_strong(none, kind);
  }
  // True when `kind` held it.
  bool giveBackSession(SessionKind kind) {
    return sessionKind.compare_exchange_strong(kind, SessionKind::None);
  }

  // The session lock and what it guards.
  mutable std::mutex lock;
  std::shared_ptr<Linkhaven> remoteSession;      // the technician side's session
  std::shared_ptr<Linkhaven> pendingSession;     // a session being set up
  std::shared_ptr<Linkrover> deviceRelayClient;  // the workshop side's standing relay client
  std::shared_ptr<Linkharbor> p2pServer;         // the technician side of a LAN session
  std::shared_ptr<Linkrover> p2pClient;          // the workshop side of a LAN session
  std::string relayServerIp;                     // found by the monitor, used by the keeper
  QString remoteSnText;                          // the GUI thread's copy of lineEdit_Num_RemoteVIC

  std::atomic<int> remoteKey{0};              // the VCI's remote code; 0 unknown, -1 not supported
  std::atomic<bool> remoteKeyChanged{false};  // a new code was set: the relay keeper logs in again
  // A code switch failed without an answer: the VCI holds the old code or
  // the new one, and is asked which (it is given none) until it says.
  std::atomic<bool> keyInDoubt{false};
  // The turns and generations of the exchanges about the code.
  const std::shared_ptr<RemoteKeyTurns> keyTurns = std::make_shared<RemoteKeyTurns>();
  std::atomic<bool> remoteDisabled{false};
  std::atomic<bool> sessionActive{false};
  std::atomic<bool> shadowlaneMode{false};
  std::atomic<int> pendingDoipMode{-1};
  std::atomic<int64_t> sessionStartMs{0};  // when the session page came up (ms since the epoch)

  // Copies and queries under the lock.
  std::shared_ptr<Linkrover> relayClient() const {
    std::lock_guard<std::mutex> guard(lock);
    return deviceRelayClient;
  }
  void dropRelayClient() {
    std::shared_ptr<Linkrover> gone;
    {
      std::lock_guard<std::mutex> guard(lock);
      gone.swap(deviceRelayClient);
    }  // Destruct runs outside the lock
  }
  bool technicianSessionHeld() const {
    std::lock_guard<std::mutex> guard(lock);
    return remoteSession != nullptr;
  }
};

}  // namespace korvain::app
