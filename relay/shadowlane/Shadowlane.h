// Shadowlane: J2534 over the network.  Links CAN channels of the local VCI
// (through the pass-through library opened with "IP=169.254.100.1") to
// channels of a remote VCI driven through the relay server, forwards the
// messages each side receives to the other, and mirrors the remote
// vehicle's ignition on the local VCI.
//
// The main program loads Shadowlane.so by file name, calls CreateShadowlane
// once and drives the returned process-wide object through the operations
// below, in this table order.  The object belongs to the library.
#pragma once

#include <cstdint>

#include "relay/common/RelayStatus.h"

#define SHADOWLANE_API extern "C" __attribute__((visibility("default")))

class Shadowlane {
 protected:
  // First in the table.  The library deletes the object when it is
  // unloaded; callers never do.
  virtual ~Shadowlane() = default;

 public:
  // Logs in to the relay server at `serverIp` (IPv4 or IPv6 literal) as the
  // controlling side of the VCI `sn` and opens both VCIs; a status of
  // korvain::relay::shadow (REMOTE_STATUS_NOERROR when everything is open).
  virtual int32_t Open(const char* serverIp, const char* sn, const char* user, uint32_t key) = 0;
  // Opens a channel on each VCI (CAN FD with `fdDataRate` when it is not 0)
  // and maps the local one, written to `channelId`, to the remote one.
  virtual bool Connect(uint32_t protocolId, const uint32_t* pins, uint32_t pinCount,
                       uint32_t baudRate, uint32_t fdDataRate, uint32_t* channelId) = 0;
  // Closes a local channel and its remote twin; the local status.
  virtual uint32_t Disconnect(uint32_t channelId) = 0;
  // Starts forwarding; a non-zero `ignitionPin` is watched on the remote VCI.
  virtual void EnableForward(uint32_t ignitionPin) = 0;
  // Closes the channels, both VCIs and the relay link.
  virtual void Close() = 0;
  // Status of the relay link and the workshop side's address (into 32
  // bytes) and user name (into 64 bytes); either buffer may be null.
  virtual void GetConnectionStatus(int32_t* status, char* address, char* user) = 0;
  virtual uint64_t GetClientSendLength() = 0;
  virtual uint64_t GetClientReadLength() = 0;
  // Own round trip to the relay server and the workshop side's, in ms.
  virtual void GetPing(uint32_t* own, uint32_t* peer) = 0;
};

// The process-wide object; `unused` is not read and may be null.
SHADOWLANE_API Shadowlane* CreateShadowlane(void* unused);
