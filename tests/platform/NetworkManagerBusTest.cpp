#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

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
    if (test::CommandOutput("command -v dbus-daemon").empty())
      GTEST_SKIP() << "dbus-daemon is not installed";
    address_ = "unix:path=" + root_.path() + "/bus";
    daemon_ = test::Spawn(
        {"dbus-daemon", "--session", "--nofork", "--print-address", "--address=" + address_},
        root_.path() + "/daemon.out");
    ASSERT_GT(daemon_, 0);
    ASSERT_TRUE(test::PollUntil([&] {
      return test::ReadFile(root_.path() + "/daemon.out").find('\n') != std::string::npos;
    })) << test::ReadFile(root_.path() + "/daemon.out");
    SetBus(address_);
  }
  void TearDown() override {
    test::StopChild(double_, 5000);
    test::StopChild(daemon_, 5000);
    ::unsetenv(platform::Settings::EnvName("NetworkManagerBus").c_str());
  }

  void SetBus(const std::string& address) {
    ::setenv(platform::Settings::EnvName("NetworkManagerBus").c_str(), address.c_str(), 1);
  }

  // Starts nm-double with `devices` ("NAME[=SERVER]") and waits until it owns its name.
  void StartDouble(const std::vector<std::string>& devices) {
    std::vector<std::string> argv = {test::BinPath("nm-double"), "--bus", address_};
    for (const std::string& d : devices) argv.insert(argv.end(), {"--device", d});
    const std::string out = root_.path() + "/double.out";
    double_ = test::Spawn(argv, out);
    ASSERT_GT(double_, 0);
    ASSERT_TRUE(test::PollUntil([&] {
      return test::ReadFile(out).find("ready") != std::string::npos;
    })) << test::ReadFile(out);
  }

  test::TempRoot root_;
  std::string address_;
  pid_t daemon_ = -1;
  pid_t double_ = -1;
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
