// Linkharbor: the technician side of a remote session over a LAN.  It
// listens for one Linkrover client, serves the relay link itself (seed, login
// answer, pings) and presents the remote VCI and DoIP units on this PC as
// Linkhaven does.  The main program includes this header and links
// Linkharbor.so.
#pragma once

#include <cstdint>

#include "relay/common/RelayStatus.h"

#define LINKHARBOR_API extern "C" __attribute__((visibility("default")))

// A relay object; made by Linkharbor_Construct, released by Linkharbor_Destruct.
class Linkharbor {
 public:
  // Status (one of korvain::relay::haven), the client's serial number
  // (32 bytes), an empty address (32 bytes) and the client's user name
  // (64 bytes).
  virtual void GetConnectionStatus(int32_t* status, char* sn, char* address, char* user) = 0;
  virtual void GetClientSendLength(uint64_t* length) = 0;
  virtual void GetClientReadLength(uint64_t* length) = 0;
  virtual void GetPing(int32_t* ping) = 0;
  virtual void GetDoipMod(int32_t* mode) = 0;
  virtual void SetDoipMod(int32_t mode) = 0;

 protected:
  ~Linkharbor() = default;
};

// Listens on the low 16 bits of `port`; returns the object only with status
// SER_SOCKET_STATUS_CONN_OK.  The status is always stored.
LINKHARBOR_API Linkharbor* Linkharbor_Construct(const char* user, int32_t port, int32_t* status);
LINKHARBOR_API void Linkharbor_Destruct(Linkharbor* object);
