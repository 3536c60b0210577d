// Linkhaven: the technician side of a remote session through the relay
// server.  The main program includes this header and links Linkhaven.so.
#pragma once

#include <cstdint>

#include "relay/common/RelayStatus.h"

#define LINKHAVEN_API extern "C" __attribute__((visibility("default")))

// A relay object; made by Linkhaven_Construct, released by Linkhaven_Destruct.
class Linkhaven {
 public:
  // Status (one of korvain::relay::haven), address (32 bytes) and user name
  // (64 bytes) of the workshop side.
  virtual void GetConnectionStatus(int32_t* status, char* address, char* user) = 0;
  virtual void GetClientSendLength(uint64_t* length) = 0;
  virtual void GetClientReadLength(uint64_t* length) = 0;
  virtual void GetPing(int32_t* own, int32_t* peer) = 0;
  virtual void GetDoipMod(int32_t* mode) = 0;
  virtual void SetDoipMod(int32_t mode) = 0;

 protected:
  ~Linkhaven() = default;
};

// Looks up the relay server of a VCI by serial number and code; writes the
// address text (at most 19 characters and a NUL) into `address` on success.
LINKHAVEN_API bool Linkhaven_GetServerIp(const char* sn, const char* code, char* address);
// Logs in to the relay server; returns the object only with status
// SER_SOCKET_STATUS_NO_ERR.  The status is always stored.
LINKHAVEN_API Linkhaven* Linkhaven_Construct(const char* serverIp, const char* sn, const char* user,
                                             uint32_t key, int32_t* status);
LINKHAVEN_API void Linkhaven_Destruct(Linkhaven* object);
