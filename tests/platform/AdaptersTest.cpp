/*
 * Checks how adapter type, description, DHCP server and hardware address are read from a state
 * folder that the NetStateRoot setting points at, instead of the live system. That folder mimics
 * sysfs network class entries, systemd-networkd leases named by interface index, dhclient lease
 * files named by interface, and NetworkManager device state files named by index. Each test sets
 * the variable, builds files under a fresh temporary root, queries, and unsets the variable so
 * later tests see no leftover root.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "TempRoot.h"
#include "platform/Adapters.h"
#include "platform/RootPath.h"
#include "platform/Settings.h"

using namespace korvain;

TEST(Adapters, TypeDescriptionAndDhcpServerFromTheStateFolder) {
  test::TempRoot root;
  const std::string state = root.path() + "/net";
  ::setenv(platform::Settings::EnvName("NetStateRoot").c_str(), state.c_str(), 1);
  const std::string net = state + "/sys/class/net";
  // A "wireless" subfolder makes wl0 wireless; eth0 lacks one and is Ethernet, as is an adapter
  // with no folder at all.
  ASSERT_TRUE(platform::MakeDirs(net + "/wl0/wireless"));
  ASSERT_TRUE(platform::MakeDirs(net + "/eth0/device"));
  ASSERT_TRUE(platform::MakeDirs(net + "/usb0"));
  ASSERT_TRUE(platform::MakeDirs(state + "/run/systemd/netif/leases"));
  ASSERT_TRUE(platform::MakeDirs(state + "/var/lib/dhcp"));
  // The alias text becomes the description with its trailing newline dropped.
  std::ofstream(net + "/usb0/ifalias") << "Realtek USB FE Family Controller\n";
  // With no alias, the description is the last component of the driver link, here "e1000e", even
  // though the link is relative.
  ASSERT_EQ(::symlink("../../../../bus/pci/drivers/e1000e", (net + "/eth0/device/driver").c_str()),
            0);
  // systemd-networkd leases are looked up by interface index, so only a query with index 7 finds
  // this SERVER_ADDRESS.
  std::ofstream(state + "/run/systemd/netif/leases/7")
      << "ADDRESS=192.168.100.20\nSERVER_ADDRESS=192.168.100.1\n";
  std::ofstream(state + "/var/lib/dhcp/dhclient.eth0.leases")
      << "lease {\n  option dhcp-server-identifier 10.0.0.1;\n}\nlease {\n"
         "  option dhcp-server-identifier 10.0.0.254;\n}\n";

  EXPECT_EQ(platform::AdapterType("wl0"), platform::kAdapterTypeWireless);
  EXPECT_EQ(platform::AdapterType("eth0"), platform::kAdapterTypeEthernet);
  EXPECT_EQ(platform::AdapterType("missing"), platform::kAdapterTypeEthernet);
  EXPECT_EQ(platform::AdapterDescription("usb0"), "Realtek USB FE Family Controller");
  EXPECT_EQ(platform::AdapterDescription("eth0"), "e1000e");
  EXPECT_EQ(platform::AdapterDescription("wl0"), "");
  EXPECT_EQ(platform::AdapterDhcpServer("wl0", 7), "192.168.100.1");
  EXPECT_EQ(platform::AdapterDhcpServer("eth0", 3), "10.0.0.254");
  // usb0 has neither a lease for index 4 nor a dhclient file, so it gets no server.
  EXPECT_EQ(platform::AdapterDhcpServer("usb0", 4), "");
  ::unsetenv(platform::Settings::EnvName("NetStateRoot").c_str());
}

// Under NetworkManager the lease is only in the device's run-time state:
// the server identifier counts only in the [dhcp4] group and only as an
// IPv4 address; systemd-networkd's lease, when there is one, comes first.
TEST(Adapters, DhcpServerFromNetworkManagerDeviceState) {
  test::TempRoot root;
  const std::string state = root.path() + "/net";
  ::setenv(platform::Settings::EnvName("NetStateRoot").c_str(), state.c_str(), 1);
  const std::string devices = state + "/run/NetworkManager/devices";
  ASSERT_TRUE(platform::MakeDirs(devices));
  ASSERT_TRUE(platform::MakeDirs(state + "/run/systemd/netif/leases"));
  // Accepted: CRLF endings, spaces around "=", and the "dhcp4." prefix, all inside [dhcp4].
  // Rejected: the key in [device] or [dhcp6], a value that is not IPv4, a longer key name, a
  // "dhcp6." prefix, another option name, and a prefixed key outside [dhcp4].
  const struct {
    uint32_t index;
    const char* file;
    const char* server;
  } cases[] = {
      {2,
       "[device]\nmanaged=true\nconnection-uuid=5e1d\n\n[dhcp4]\n"
       "broadcast_address=192.168.100.255\ndhcp_lease_time=86400\n"
       "dhcp_server_identifier=192.168.100.1\nip_address=192.168.100.20\n",
       "192.168.100.1"},
      {3, "[dhcp4]\r\ndhcp_server_identifier = 10.1.2.3\r\n", "10.1.2.3"},
      {4, "[device]\ndhcp_server_identifier=10.9.9.9\n[dhcp6]\ndhcp_server_identifier=10.9.9.8\n",
       ""},
      {5, "[dhcp4]\ndhcp_server_identifier=not-an-address\n", ""},
      {6, "[dhcp4]\ndhcp_server_identifier_x=10.9.9.7\n", ""},
      {7, "[dhcp4]\ndhcp_server_identifier=10.0.0.5\n", "192.168.7.1"},
      {9, "[dhcp4]\ndhcp4.dhcp_server_identifier = 10.1.2.4\n", "10.1.2.4"},
      {10, "[dhcp4]\ndhcp6.dhcp_server_identifier=10.9.9.6\ndhcp4.server=10.9.9.5\n", ""},
      {11, "[device]\ndhcp4.dhcp_server_identifier=10.9.9.4\n", ""},
  };
  std::ofstream(state + "/run/systemd/netif/leases/7") << "SERVER_ADDRESS=192.168.7.1\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // Each case writes a file named by its own index, so earlier files never answer for a later
    // case.
    std::ofstream(devices + "/" + std::to_string(c.index)) << c.file;
    EXPECT_EQ(platform::AdapterDhcpServer("wl0", c.index), c.server);
  }
  EXPECT_EQ(platform::AdapterDhcpServer("wl0", 8), "");  // no state for the device
  ::unsetenv(platform::Settings::EnvName("NetStateRoot").c_str());
}

// The whole state file of a device as NetworkManager 1.42 writes it for a
// lease from its internal DHCP client (addresses changed): every option of
// the [dhcp4] group carries the prefix "dhcp4.".  With no bus to ask, the
// file alone gives the server.
TEST(Adapters, NetworkManagerStateFileAsWrittenGivesTheServerWithoutABus) {
  test::TempRoot root;
  const std::string state = root.path() + "/net";
  ::setenv(platform::Settings::EnvName("NetStateRoot").c_str(), state.c_str(), 1);
  ::setenv(platform::Settings::EnvName("NetworkManagerBus").c_str(),
           ("unix:path=" + root.path() + "/no-bus").c_str(), 1);
  ASSERT_TRUE(platform::MakeDirs(state + "/run/NetworkManager/devices"));
  // The [device] group's next-server must not be taken; only dhcp4.dhcp_server_identifier counts.
  std::ofstream(state + "/run/NetworkManager/devices/202") << R"([device]
managed=true
perm-hw-addr-fake=52:54:00:3A:7C:11
connection-uuid=8d2f6c1e-4b7a-4e0d-9c55-2a61f0b3d947
nm-owned=false
route-metric-default-effective=100
next-server=192.168.77.254

[dhcp4]
dhcp4.broadcast_address=192.168.77.255
dhcp4.dhcp_client_identifier=01:52:54:00:3a:7c:11
dhcp4.dhcp_lease_time=43200
dhcp4.dhcp_server_identifier=192.168.77.1
dhcp4.expiry=1797324082
dhcp4.host_name=workshop-pc
dhcp4.ip_address=192.168.77.93
dhcp4.next_server=192.168.77.254
dhcp4.routers=192.168.77.254
dhcp4.subnet_mask=255.255.255.0
)";
  // The bus setting names a socket path that does not exist under the root, so the answer can come
  // only from the state file.
  EXPECT_EQ(platform::AdapterDhcpServer("enp3s0", 202), "192.168.77.1");
  ::unsetenv(platform::Settings::EnvName("NetworkManagerBus").c_str());
  ::unsetenv(platform::Settings::EnvName("NetStateRoot").c_str());
}

// A VCI on USB shows its USB-Ethernet function (0bda:8152) to the PC, which
// gets the r8152 or cdc_ether driver and no alias: the ids give it the
// description by which the answer step knows a VCI on USB.
TEST(Adapters, UsbEthernetFunctionIsDescribedByItsUsbIds) {
  test::TempRoot root;
  const std::string state = root.path() + "/net";
  ::setenv(platform::Settings::EnvName("NetStateRoot").c_str(), state.c_str(), 1);
  const std::string net = state + "/sys/class/net";
  const std::string usb = state + "/sys/devices/pci0000:00/0000:00:14.0/usb1";
  // The ids 0bda:8152 give a fixed description that wins over both the driver and an alias. Other
  // ids fall back to the alias, then to the driver name.
  struct Case {
    const char* name;
    const char* ids[2];
    const char* driver;
    const char* alias;
    const char* description;
  } cases[] = {
      {"enx1", {"0bda", "8152"}, "r8152", nullptr, "Realtek USB FE Family Controller"},
      {"enx2", {"0bda", "8152"}, "cdc_ether", "my alias", "Realtek USB FE Family Controller"},
      {"enx3", {"0b95", "1790"}, "ax88179_178a", nullptr, "ax88179_178a"},
      {"enx4", {"0b95", "1790"}, "ax88179_178a", "dock", "dock"},
  };
  // Each case gets its own USB device "1-N" and function "1-N:1.0", so ids and links never collide
  // between cases.
  int port = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string device = usb + "/1-" + std::to_string(port);
    const std::string function = device + "/1-" + std::to_string(port++) + ":1.0";
    ASSERT_TRUE(platform::MakeDirs(function));
    ASSERT_TRUE(platform::MakeDirs(net + "/" + c.name));
    // The ids sit on the USB device, one level above the function that the interface's device link
    // points at.
    std::ofstream(device + "/idVendor") << c.ids[0] << "\n";
    std::ofstream(device + "/idProduct") << c.ids[1] << "\n";
    ASSERT_EQ(::symlink(("/bus/usb/drivers/" + std::string(c.driver)).c_str(),
                        (function + "/driver").c_str()),
              0);
    ASSERT_EQ(::symlink(function.c_str(), (net + "/" + c.name + "/device").c_str()), 0);
    if (c.alias) std::ofstream(net + "/" + c.name + "/ifalias") << c.alias << "\n";
    EXPECT_EQ(platform::AdapterDescription(c.name), c.description);
  }
  ::unsetenv(platform::Settings::EnvName("NetStateRoot").c_str());
}

// The hardware address as sysfs shows it, as 12 lower-case hex digits; any
// other text gives none.
TEST(Adapters, HardwareAddressFromTheStateFolder) {
  test::TempRoot root;
  const std::string state = root.path() + "/net";
  ::setenv(platform::Settings::EnvName("NetStateRoot").c_str(), state.c_str(), 1);
  // Hex digits of either case are lowered and the colons removed. Five octets, dashes or a non-hex
  // digit give nothing, as does a missing file.
  const struct {
    const char* name;
    const char* file;  // null: no "address" file
    const char* address;
  } cases[] = {
      {"enx1", "00:E0:4c:36:00:01\n", "00e04c360001"},
      {"enx2", "00:e0:4c:36:00\n", ""},
      {"enx3", "00-e0-4c-36-00-01\n", ""},
      {"enx4", "00:e0:4c:36:00:0g\n", ""},
      {"enx5", nullptr, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::MakeDirs(state + "/sys/class/net/" + c.name));
    if (c.file) std::ofstream(state + "/sys/class/net/" + c.name + "/address") << c.file;
    EXPECT_EQ(platform::AdapterHardwareAddress(c.name), c.address) << c.name;
  }
  ::unsetenv(platform::Settings::EnvName("NetStateRoot").c_str());
}
