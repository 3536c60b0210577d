// What the discovery object keeps under its lock: the current VCI, the VCIs
// reached through a router, relay mode, and its handling of the description
// area and the command mailbox.  The caller holds the discovery lock around
// every call; nothing here sends, sleeps or logs.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "service/DiscoveredVci.h"

namespace korvain::service {

class DiscoveryState {
 public:
  // Both areas are 1024 bytes and stay valid for the object's life.
  DiscoveryState(uint8_t* description, uint8_t* mailbox);

  // Cycle steps, in this order.
  void ServeMailbox(int64_t now);
  void ExpireCurrentVci(int64_t now);
  void PublishDescription();

  void ResetCurrentVci(int64_t now);

  // An answer on an interface socket, already parsed and of an accepted
  // model: refreshes its route entry (dropping entries silent for more than
  // 3 s) or adds one for a VCI behind a router, and makes it current: at
  // once when reached by USB, RJ45 or WIFI, behind a router only when the
  // selection pattern names it.
  void AreaAnswer(const DiscoveredVci& vci, int64_t now);
  // A relay answer of an accepted model, taken while no selection is set.
  void RelayAnswer(const DiscoveredVci& vci, int64_t now);

  // Clears the published description (on a clean stop).
  void ClearDescription();

  DiscoveredVci currentVci;
  std::list<DiscoveredVci> routeList;  // newest first
  bool relayMode = false;

 private:
  uint8_t* description_;
  uint8_t* mailbox_;
};

}  // namespace korvain::service
