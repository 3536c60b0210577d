#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "NmDouble.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/Adapters.h"
#include "platform/NetworkManagerBus.h"
#include "platform/RootPath.h"
#include "platform/Settings.h"

using namespace korvain;

namespace {

// A private bus (dbus-daemon) with nm-double on it; the setting
// NetworkManagerBus points at it for the fixture's lifetime.
class NetworkManagerBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::NmDouble::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(nm_.StartBus());
    address_ = nm_.address();
    SetBus(address_);
  }
  void TearDown() override {
    nm_.Stop();
    nm_.StopBus();
    ::unsetenv(platform::Settings::EnvName("NetworkManagerBus").c_str());
  }

  void SetBus(const std::string& address) {
    ::setenv(platform::Settings::EnvName("NetworkManagerBus").c_str(), address.c_str(), 1);
  }

  // Starts nm-double with `devices` ("NAME[=SERVER]") and waits until it owns its name.
  void StartDouble(const std::vector<std::string>& devices) {
    ASSERT_TRUE(nm_.Start(devices)) << nm_.Output();
  }

  test::TempRoot root_;
  test::NmDouble nm_{root_.path()};
  std::string address_;
};

}  // namespace

// The server comes only from the named interface's lease, and only as an
// IPv4 address; a device without a lease or an unknown interface has none.
TEST_F(NetworkManagerBus, ServerOfTheInterfacesLease) {
  StartDouble({"wl0=192.168.100.1", "eth1=not-an-address", "eth2", "eth3=10.0.0.1 "});
  const struct {
    const char* name;
    std::optional<std::string> server;
  } cases[] = {
      {"wl0", "192.168.100.1"}, {"eth1", std::nullopt}, {"eth2", std::nullopt},
      {"eth3", std::nullopt},   {"eth9", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::DhcpServerFromNetworkManager(c.name), c.server);
  }
}

// The adapter list asks NetworkManager over D-Bus before its state file and
// after systemd-networkd's lease.
TEST_F(NetworkManagerBus, AdapterServerOrder) {
  StartDouble({"wl0=192.168.100.1", "wl1=192.168.100.2"});
  const std::string state = root_.path() + "/net";
  ::setenv(platform::Settings::EnvName("NetStateRoot").c_str(), state.c_str(), 1);
  ASSERT_TRUE(platform::MakeDirs(state + "/run/NetworkManager/devices"));
  ASSERT_TRUE(platform::MakeDirs(state + "/run/systemd/netif/leases"));
  std::ofstream(state + "/run/NetworkManager/devices/7")
      << "[dhcp4]\ndhcp_server_identifier=10.0.0.5\n";
  std::ofstream(state + "/run/NetworkManager/devices/9")
      << "[dhcp4]\ndhcp_server_identifier=10.0.0.9\n";
  std::ofstream(state + "/run/systemd/netif/leases/8") << "SERVER_ADDRESS=192.168.7.1\n";
  EXPECT_EQ(platform::AdapterDhcpServer("wl0", 7), "192.168.100.1");
  EXPECT_EQ(platform::AdapterDhcpServer("wl1", 8), "192.168.7.1");
  EXPECT_EQ(platform::AdapterDhcpServer("eth0", 9), "10.0.0.9");  // not on the bus: state file
  ::unsetenv(platform::Settings::EnvName("NetStateRoot").c_str());
}

// Without NetworkManager on the bus, without a bus, or with a peer that
// never answers, there is nothing, and the lookup does not hang.
TEST_F(NetworkManagerBus, NothingWithoutNetworkManager) {
  EXPECT_EQ(platform::DhcpServerFromNetworkManager("wl0"), std::nullopt);  // bus, no double

  const std::string silent = root_.path() + "/silent";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, silent.c_str(), sizeof sa.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(fd, 4), 0);  // accepts connections, never speaks

  for (const std::string& address :
       {"unix:path=" + root_.path() + "/missing", "unix:path=" + silent, std::string("garbage")}) {
    SCOPED_TRACE(address);
    SetBus(address);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::DhcpServerFromNetworkManager("wl0"), std::nullopt);
    // Bounded by the call timeout, far below sd-bus's own waits of many seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  ::close(fd);
}

