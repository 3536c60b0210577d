// A private network namespace for one test process, with the loopback
// adapter as the adapter tool makes it: a port-less bridge carrying
// 169.254.100.1 and the aliases 169.254.100.2 upward (/16).  The namespace
// has no name and ends with the process, so nothing is left behind.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace korvain::test {

inline bool EnterPrivateNetwork(bool withAdapter, std::string* why) {
  if (::geteuid() != 0) {
    *why = "needs root for a network namespace";
    return false;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    *why = "unshare(CLONE_NEWNET) failed";
    return false;
  }
  std::string script = "ip link set lo up";
  if (withAdapter) {
    script +=
        " && ip link add kvq0 type bridge"
        " && ip link set kvq0 alias 'korvain quorvex'";
    for (int host = 1; host <= 6; ++host) {
      script += " && ip addr add 169.254.100." + std::to_string(host) +
                "/16 brd 169.254.255.255 dev kvq0";
    }
    script += " && ip link set kvq0 up";
  }
  if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) {
    *why = "ip could not set up the namespace";
    return false;
  }
  return true;
}

}  // namespace korvain::test
