// The relay-server lookup of the workshop side: the list of relay servers
// from the mapping service, and the one that answers ICMP echo fastest.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "relay/common/MappingClient.h"

namespace korvain::relay {

// Round trips of ICMP echo; tests feed their own.
class EchoProber {
 public:
  static constexpr uint32_t kNoAnswer = 0xFFFFFFFF;
  virtual ~EchoProber() = default;
  // Round trip of one echo to a dotted IPv4 address in ms, kNoAnswer when
  // none came back within `timeoutMs`.
  virtual uint32_t RoundTripMs(const std::string& address, uint32_t timeoutMs) = 0;
};

// The process-wide ICMP echo of platform/ (datagram socket, else raw, else
// no answer).
class IcmpProber final : public EchoProber {
 public:
  uint32_t RoundTripMs(const std::string& address, uint32_t timeoutMs) override;
};

// The non-empty "ip" texts of the answer's "data" array, in order; empty
// with `error` set when the body is not JSON.
std::vector<std::string> ParseServerList(const std::string& body, std::string* error);

// The address whose smallest of three round trips is the smallest; the
// first of equals, the first of all when none answered.  Empty list: "".
// Only the first kMaxProbedServers are probed, and only within `budget`:
// an answer may list thousands, and each probe may take a second.  Once
// `cancelled` (may be empty) says so, no probe starts and the choice is "".
constexpr size_t kMaxProbedServers = 8;
std::string ChooseFastest(const std::vector<std::string>& servers, EchoProber& prober,
                          std::chrono::milliseconds budget = std::chrono::milliseconds(8000),
                          const MappingCancel& cancelled = nullptr);

// The whole lookup; true with the address in `address` (20 bytes).
// `cancelled` (may be empty) ends it early, as a failure with nothing
// written: the main program cancels it when its window goes.  Only a 200
// answer with a body is read: another status fails as "HTTP status code =
// N", as Linkhaven's lookup does, whatever its body lists.  `why`, on
// failure, gets the reason (the log's words).
bool LookupRelayServer(char* address, EchoProber& prober, const MappingCancel& cancelled = nullptr,
                       std::string* why = nullptr);

}  // namespace korvain::relay
