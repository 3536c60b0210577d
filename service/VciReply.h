// Discovery answers: parsing a VCI's key=value text into a record and
// deciding its connection type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/DiscoveredVci.h"

namespace korvain::service {

// Answers of this many bytes or fewer are dropped.
constexpr size_t kMinReplyExclusive = 16;
// Largest datagram the service reads; a longer one is rejected whole.
constexpr size_t kMaxReply = 4096;

// One local IPv4 address of one network adapter.
struct AdapterAddress {
  uint32_t type = 0;  // 6 Ethernet, 71 wireless, 0 none
  std::string description;
  std::string address;
  std::string broadcast;
  std::string dhcpServer;
};

// True when the model code begins with one of the accepted prefixes.
bool IsAcceptedModel(const char* portNumber);

// "USB", "RJ45", "WIFI", "ROUTE" or "NONE".
std::string GetConnType(const AdapterAddress& adapter);

// Parses one answer datagram.  A datagram whose first four bytes are 0 has an
// 8-byte head that is skipped; one too short for that head gives an empty
// record.  `now` is the answer's time (steady clock, 100-ns ticks).
DiscoveredVci ParseReply(const uint8_t* data, size_t length, const std::string& sender,
                         const AdapterAddress& adapter, int64_t now);

}  // namespace korvain::service
