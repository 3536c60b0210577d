/*
 * Opens the discovery service's shared mailbox area for writing and puts the relay-off command
 * into its command byte.
 */
#include "relay/common/Mailbox.h"

#include "platform/SharedArea.h"
#include "wire/SharedAreas.h"

namespace korvain::relay {

bool PostRelayOff() {
  auto area = platform::SharedArea::Open(wire::kMailboxAreaName, wire::kAreaSize,
                                         platform::SharedArea::Access::ReadWrite);
  // A missing area or one without write access is left untouched and reported as false.
  if (!area || !area->writable()) return false;
  area->data()[wire::kMailboxCommandOffset] = wire::VCI_FUNC_RELAY_OFF;
  return true;
}

}  // namespace korvain::relay
