// The main program's one way to put a command into the discovery service's
// command mailbox (16 relay mode on, 17 relay mode off).  The service makes
// the mailbox and reads its command byte every cycle; without the service
// the command is lost, silently.
#pragma once

#include <cstdint>

namespace korvain::app {

void writeMailboxCommand(uint8_t command);

}  // namespace korvain::app
