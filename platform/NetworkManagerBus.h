// The DHCP server of an interface as NetworkManager tells it over D-Bus.
//
// NetworkManager keeps the options of a device's current DHCPv4 lease on its
// D-Bus API, readable by any user: the device of an IP interface
// (org.freedesktop.NetworkManager.GetDeviceByIpIface), its Dhcp4Config
// object ("/" when it has no lease) and that object's Options, whose
// "dhcp_server_identifier" is the server's IPv4 address as text.  A lookup
// is these three calls.
//
// The bus is the one named by the setting "NetworkManagerBus" (a D-Bus
// address such as "unix:path=/run/x/bus"), else the system bus.  Every call
// waits at most 500 ms and the whole lookup at most 1.5 s.  Nothing is
// returned when the bus cannot be reached, NetworkManager is not on it, it
// does not know the interface, the device has no DHCPv4 lease, or the value
// is not a dotted IPv4 address.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct sd_bus;

namespace korvain::platform {

// One lookup on a connection of its own, opened and closed for it.  Safe to
// call from any thread.
std::optional<std::string> DhcpServerFromNetworkManager(const std::string& interfaceName);

// A lookup that a program repeats every few hundred milliseconds: one bus
// connection kept open (opened again at the next lookup after it fails), and
// the answer for an interface kept until
//   - the interface's addresses differ from the ones it was looked up with,
//   - NetworkManager signals a change of a device's Dhcp4Config, of a DHCPv4
//     lease's options, or of its own presence on the bus (signals are read
//     at each lookup, without waiting), or
//   - `refresh` has passed since the lookup,
// so a steady network costs no bus traffic between refreshes.  A failed
// lookup is kept the same way.  Problems with the bus (a setting that is no
// D-Bus address, a bus that cannot be reached) go to `log` once each, until
// a connection succeeds again.  A bus that goes away or comes back at any
// moment, however long the connection sat idle, costs a failed lookup and
// a new connection, never the program.  Used from one thread at a time.
class NetworkManagerBus {
 public:
  using Log = std::function<void(const std::string& line)>;
  static constexpr std::chrono::seconds kDefaultRefresh{30};

  explicit NetworkManagerBus(Log log = Log(), std::chrono::seconds refresh = kDefaultRefresh);
  ~NetworkManagerBus();
  NetworkManagerBus(const NetworkManagerBus&) = delete;
  NetworkManagerBus& operator=(const NetworkManagerBus&) = delete;

  // The DHCP server of `interfaceName`, whose IPv4 addresses are `addresses`
  // (in any order).
  std::optional<std::string> DhcpServer(const std::string& interfaceName,
                                        std::vector<std::string> addresses);

  // Forgets every interface but `interfaceNames` (the ones a scan still lists).
  void Retain(const std::set<std::string>& interfaceNames);

 private:
  struct Entry {
    std::vector<std::string> addresses;
    std::optional<std::string> server;
    std::chrono::steady_clock::time_point when;
  };
  struct Connection;

  void ReadSignals();
  bool Connect();
  void Report(const std::string& problem);

  Log log_;
  std::chrono::seconds refresh_;
  std::unique_ptr<Connection> connection_;
  std::map<std::string, Entry> entries_;
  std::string reported_;  // the last problem logged; empty once connected
};

}  // namespace korvain::platform
