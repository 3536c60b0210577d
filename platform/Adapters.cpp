#include "platform/Adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/Settings.h"

namespace korvain::platform {

namespace {

std::string StateRoot() {
  std::string root = Settings::Get("NetStateRoot", "/");
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

std::string SysNet(const std::string& name) { return StateRoot() + "/sys/class/net/" + name; }

// The interface an alias label ("eth0:1") belongs to.
std::string BaseName(const std::string& name) { return name.substr(0, name.find(':')); }

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// First line of a small text file, without the line end; empty when unreadable.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  if (line.size() > 256) line.resize(256);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

bool IsDottedIpv4(const std::string& s) {
  in_addr a;
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

std::string Dotted(const sockaddr* sa) {
  if (!sa || sa->sa_family != AF_INET) return std::string();
  char buf[INET_ADDRSTRLEN] = {0};
  const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  if (!::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return std::string();
  return buf;
}

// systemd-networkd: /run/systemd/netif/leases/<ifindex>, "SERVER_ADDRESS=a.b.c.d".
std::string NetworkdServer(uint32_t index) {
  std::ifstream in(StateRoot() + "/run/systemd/netif/leases/" + std::to_string(index));
  std::string line;
  int lines = 0;
  while (in && std::getline(in, line) && ++lines < 1000) {
    const std::string key = "SERVER_ADDRESS=";
    if (line.compare(0, key.size(), key) == 0) {
      std::string v = line.substr(key.size());
      if (IsDottedIpv4(v)) return v;
    }
  }
  return std::string();
}

// NetworkManager, when its D-Bus API did not answer: the device's run-time
// state file /run/NetworkManager/devices/<ifindex>, read as a key file whose
// [dhcp4] group lists the options of the current lease, the server among
// them.  NetworkManager writes each option's name with the prefix "dhcp4."
// ("dhcp4.dhcp_server_identifier=a.b.c.d"); the name without it is taken
// too.  /run is emptied by a reboot, so the file never tells a stale lease.
std::string NetworkManagerServer(uint32_t index) {
  std::ifstream in(StateRoot() + "/run/NetworkManager/devices/" + std::to_string(index));
  std::string line, group;
  int lines = 0;
  while (in && std::getline(in, line) && ++lines < 10000) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line.front() == '[') {
      group = line;
      continue;
    }
    const size_t eq = line.find('=');
    if (group != "[dhcp4]" || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (key != "dhcp_server_identifier" && key != "dhcp4.dhcp_server_identifier") continue;
    const size_t pos = line.find_first_not_of(' ', eq + 1);
    const std::string v = pos == std::string::npos ? std::string() : line.substr(pos);
    if (IsDottedIpv4(v)) return v;
  }
  return std::string();
}

// dhclient: the last "option dhcp-server-identifier a.b.c.d;" of the
// interface's lease file.
std::string DhclientServer(const std::string& name) {
  std::ifstream in(StateRoot() + "/var/lib/dhcp/dhclient." + name + ".leases");
  std::string line, found;
  int lines = 0;
  while (in && std::getline(in, line) && ++lines < 100000) {
    const std::string key = "option dhcp-server-identifier ";
    const size_t pos = line.find(key);
    if (pos == std::string::npos) continue;
    std::string v = line.substr(pos + key.size());
    const size_t end = v.find(';');
    if (end != std::string::npos) v.resize(end);
    if (IsDottedIpv4(v)) found = v;
  }
  return found;
}

// Network functions of USB devices and the description their Windows driver
// gives the adapter; the discovery service tells a VCI on USB by it.
struct UsbNetFunction {
  uint16_t vendor;
  uint16_t product;
  const char* description;
};
constexpr UsbNetFunction kUsbNetFunctions[] = {
    {0x0bda, 0x8152, "Realtek USB FE Family Controller"},  // the VCI's USB-Ethernet function
};

bool ReadHexId(const std::string& path, uint16_t& out) {
  const std::string text = FirstLine(path);
  if (text.empty() || text.size() > 4) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (*end != 0) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

// The description of a known USB network function behind the interface:
// its device is a USB interface whose USB device (the folder holding
// idVendor and idProduct, itself or one of its next two parents) has known
// ids.  Empty otherwise.
std::string UsbFunctionDescription(const std::string& name) {
  char resolved[PATH_MAX];
  if (!::realpath((SysNet(name) + "/device").c_str(), resolved)) return std::string();
  std::string dir = resolved;
  for (int level = 0; level < 3 && dir.size() > 1; ++level) {
    uint16_t vendor = 0, product = 0;
    if (ReadHexId(dir + "/idVendor", vendor) && ReadHexId(dir + "/idProduct", product)) {
      for (const UsbNetFunction& f : kUsbNetFunctions)
        if (f.vendor == vendor && f.product == product) return f.description;
      return std::string();
    }
    dir = dir.substr(0, dir.rfind('/'));
  }
  return std::string();
}

}  // namespace

uint32_t AdapterType(const std::string& name) {
  const std::string dir = SysNet(name);
  if (Exists(dir + "/wireless") || Exists(dir + "/phy80211")) return kAdapterTypeWireless;
  return kAdapterTypeEthernet;
}

std::string AdapterDescription(const std::string& name) {
  std::string usb = UsbFunctionDescription(name);
  if (!usb.empty()) return usb;
  std::string alias = FirstLine(SysNet(name) + "/ifalias");
  if (!alias.empty()) return alias;
  char target[PATH_MAX] = {0};
  const std::string link = SysNet(name) + "/device/driver";
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return std::string();
  std::string t(target, static_cast<size_t>(n));
  const size_t slash = t.rfind('/');
  return slash == std::string::npos ? t : t.substr(slash + 1);
}

std::string AdapterHardwareAddress(const std::string& name) {
  const std::string text = FirstLine(SysNet(name) + "/address");
  // "aa:bb:cc:dd:ee:ff": six pairs of hex digits joined by colons.
  if (text.size() != 17) return std::string();
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i % 3 == 2) {
      if (c != ':') return std::string();
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

bool ListNetworkAdapters(std::vector<NetworkAdapter>& out) {
  out.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  // The link entries come first, one per interface in index order; the
  // addresses follow, the first of each interface being its first address.
  std::map<std::string, size_t> position;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_name || (it->ifa_flags & IFF_LOOPBACK) || !(it->ifa_flags & IFF_UP)) continue;
    const std::string name = BaseName(it->ifa_name);
    auto at = position.find(name);
    if (at == position.end()) {
      at = position.emplace(name, out.size()).first;
      NetworkAdapter adapter;
      adapter.interfaceName = name;
      out.push_back(std::move(adapter));
    }
    NetworkAdapter& adapter = out[at->second];
    if (adapter.firstAddress.empty() && it->ifa_addr && it->ifa_addr->sa_family == AF_INET)
      adapter.firstAddress = Dotted(it->ifa_addr);
  }
  ::freeifaddrs(list);
  for (NetworkAdapter& adapter : out) {
    adapter.description = AdapterDescription(adapter.interfaceName);
    adapter.hardwareAddress = AdapterHardwareAddress(adapter.interfaceName);
  }
  return true;
}

std::string AdapterDhcpServer(const std::string& name, uint32_t index, NetworkManagerBus* bus,
                              const std::vector<std::string>& addresses) {
  std::string s = NetworkdServer(index);
  if (s.empty())
    s = (bus ? bus->DhcpServer(name, addresses) : DhcpServerFromNetworkManager(name))
            .value_or(std::string());
  if (s.empty()) s = NetworkManagerServer(index);
  if (s.empty()) s = DhclientServer(name);
  return s;
}

bool ListAdapterAddresses(std::vector<AdapterAddressInfo>& out, NetworkManagerBus* bus) {
  out.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  // Interface (without alias label) -> its addresses.
  std::map<std::string, std::vector<std::string>> interfaces;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name) continue;
    if ((it->ifa_flags & IFF_LOOPBACK) || !(it->ifa_flags & IFF_UP)) continue;
    AdapterAddressInfo info;
    info.interfaceName = it->ifa_name;
    info.address = Dotted(it->ifa_addr);
    info.mask = Dotted(it->ifa_netmask);
    // An alias label ("eth0:1") belongs to its base interface.
    interfaces[BaseName(info.interfaceName)].push_back(info.address);
    out.push_back(std::move(info));
  }
  ::freeifaddrs(list);

  struct Adapter {
    uint32_t index, type;
    std::string description, dhcpServer;
  };
  std::map<std::string, Adapter> adapters;
  std::set<std::string> names;
  for (const auto& entry : interfaces) {
    const std::string& name = entry.first;
    Adapter& a = adapters[name];
    a.index = ::if_nametoindex(name.c_str());
    a.type = AdapterType(name);
    a.description = AdapterDescription(name);
    a.dhcpServer = AdapterDhcpServer(name, a.index, bus, entry.second);
    names.insert(name);
  }
  if (bus) bus->Retain(names);
  for (AdapterAddressInfo& info : out) {
    const Adapter& a = adapters[BaseName(info.interfaceName)];
    info.interfaceIndex = a.index;
    info.type = a.type;
    info.description = a.description;
    info.dhcpServer = a.dhcpServer;
  }
  return true;
}

}  // namespace korvain::platform