// The kept connection asks again only when the interface's addresses change
// or NetworkManager signals a change of its lease; meanwhile the answer
// stays, and nm-double serves nothing more.
TEST_F(NetworkManagerBus, KeptConnectionAsksAgainOnlyOnAChange) {
  StartDouble({"wl0=192.168.100.1", "eth0"});
  std::vector<std::string> logged;
  platform::NetworkManagerBus bus([&](const std::string& line) { logged.push_back(line); },
                                  std::chrono::hours(1));
  const std::vector<std::string> addresses = {"192.168.100.20"};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(bus.DhcpServer("wl0", addresses), "192.168.100.1");
    EXPECT_EQ(bus.DhcpServer("eth0", {"10.0.0.7"}), std::nullopt);
  }
  EXPECT_EQ(nm_.CallCount("wl0"), 3);   // one lookup: device, its Dhcp4Config, the options
  EXPECT_EQ(nm_.CallCount("eth0"), 2);  // no lease: no options

  // A second address: asked again once.
  EXPECT_EQ(bus.DhcpServer("wl0", {"192.168.100.21", "192.168.100.20"}), "192.168.100.1");
  EXPECT_EQ(bus.DhcpServer("wl0", {"192.168.100.20", "192.168.100.21"}), "192.168.100.1");
  EXPECT_EQ(nm_.CallCount("wl0"), 6);

  // A new lease on the same addresses, then none, each noticed through the signal.
  const std::vector<std::string> both = {"192.168.100.20", "192.168.100.21"};
  ASSERT_TRUE(nm_.SetLease("wl0", "10.1.1.1"));
  EXPECT_TRUE(test::PollUntil([&] { return bus.DhcpServer("wl0", both) == "10.1.1.1"; }));
  ASSERT_TRUE(nm_.SetLease("wl0", ""));
  EXPECT_TRUE(test::PollUntil([&] { return bus.DhcpServer("wl0", both) == std::nullopt; }));
  ASSERT_TRUE(nm_.SetLease("eth0", "10.0.0.1"));
  EXPECT_TRUE(test::PollUntil([&] { return bus.DhcpServer("eth0", {"10.0.0.7"}) == "10.0.0.1"; }));
  EXPECT_LE(nm_.CallCount("wl0"), 6 + 3 + 2 + 3);  // each signal may meet a lookup in flight
  EXPECT_TRUE(logged.empty());
}

// Without signals the answer is asked again once the refresh period has passed.
TEST_F(NetworkManagerBus, AskedAgainAfterTheRefreshPeriod) {
  StartDouble({"wl0=192.168.100.1"});
  platform::NetworkManagerBus bus(nullptr, std::chrono::seconds(1));
  EXPECT_EQ(bus.DhcpServer("wl0", {"192.168.100.20"}), "192.168.100.1");
  EXPECT_EQ(bus.DhcpServer("wl0", {"192.168.100.20"}), "192.168.100.1");
  EXPECT_EQ(nm_.CallCount("wl0"), 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(bus.DhcpServer("wl0", {"192.168.100.20"}), "192.168.100.1");
  EXPECT_EQ(nm_.CallCount("wl0"), 6);
}

// A bus that went away (the daemon restarted) is connected to again, and
// NetworkManager's return on it is seen; a connection that cannot be made is
// logged once until one can.  The bus may go right after a lookup, or after
// the connection sat idle past a call's bound with the answers to its signal
// subscriptions still unread.
TEST_F(NetworkManagerBus, ConnectionOpenedAgainAfterTheBusRestarts) {
  for (const auto idle : {std::chrono::milliseconds(0), std::chrono::milliseconds(800)}) {
    SCOPED_TRACE("idle " + std::to_string(idle.count()) + " ms");
    StartDouble({"wl0=192.168.100.1"});
    std::vector<std::string> logged;
    platform::NetworkManagerBus bus([&](const std::string& line) { logged.push_back(line); },
                                    std::chrono::hours(1));
    EXPECT_EQ(bus.DhcpServer("wl0", {"192.168.100.20"}), "192.168.100.1");
    std::this_thread::sleep_for(idle);

    nm_.Stop();
    nm_.StopBus();
    // Gone: each new address set is asked for, and logged once.
    EXPECT_EQ(bus.DhcpServer("wl0", {"192.168.100.21"}), std::nullopt);
    EXPECT_EQ(bus.DhcpServer("wl0", {"192.168.100.22"}), std::nullopt);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("NetworkManager bus " + address_), std::string::npos) << logged[0];

    ASSERT_TRUE(nm_.StartBus());
    EXPECT_EQ(bus.DhcpServer("wl0", {"192.168.100.23"}), std::nullopt);  // no NetworkManager yet
    StartDouble({"wl0=192.168.100.2"});
    EXPECT_TRUE(test::PollUntil(
        [&] { return bus.DhcpServer("wl0", {"192.168.100.23"}) == "192.168.100.2"; }));
    EXPECT_EQ(logged.size(), 1u);
    nm_.Stop();
  }
}

// A setting that is no D-Bus address (a bare socket path among them) or a bus
// that cannot be reached gives nothing and is logged once, however often it
// is asked.
TEST_F(NetworkManagerBus, BadBusSettingIsLoggedOnce) {
  StartDouble({"wl0=192.168.100.1"});
  const std::string path = root_.path() + "/bus";
  const struct {
    std::string setting;
    std::string logged;
  } cases[] = {
      {path, "NetworkManagerBus \"" + path + "\" is not a D-Bus address (such as unix:path="},
      {"garbage", "NetworkManagerBus \"garbage\" is not a D-Bus address"},
      {"unix:path", "NetworkManagerBus \"unix:path\" is not a D-Bus address"},
      {"unix:bogus=1", "NetworkManagerBus \"unix:bogus=1\" is not a D-Bus address"},
      {"unix:path=" + root_.path() + "/missing",
       "NetworkManager bus unix:path=" + root_.path() + "/missing: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    SetBus(c.setting);
    std::vector<std::string> logged;
    platform::NetworkManagerBus bus([&](const std::string& line) { logged.push_back(line); });
    for (int i = 0; i < 5; ++i)  // a new address each time: each one is asked for
      EXPECT_EQ(bus.DhcpServer("wl0", {"192.168.100." + std::to_string(20 + i)}), std::nullopt);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind(c.logged, 0), 0u) << logged[0];
  }
  SetBus(address_);
  EXPECT_EQ(nm_.CallCount("wl0"), 0);
}
