// The DHCP server of an interface as NetworkManager tells it over D-Bus.
//
// NetworkManager keeps the options of a device's current DHCPv4 lease on its
// D-Bus API, readable by any user: the device of an IP interface
// (org.freedesktop.NetworkManager.GetDeviceByIpIface), its Dhcp4Config
// object ("/" when it has no lease) and that object's Options, whose
// "dhcp_server_identifier" is the server's IPv4 address as text.
//
// The bus is the one named by the setting "NetworkManagerBus" (a D-Bus
// address such as "unix:path=/run/x/bus"), else the system bus.  Every call
// waits at most 500 ms and the whole lookup at most 1.5 s.  Nothing is
// returned when the bus cannot be reached, NetworkManager is not on it, it
// does not know the interface, the device has no DHCPv4 lease, or the value
// is not a dotted IPv4 address.  Safe to call from any thread (each lookup
// has a connection of its own).
#pragma once

#include <optional>
#include <string>

namespace korvain::platform {

std::optional<std::string> DhcpServerFromNetworkManager(const std::string& interfaceName);

}  // namespace korvain::platform
