// The discovery service's command mailbox, as the relay libraries use it.
#pragma once

#include <cstdint>

namespace korvain::relay {

// Writes "relay mode off" into byte 0 of the mailbox; nothing when the area
// does not exist.  True when it was written.
bool PostRelayOff();

}  // namespace korvain::relay
