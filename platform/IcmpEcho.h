// ICMP echo ("ping") and IPv4 name look-up for the internet check.
//
// One ICMP socket per process, made on first use under a lock and kept open
// for the life of the program: an unprivileged ICMP datagram socket when the
// kernel allows it (net.ipv4.ping_group_range), else a raw ICMP socket (needs
// CAP_NET_RAW), else none, and every echo is then "no answer".  When neither
// can be made the next call tries again.  Echoes on the one socket are
// serialised, so callers on several threads each get their own reply.
#pragma once

#include <cstdint>
#include <string>

namespace korvain::platform {

class IcmpEcho {
 public:
  // Payload of every request: "Data buffer", a zero, then 20 zero bytes.
  static constexpr size_t kPayloadBytes = 32;

  // Sends one echo request to a dotted IPv4 address and waits up to
  // `timeoutMs` for its reply.  True when the reply came; `replyMs` (round
  // trip in milliseconds) is set only then.  False without sending anything
  // for a text that is not a dotted IPv4 address (four parts 0-255).
  static bool Echo(const std::string& dottedIpv4, int timeoutMs, int& replyMs);

  // Whether `text` is a dotted IPv4 address of four decimal parts 0-255.
  static bool ParseDotted(const std::string& text, uint32_t& addressNetworkOrder);
};

// First IPv4 address of a host in dotted form, empty when the look-up fails.
std::string ResolveHostIpv4(const std::string& host);

}  // namespace korvain::platform
