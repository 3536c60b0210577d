// The workshop side's standing client of the relay server: on the PC the
// VCI is attached to, one Linkrover client stays logged in with the VCI's
// serial number and verification code, so that a technician who enters
// them reaches this VCI without anyone here doing anything.
//
// Every 2 s a pass logs in when remote assistance is on, no technician-side,
// LAN or J2534-over-network session runs here, the monitor has found the
// relay server and the VCI has a usable code, and either no client is held
// or the code has changed.  Only a client the library reports logged in
// (waiting for the technician, or in use) is kept.  The login blocks for at
// most the library's bound and never holds the session lock.
//
// The loop runs on the window's runner and ends with stop() or the runner's
// stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/core/VciRecord.h"

class Linkrover;

namespace korvain::app {

class BackgroundRunner;
class RemoteState;

// Linkrover_Construct towards `server`:`port` with the empty user name, its
// object held with Linkrover_Destruct as deleter; blocks for at most the
// library's bound on a login.
std::shared_ptr<Linkrover> WorkshopClientLogin(const std::string& server, int32_t port,
                                               const std::string& sn, uint32_t key,
                                               const std::string& deviceKey, int32_t* status);

class RelayKeeper {
 public:
  static constexpr int kPeriodMs = 2000;

  // Linkrover_Construct on the relay server's port with the empty user
  // name, its object held with Linkrover_Destruct as deleter; tests
  // replace it.
  using Login = std::function<std::shared_ptr<Linkrover>(
      const std::string& server, const std::string& sn, uint32_t key, const std::string& deviceKey,
      int32_t* status)>;

  // `currentVci` gives the monitor's latest record, from any thread.
  RelayKeeper(RemoteState& state, std::function<VciRecord()> currentVci);

  Login& login() { return login_; }

  // Starts the loop on `runner`; false when it runs already or the runner
  // takes no more jobs.
  bool start(BackgroundRunner& runner);
  // Ends the loop; its wait ends at once.
  void stop();
  // One pass of the loop.
  void pass();
  // Passes made so far.
  int passes() const { return passes_; }

 private:
  void logIn(const std::string& server, const VciRecord& vci, uint32_t key);

  RemoteState& state_;
  std::function<VciRecord()> currentVci_;
  Login login_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::atomic<BackgroundRunner*> runner_{nullptr};
  std::atomic<int> passes_{0};
};

}  // namespace korvain::app
