// KorvainService reading the DHCP server of its adapter from NetworkManager
// (nm-double on a private bus), in a network namespace of its own whose one
// adapter is a veth link.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "NmDouble.h"
#include "ServiceRun.h"
#include "TempRoot.h"
#include "support/ScopedEnv.h"

namespace fs = std::filesystem;
using korvain::test::BinPath;
using korvain::test::PollUntil;
using korvain::test::ReadFile;

namespace {

constexpr const char* kAdapter = "knm0";

class ServiceNetworkManager : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    if (!korvain::test::NmDouble::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(run_.MakeNamespace("knm"));
    ASSERT_TRUE(korvain::test::VethPair(kAdapter, run_.ns(), "knm1", "") &&
                korvain::test::LinkUp(run_.ns(), kAdapter, "192.168.77.20/24") &&
                korvain::test::QuietShell("ip -n " + run_.ns() + " link set knm1 up"));
    fs::create_directories(root_.path() + "/C/Program Files (x86)/Korvain Serial");
    ASSERT_TRUE(nm_.StartBus());
  }

  // Starts the service with `bus` as its NetworkManagerBus setting.
  void StartService(const std::string& bus) {
    env_.Setting("NetworkManagerBus", bus);
    out_ = root_.path() + "/service" + std::to_string(++runs_) + ".out";
    service_ = run_.Start({BinPath("KorvainService")}, out_);
    ASSERT_GT(service_, 0);
    // Up to here a SIGHUP would end it.
    ASSERT_TRUE(PollUntil([&] {
      return ReadFile(out_).find("KorvainService running") != std::string::npos;
    })) << ReadFile(out_);
  }
  // Whether the service's state report (asked for with SIGHUP, written after
  // its next cycle) has shown `text`.
  bool Reports(const std::string& text) {
    return PollUntil(
        [&] {
          ::kill(service_, SIGHUP);
          return ReadFile(out_).find(text) != std::string::npos;
        },
        20000, 300);
  }
  std::string Log() {
    return ReadFile(root_.path() + "/C/Program Files (x86)/Korvain Serial/service.log");
  }

  korvain::test::ScopedEnv env_;
  korvain::test::TempRoot root_;
  korvain::test::ServiceRun run_;
  korvain::test::NmDouble nm_{root_.path()};
  std::string out_;
  pid_t service_ = -1;
  int runs_ = 0;
};

}  // namespace

// A cycle every 200 ms does not mean a lookup every 200 ms: over seconds of
// cycles the adapter costs one lookup (three calls) and one more when its
// lease changes, and the change is seen.
TEST_F(ServiceNetworkManager, FewBusCallsPerAdapterAndALeaseChangeIsSeen) {
  ASSERT_TRUE(nm_.Start({std::string(kAdapter) + "=192.168.77.1"})) << nm_.Output();
  StartService(nm_.address());
  ASSERT_TRUE(Reports("broadcast 192.168.77.255 DHCP server 192.168.77.1")) << ReadFile(out_);
  std::this_thread::sleep_for(std::chrono::seconds(3));  // 15 cycles
  EXPECT_EQ(nm_.CallCount(kAdapter), 3);

  ASSERT_TRUE(nm_.SetLease(kAdapter, "192.168.77.2"));
  EXPECT_TRUE(Reports("DHCP server 192.168.77.2")) << ReadFile(out_);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // 10 cycles more
  // A signal that meets a lookup in flight may cost one more.
  const long calls = nm_.CallCount(kAdapter);
  EXPECT_GE(calls, 6);
  EXPECT_LE(calls, 9);
}

// A bare socket path as the setting is no D-Bus address: the service says
// so in its log, once, though it tries again when the adapter's addresses
// change.
TEST_F(ServiceNetworkManager, BarePathSettingIsLoggedOnce) {
  ASSERT_TRUE(nm_.Start({std::string(kAdapter) + "=192.168.77.1"})) << nm_.Output();
  const std::string path = root_.path() + "/bus";
  StartService(path);
  const std::string line =
      "NetworkManagerBus \"" + path +
      "\" is not a D-Bus address (such as unix:path=/run/dbus/system_bus_socket)";
  ASSERT_TRUE(Reports("broadcast 192.168.77.255 DHCP server -")) << ReadFile(out_);
  ASSERT_TRUE(PollUntil([&] { return Log().find(line) != std::string::npos; })) << Log();
  ASSERT_EQ(
      std::system(("ip -n " + run_.ns() + " addr add 192.168.77.21/24 dev " + kAdapter).c_str()),
      0);
  ASSERT_TRUE(Reports("adapter 192.168.77.21 ")) << ReadFile(out_);
  const std::string log = Log();
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  EXPECT_EQ(nm_.CallCount(kAdapter), 0);
}
