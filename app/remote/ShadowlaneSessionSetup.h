// The technician's side of a J2534-over-network session, set up from the
// remote page when a VCI is attached here: the mapping service names the
// relay server that holds the remote VCI, the Shadowlane library is bound,
// opens this PC's VCI and logs in as the controller of the remote one, and
// the two CAN channels of the user's choice are opened on both VCIs with
// forwarding on.  The loopback adapter and the service's mailbox are not
// used: the local VCI keeps its own connection.
//
// run() is the set-up job; the remote page runs it on the window's runner.
// Its waits are the library's own bounded ones; the server lookup ends
// early when `stopping` says so.  Success leaves the session
// object in the session state's pending handle; a failure leaves none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/remote/ControlShadowlane.h"
#include "app/remote/RelaySessionSetup.h"

namespace korvain::app {

class RemoteState;
class SessionControl;

class ShadowlaneSessionSetup {
 public:
  // What the set-up calls outside the program; tests replace them.
  struct Calls {
    RelayServerLookup lookup;
    ControlShadowlane::Binder bind;
  };

  ShadowlaneSessionSetup(RemoteState& state, SessionControl& sessions);

  Calls& calls() { return calls_; }

  // One set-up for remote VCI `sn` with verification code `code` and the
  // dialog's `settings`.  The toast that reports the outcome (a source text
  // of the "QObject" context), or null when `stopping` ended it.
  const char* run(const std::string& sn, uint32_t code, const ShadowlaneSettings& settings,
                  const std::function<bool()>& stopping) const;

 private:
  RemoteState& state_;
  SessionControl& sessions_;
  Calls calls_;
};

}  // namespace korvain::app
