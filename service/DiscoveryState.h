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

constexpr size_t kAreaSize = 1024;
constexpr const char* kDescriptionAreaName = "Global\\KorvainVciShareMemory";
constexpr const char* kMailboxAreaName = "Global\\KorvainVciShareMemoryFunc";

// Command byte of the mailbox.
enum VciFuncCommand : uint8_t {
  VCI_FUNC_IDLE = 0,
  VCI_FUNC_LIST_REQUEST = 1,
  VCI_FUNC_LIST_READY = 2,
  VCI_FUNC_RELAY_ON = 16,
  VCI_FUNC_RELAY_OFF = 17,
  VCI_FUNC_RESET = 255,
};

// Mailbox layout.
constexpr size_t kMailboxReservedOffset = 1;
constexpr size_t kMailboxCountOffset = 5;
constexpr size_t kSelectionOffset = 9;
constexpr size_t kSelectionSize = 16;
constexpr size_t kSlotOffset = 25;
constexpr size_t kSlotSize = 16;
constexpr size_t kMaxSlots = 62;

// The selection pattern: at most 16 characters, up to the first NUL if any.
std::string SelectionPattern(const uint8_t* mailbox);

class DiscoveryState {
 public:
  // Both areas are 1024 bytes and stay valid for the object's life.
  DiscoveryState(uint8_t* description, uint8_t* mailbox);

  // Cycle steps, in this order.
  void serve_mailbox(int64_t now);
  void expire_current_vci(int64_t now);
  void publish_description();

  void reset_current_vci(int64_t now);

  // An answer on an interface socket, already parsed and of an accepted
  // model (steps 4 to 8 of the answer step).
  void area_answer(const DiscoveredVci& vci, int64_t now);
  // A relay answer of an accepted model, taken while no selection is set.
  void relay_answer(const DiscoveredVci& vci, int64_t now);

  // Clears the published description (on a clean stop).
  void clear_description();

  DiscoveredVci currentVci;
  std::list<DiscoveredVci> routeList;  // newest first
  bool relayMode = false;

 private:
  uint8_t* description_;
  uint8_t* mailbox_;
};

}  // namespace korvain::service
