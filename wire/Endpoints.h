// Fixed ports and addresses that programs on both ends of a link agree on.
// Addresses are host-order u32 (169.254.100.1 is 0xA9FE6401) unless the name
// says Text.
#pragma once

#include <cstdint>

namespace korvain::wire {

// The VCI: device link (TCP) and discovery answer (UDP) share this port.
constexpr uint16_t kVciPort = 38881;
// The VCI's WiFi module (TCP, one device frame per connection).
constexpr uint16_t kWifiModulePort = 38882;
// The VCI's own WiFi access point, and the address its clients are given.
constexpr const char* kWifiAccessPointText = "192.168.100.1";

// The discovery service's relay query: 4 zero bytes sent to this local
// address and port, answered by whoever relays a remote VCI.
constexpr const char* kRelayQueryAddress = "127.0.0.1";
constexpr uint16_t kRelayQueryPort = 39889;

// The internet relay server.
constexpr uint16_t kRelayServerPort = 11923;

// DoIP: the usual discovery and diagnostic port, and the port pair of the
// second mode (announcements on UDP 6811, diagnostics on TCP 6801).
constexpr uint16_t kDoipPort = 13400;
constexpr uint16_t kDoipAltUdpPort = 6811;
constexpr uint16_t kDoipAltTcpPort = 6801;

// The loopback adapter: a remote VCI appears at .1, the vehicle's DoIP units
// on the aliases .2 to .254 of 169.254.100.0, in the link-local /16.
constexpr uint32_t kVciAddress = 0xA9FE6401;  // 169.254.100.1
constexpr const char* kVciAddressText = "169.254.100.1";
constexpr const char* kAdapterAddressPrefix = "169.254.100.";  // + host number
constexpr uint32_t kFirstAliasAddress = 0xA9FE6402;            // 169.254.100.2
constexpr uint32_t kLastAliasAddress = 0xA9FE64FE;             // 169.254.100.254
constexpr const char* kLinkLocalBroadcastText = "169.254.255.255";

}  // namespace korvain::wire
