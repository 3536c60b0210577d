// The WiFi-module programs together, as the README runs them: vci-sim with
// its WiFi module on a loopback address and airtuner-cli, which drives
// Airtuner.so.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"

namespace {

using korvain::test::BinPath;
using korvain::test::ReadFile;

class AirtunerCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // From .200 on: .199 stays free for the test without a module.
    for (int h = 200; h < 254; ++h) {
      address = "127.0.8." + std::to_string(h);
      const std::string out = root.path() + "/sim.out";
      sim = korvain::test::Spawn(
          {BinPath("vci-sim"), "--bind", address, "--wifi", "--log", root.path() + "/sim.log"},
          out);
      ASSERT_GT(sim, 0);
      bool exited = false;
      const bool up = korvain::test::PollUntil(
          [&] {
            if (ReadFile(out).find("wifi module on") != std::string::npos) return true;
            int st;
            exited = ::waitpid(sim, &st, WNOHANG) == sim;
            return exited;
          },
          10000, 10);
      if (up && !exited) return;
      if (!exited) korvain::test::StopChild(sim, 3000);
    }
    FAIL() << "vci-sim did not start";
  }
  void TearDown() override {
    if (sim > 0) korvain::test::StopChild(sim, 3000);
  }

  korvain::test::RunResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {BinPath("airtuner-cli")});
    args.insert(args.begin() + 2, address);
    return korvain::test::RunCaptured(args);
  }

  korvain::test::TempRoot root;
  std::string address;
  pid_t sim = -1;
};

TEST_F(AirtunerCli, ConfiguresTheSimulatedModule) {
  auto r = Cli({"set-wifi", "Bay-3", "pass-1234"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  r = Cli({"get-wifi"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "name: Bay-3\npassword: pass-1234\n");
  r = Cli({"scan"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Workshop"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 access point(s)"), std::string::npos) << r.out;
  EXPECT_EQ(Cli({"connect", "Workshop", "workshop2024"}).out, "answer: OK\n");
  EXPECT_EQ(Cli({"client-status"}).out, "connected\n");
  EXPECT_EQ(Cli({"set-enet", "on"}).exitCode, 0);
  EXPECT_EQ(Cli({"get-enet"}).out, "ethernet: on\n");
  EXPECT_EQ(Cli({"set-key", "123456"}).exitCode, 0);
  EXPECT_EQ(Cli({"get-key"}).out, "key: 123456\n");
  // A blank in the name goes as typed; a refused character is named and
  // nothing is sent; the module's FAIL answer is a failure.
  r = Cli({"connect", "Guest Net", "guestguest"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "answer: OK\n");
  r = Cli({"connect", "Guest;Net", "guestguest"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "connect: failed: the network name holds the character ';'; nothing was sent\n");
  r = Cli({"connect", "Workshop", "wrong-key"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "connect: failed: the module answered \"FAIL: authentication\"\n");
  EXPECT_EQ(Cli({"client-status"}).out, "not connected\n");
  EXPECT_EQ(Cli({"no-such-command"}).exitCode, 2);
  // The simulator's log names the requests, never the secrets.
  const std::string log = ReadFile(root.path() + "/sim.log");
  EXPECT_NE(log.find("WIFI_CMD_SET_WIFI_INFO"), std::string::npos) << log;
  EXPECT_EQ(log.find("pass-1234"), std::string::npos) << log;
  EXPECT_EQ(log.find("workshop2024"), std::string::npos) << log;
  EXPECT_EQ(log.find("123456"), std::string::npos) << log;
}

// Where nothing listens every command fails with the reason, also those
// whose negative answer looks like a missing one.
TEST_F(AirtunerCli, NoModuleIsAFailureWithItsReason) {
  // An address below the ones the simulators take: the one this test's own
  // simulator leaves could be taken at once by another test's.
  address = "127.0.8.199";
  const std::vector<std::vector<std::string>> commands = {
      {"scan"},    {"client-status"}, {"get-enet"}, {"get-usb-wifi"},
      {"ap-info"}, {"get-wifi"},      {"buzz"},     {"connect", "Workshop", "workshop2024"}};
  for (const auto& args : commands) {
    const auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 1) << args[0] << ": " << r.out;
    EXPECT_EQ(r.out, args[0] + ": failed: no connection to " + address +
                         " port 38882: Connection refused\n");
  }
}

}  // namespace
