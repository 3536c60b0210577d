// Linkrover: the workshop side of a remote session.  It logs in to the relay
// server (or a Linkharbor LAN relay) as the client of the VCI attached to
// this PC and carries out what the technician side asks: TCP links to the
// VCI and the vehicle's DoIP units, and their datagrams.  The main program
// includes this header and links Linkrover.so.
#pragma once

#include <cstdint>

#include "relay/common/RelayStatus.h"

#define LINKROVER_API extern "C" __attribute__((visibility("default")))

// A relay object; made by Linkrover_Construct, released by Linkrover_Destruct.
class Linkrover {
 public:
  // Status (one of korvain::relay::rover, as a signed byte), user name and
  // address of the technician side into two 32-byte buffers; sends the
  // session's keep-alive.  Returns 0.
  virtual int32_t GetConnectionStatus(int8_t* status, char* user, char* address) = 0;
  virtual uint64_t GetClientSendLength() = 0;
  virtual uint64_t GetClientReadLength() = 0;
  virtual int32_t GetPing() = 0;

 protected:
  ~Linkrover() = default;
};

// Asks the mapping service for the relay servers and writes the fastest
// one's address (at most 19 characters and a NUL) into `address`.
LINKROVER_API bool Linkrover_GetServerIp(char* address);
// Logs in to the serving side at `serverIp`:`port`; returns the object only
// with status SER_SOCKET_STATUS_NO_ERR or SER_SOCKET_STATUS_WAIT_CTRL_CONN.
// The status is always stored.  `deviceKey` may be null.
LINKROVER_API Linkrover* Linkrover_Construct(const char* serverIp, int32_t port, const char* sn,
                                             const char* user, uint32_t key, const char* deviceKey,
                                             int32_t* status);
LINKROVER_API void Linkrover_Destruct(Linkrover* object);
