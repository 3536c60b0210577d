/*
 * Builds a fake network state tree, selected through the NetStateRoot setting, and checks that
 * adapter type, description and DHCP server are read from it; it also checks properties of the
 * live adapter scan.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "TempRoot.h"
#include "platform/Adapters.h"
#include "platform/RootPath.h"
#include "platform/Settings.h"
#include "service/VciDiscovery.h"

using namespace korvain;

TEST(Adapters, TypeDescriptionAndDhcpServerFromTheStateFolder) {
  test::TempRoot root;
  const std::string state = root.path() + "/net";
  ::setenv(platform::Settings::EnvName("NetStateRoot").c_str(), state.c_str(), 1);
  const std::string net = state + "/sys/class/net";
  ASSERT_TRUE(platform::MakeDirs(net + "/wl0/wireless"));
  ASSERT_TRUE(platform::MakeDirs(net + "/eth0/device"));
  ASSERT_TRUE(platform::MakeDirs(net + "/usb0"));
  ASSERT_TRUE(platform::MakeDirs(state + "/run/systemd/netif/leases"));
  ASSERT_TRUE(platform::MakeDirs(state + "/var/lib/dhcp"));
  std::ofstream(net + "/usb0/ifalias") << "Realtek USB FE Family Controller\n";
  // With no ifalias, eth0's description comes from the last part of this driver link's target.
  ASSERT_EQ(::symlink("../../../../bus/pci/drivers/e1000e", (net + "/eth0/device/driver").c_str()),
            0);
  std::ofstream(state + "/run/systemd/netif/leases/7")
      << "ADDRESS=192.168.100.20\nSERVER_ADDRESS=192.168.100.1\n";
  // The later of the two lease blocks wins: 10.0.0.254.
  std::ofstream(state + "/var/lib/dhcp/dhclient.eth0.leases")
      << "lease {\n  option dhcp-server-identifier 10.0.0.1;\n}\nlease {\n"
         "  option dhcp-server-identifier 10.0.0.254;\n}\n";

  EXPECT_EQ(platform::AdapterType("wl0"), platform::kAdapterTypeWireless);
  EXPECT_EQ(platform::AdapterType("eth0"), platform::kAdapterTypeEthernet);
  // An adapter with no folder still counts as ethernet.
  EXPECT_EQ(platform::AdapterType("missing"), platform::kAdapterTypeEthernet);
  EXPECT_EQ(platform::AdapterDescription("usb0"), "Realtek USB FE Family Controller");
  EXPECT_EQ(platform::AdapterDescription("eth0"), "e1000e");
  EXPECT_EQ(platform::AdapterDescription("wl0"), "");
  // The number picks the networkd lease file "7"; usb0 (4) has no lease in either place, so it
  // gets an empty server.
  EXPECT_EQ(platform::AdapterDhcpServer("wl0", 7), "192.168.100.1");
  EXPECT_EQ(platform::AdapterDhcpServer("eth0", 3), "10.0.0.254");
  EXPECT_EQ(platform::AdapterDhcpServer("usb0", 4), "");
  ::unsetenv(platform::Settings::EnvName("NetStateRoot").c_str());
}

TEST(Adapters, ScanGivesBroadcastPerAddressAndSkipsLoopback) {
  // Scans the host's real adapters, so only per-entry properties are checked; an empty map passes.
  const auto map = service::VciDiscovery::ScanAdapters();
  for (const auto& e : map) {
    SCOPED_TRACE(e.first);
    EXPECT_EQ(e.first, e.second.address);
    EXPECT_NE(e.first.rfind("127.", 0), 0u);
    EXPECT_FALSE(e.second.broadcast.empty());
  }
}
