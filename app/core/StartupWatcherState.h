// The start-up watcher's decisions, one pass at a time, without threads or
// widgets: from whether the VCI's USB network adapter is up, its hardware
// address, the current VCI's serial number and the battery text the monitor
// published, a pass tells what the GUI thread is asked to do (timers,
// toasts) and when the next pass comes.  It remembers which VCI belongs to
// which adapter in "VCIINFO.ini" (one section per adapter address, key "SN").
//
// Per attachment of the adapter: a new adapter learns the serial number of
// the VCI present; a known W9CC or W9DC VCI that shows no voltage gets the
// "System initializing" reminders (and, W9DC, the 12-V reminder timer);
// power ends them; the adapter going away resets everything.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "platform/Adapters.h"

namespace korvain::app {

// What one pass asks of the GUI thread, and when the next one comes.
struct WatcherPass {
  enum class Next { Now, After50ms, After500ms, After2s, WhenWoken };
  enum class Toast { None, Always, WhileInitTipRuns };

  Next next = Next::WhenWoken;
  bool stopInitTip = false;
  bool stopPowerTip = false;   // only when it runs
  bool startPowerTip = false;  // only when it does not run
  bool startInitTip = false;
  Toast toast = Toast::None;  // the "System initializing" toast

  bool asksAnything() const {
    return stopInitTip || stopPowerTip || startPowerTip || startInitTip || toast != Toast::None;
  }
};

class StartupWatcherState {
 public:
  // The description Windows gives the VCI's USB-Ethernet function.
  static constexpr const char* kUsbLanDescription = "Realtek USB FE Family Controller";

  // `iniPath`: the "VCIINFO.ini" the serial numbers are kept in.
  explicit StartupWatcherState(std::string iniPath) : iniPath_(std::move(iniPath)) {}

  // `up` and `mac` as the adapter check gave them; `sn` and `battery` from
  // the monitor's latest set.  An empty `battery` (nothing published yet)
  // decides nothing: no learning, no reminder, and it is not a voltage.
  WatcherPass pass(bool up, const std::string& mac, const std::string& sn, const QString& battery);

  // The adapter check over the system's adapter list: true when an adapter
  // described as the VCI's USB function has a first address in 169.254/16.
  // `mac` gets the address of every such adapter on the way (so the last
  // one's, or the one that is up); it stays as it was when none matches.
  static bool usbLanAdapterUp(const std::vector<platform::NetworkAdapter>& adapters,
                              std::string& mac);

  const std::string& storedSn() const { return storedSn_; }

 private:
  std::string iniPath_;
  bool adapterSeen_ = true;  // true at start: a start without the adapter resets once
  bool powerSeen_ = false;
  bool initTipStarted_ = false;
  bool learned_ = false;
  bool powerTipAllowed_ = true;
  std::string storedSn_;
};

}  // namespace korvain::app
