// Linkhaven_GetServerIp: asks the mapping service which relay server holds a
// VCI, by its serial number and verification code.
#include "relay/linkhaven/Linkhaven.h"
#include "relay/linkhaven/RelayServerLookup.h"

LINKHAVEN_API bool Linkhaven_GetServerIp(const char* sn, const char* code, char* address) {
  if (!sn || !code || !address) return false;
  try {
    return korvain::relay::LookupRelayServer(sn, code, address);
  } catch (...) {
    return false;
  }
}
