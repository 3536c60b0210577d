// Which local users may drive the discovery service: root, the service's own
// user, and the members of one group (setting "ServiceGroup", default
// "korvain"), as the members of dialout may use serial ports.  They may write
// the command mailbox and answer the service's relay query.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvain::platform {

class LocalUsers {
 public:
  static constexpr const char* kDefaultServiceGroup = "korvain";
  static constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

  // Name of the group (the setting, or its default).
  static std::string ServiceGroupName();
  // Its id; kNoGroup when the system has no such group.
  static gid_t ServiceGroupId();
  // Whether `uid` is root, the caller's own user, or a member of the group
  // (as its primary group or a supplementary one).
  static bool MayDriveService(uid_t uid);
  // Whether this process may connect to what only root and the group may
  // use: it runs as root, or the group is its effective group or one of its
  // supplementary groups (as the kernel checks a socket's group).
  static bool InServiceGroup();

  // Owners of every UDP socket (IPv4 and IPv6) bound to local port `port`,
  // whatever their address, as /proc/net/udp and udp6 list them for the
  // caller's network namespace.  False when neither list can be read.
  static bool UdpPortOwners(uint16_t port, std::vector<uid_t>& owners);
};

}  // namespace korvain::platform
