// The relay server lookup of the technician side: asks the mapping service
// which relay server holds a VCI, by its serial number and verification
// code.  Linkhaven_GetServerIp is this lookup; the main program runs the
// same one with a cancel (its window's stop), so closing the window never
// waits for a mapping service that does not answer.  Writes to the
// library's log when one is installed.
#pragma once

#include <string>

#include "relay/common/MappingClient.h"

namespace korvain::relay {

// Copies the address text (at most 19 characters and a NUL) into `address`
// on success; otherwise leaves it untouched and, with `why`, says why (the
// log's words).  `cancelled` (may be empty) ends the request early, as a
// failure.
bool LookupRelayServer(const char* sn, const char* code, char* address,
                       const MappingCancel& cancelled = nullptr, std::string* why = nullptr);

}  // namespace korvain::relay
