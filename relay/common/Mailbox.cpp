#include "relay/common/Mailbox.h"

#include "platform/SharedArea.h"

namespace korvain::relay {

bool PostRelayOff() {
  auto area =
      platform::SharedArea::Open(kMailboxName, 1024, platform::SharedArea::Access::ReadWrite);
  if (!area || !area->writable()) return false;
  area->data()[0] = VCI_FUNC_RELAY_OFF;
  return true;
}

}  // namespace korvain::relay
