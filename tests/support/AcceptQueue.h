// How many connections a program made to a test's peer: the peer counts
// what it accepts, and the listening socket's queue (this network
// namespace's /proc/net/tcp) says when nothing the program made is left to
// accept.  Links a counting peer (support/HostilePeer.h) to "exactly one
// exchange" without a wait that only hopes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "TestProcess.h"

namespace korvain::test {

// The connections waiting in the accept queue of the TCP socket listening
// on the IPv4 `address` and `port`; -1 when none listens there.
inline int AcceptQueueLength(const char* address, int port) {
  in_addr ip{};
  if (::inet_pton(AF_INET, address, &ip) != 1) return -1;
  char local[32];
  // The kernel writes the address as the 32-bit word in memory order.
  std::snprintf(local, sizeof local, "%08X:%04X", ip.s_addr, static_cast<unsigned>(port));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    char at[64] = {}, state[8] = {};
    unsigned tx = 0, rx = 0;
    // "sl: local remote st tx_queue:rx_queue ..."; for a listening socket
    // (st 0A) rx_queue is the length of its accept queue.
    if (std::sscanf(line.c_str(), " %*[^:]: %63s %*s %7s %X:%X", at, state, &tx, &rx) != 4)
      continue;
    if (local == std::string(at) && std::string(state) == "0A") return static_cast<int>(rx);
  }
  return -1;
}

// The connections that a program which has ended made to `peer`, listening
// on `address`, when the peer had counted `before` of them: waits until the
// peer has taken every connection from its queue (and counted at least
// one more), then for a moment in which the count of the last one taken
// lands.
template <class Peer>
int ConnectionsSince(const Peer& peer, const char* address, int before) {
  PollUntil(
      [&] { return AcceptQueueLength(address, peer.port()) == 0 && peer.connections() > before; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return peer.connections() - before;
}

}  // namespace korvain::test
