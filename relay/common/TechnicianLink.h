// What the technician-side jobs (VCI impersonation, DoIP relaying, the
// relay-query answer) need of the link that carries their traffic: the relay
// server link of Linkhaven, or the client link of Linkharbor.  Everything is
// called on the relay object's loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "relay/common/FlowLink.h"

namespace korvain::relay {

class TechnicianLink : public FlowLink {
 public:
  virtual ~TechnicianLink() = default;
  // The other side is there: local connections may be mirrored.
  virtual bool LoggedIn() const = 0;
  virtual void SendFrame(uint8_t type, const uint8_t* payload, size_t length) = 0;
  virtual void SendAddressFrame(uint8_t type, uint32_t address, uint16_t port, const uint8_t* data,
                                size_t length) = 0;
  // Flow control with the local programs: FlowLink.
};

// Names and switches of the relay object that owns the jobs.
struct TechnicianConfig {
  std::string className;            // "Linkhaven_implement" in log lines
  bool logVciAcceptFailure = true;  // Linkhaven logs a failed accept
  bool logData = false;             // Linkharbor logs the data it carries
};

}  // namespace korvain::relay
