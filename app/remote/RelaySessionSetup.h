// The technician's side of a session through the relay server, set up from
// the remote page when no VCI is attached here: the loopback adapter is
// switched on, the mapping service names the relay server that holds the
// remote VCI, the adapter is waited for, the relay object logs in as the
// controller of the remote VCI, its DoIP mode is set and the discovery
// service is switched into relay mode (17, then 16), so the remote VCI
// becomes this PC's current VCI at 169.254.100.1.
//
// run() is the set-up job; the remote page runs it on the window's runner.
// Its waits are bounded (the server lookup, the adapter wait, the wait for
// a refused login's outcome, the libraries' own time limits); the lookup
// and the set-up's own waits end early when `stopping` says so.  Success
// leaves the relay object in the session state's pending handle; every
// failure leaves none and switches the adapter off again.  An adapter that
// could not be switched on ends the set-up at once: nothing was changed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class Linkhaven;

namespace korvain::app {

class RemoteState;
class SessionControl;

// The lookup of Linkhaven_GetServerIp: the address of the relay server that
// holds VCI `sn`, asked with its verification code, into a 20-byte buffer.
// `stopping` (polled while the mapping service is asked) ends it early, as
// a failure: the window's stop does not wait for a silent service.
using RelayServerLookup = std::function<bool(const char* sn, const char* code, char* address,
                                             const std::function<bool()>& stopping)>;
// The mapping service's own lookup (exceptions end as a failure).
RelayServerLookup MappingRelayServerLookup();

class RelaySessionSetup {
 public:
  // What the set-up calls outside the program; tests replace them.
  struct Calls {
    RelayServerLookup lookup;
    // Linkhaven_Construct, its object held with Linkhaven_Destruct as deleter.
    std::function<std::shared_ptr<Linkhaven>(const char* server, const char* sn, const char* user,
                                             uint32_t key, int32_t* status)>
        construct;
    // The loopback adapter ("korvain quorvex") is listed and up.
    std::function<bool()> adapterUp;
  };
  struct Timing {
    int adapterWaitMs = 6000;  // always waited out: the adapter's addresses settle
    int outcomeWaitMs = 8000;  // from the login's start until a refusal is reported
  };

  // The relay user name of the technician's side.
  static constexpr const char* kUserName = "--";

  // The relay server's address through `lookup` (the code as decimal text,
  // a zeroed buffer as large as the library's contract); empty when none.
  static std::string serverAddress(const RelayServerLookup& lookup, const std::string& sn,
                                   uint32_t code, const std::function<bool()>& stopping);

  RelaySessionSetup(RemoteState& state, SessionControl& sessions);

  Calls& calls() { return calls_; }
  Timing& timing() { return timing_; }

  // One set-up for remote VCI `sn` with verification code `code` and DoIP
  // mode `doipMode` (0 off, 1 standard, 2 BMW, 3 Mercedes-Benz).  The toast
  // that reports the outcome (a source text of the "QObject" context), or
  // null when `stopping` ended it or the adapter tool failed (the window
  // tells that itself).
  const char* run(const std::string& sn, uint32_t code, int doipMode,
                  const std::function<bool()>& stopping) const;

 private:
  // Waits `ms` in short steps; false when `stopping` ended the wait.
  static bool waitOut(int ms, const std::function<bool()>& stopping,
                      const std::function<void()>& each = nullptr);

  RemoteState& state_;
  SessionControl& sessions_;
  Calls calls_;
  Timing timing_;
};

}  // namespace korvain::app
