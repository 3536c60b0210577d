// The PC's IPv4 addresses with what the discovery service needs to know about
// their network adapters.
//
// Addresses come from getifaddrs; the adapter's kind and description from
// /sys/class/net/<name>: an interface with a "wireless" or "phy80211" entry is
// wireless (type 71), any other one Ethernet (type 6).  The description of
// an interface whose device is the network function of a known USB device
// (its USB vendor and product ids read behind /sys/class/net/<name>/device)
// is the one that function's Windows driver gives it, as the VCI's
// USB-Ethernet function (0bda:8152) is "Realtek USB FE Family Controller";
// any other interface's is its alias ("ip link set dev X alias ..."), else
// the name of its driver.  The DHCP server comes from systemd-networkd's
// lease file, else NetworkManager's D-Bus API (see NetworkManagerBus.h), else
// NetworkManager's run-time state file of the device (a [dhcp4] group's
// "dhcp4.dhcp_server_identifier", with or without the "dhcp4." prefix),
// else dhclient's lease file; it is empty when none of them knows the
// interface.  Loopback interfaces and interfaces that are down are not
// listed, as the system's own adapter list leaves them out.
//
// The setting "NetStateRoot" (default "/") is put in front of every sysfs,
// lease and run-time state path, so a test can describe its interfaces in a folder of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/NetworkManagerBus.h"

namespace korvain::platform {

constexpr uint32_t kAdapterTypeEthernet = 6;
constexpr uint32_t kAdapterTypeWireless = 71;

struct AdapterAddressInfo {
  std::string interfaceName;
  uint32_t interfaceIndex = 0;
  uint32_t type = kAdapterTypeEthernet;
  std::string description;
  std::string address;     // dotted IPv4
  std::string mask;        // dotted IPv4
  std::string dhcpServer;  // dotted IPv4; empty when the address is not from DHCP
};

// Every IPv4 address of every listed adapter.  False when the system's list
// cannot be read (the vector is then empty).  With `bus`, NetworkManager is
// asked through that kept connection and its answers (see
// NetworkManagerBus); without, through a connection of its own per interface.
bool ListAdapterAddresses(std::vector<AdapterAddressInfo>& out, NetworkManagerBus* bus = nullptr);

// One network adapter as the system's adapter list gives it, for checks
// that look at adapters rather than at addresses: every interface that is up
// except loopback, in the kernel's order, with its description (as above),
// its hardware address and its first IPv4 address.
struct NetworkAdapter {
  std::string interfaceName;
  std::string description;
  std::string hardwareAddress;  // 12 lower-case hex digits; empty when unknown
  std::string firstAddress;     // dotted IPv4; empty when it has none
};

// False when the system's list cannot be read (the vector is then empty).
// Reads no lease and asks no daemon: cheap enough for a loop.
bool ListNetworkAdapters(std::vector<NetworkAdapter>& out);

// Parts of the lookup, for tests.
uint32_t AdapterType(const std::string& interfaceName);
std::string AdapterDescription(const std::string& interfaceName);
// The "address" file of the interface's sysfs folder ("00:e0:4c:36:00:01")
// as 12 lower-case hex digits; empty unless it holds six bytes.
std::string AdapterHardwareAddress(const std::string& interfaceName);
// `addresses` are the interface's IPv4 addresses, for `bus`.
std::string AdapterDhcpServer(const std::string& interfaceName, uint32_t interfaceIndex,
                              NetworkManagerBus* bus = nullptr,
                              const std::vector<std::string>& addresses = {});

}  // namespace korvain::platform
