// The J2534 programs together, as the README runs them: the simulator
// program on a loopback address and the probe, which loads the library by
// path, runs its scripted session and closes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/SharedArea.h"

namespace {

using korvain::test::BinPath;
using korvain::test::ExitCode;
using korvain::test::ReadFile;
using korvain::test::ReapChild;

// Starts a program with its output (mode 0600) in the file `out`.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out) {
  return korvain::test::Spawn(args, out, {}, 0600);
}

// Waits up to `timeoutMs` for the end of `pid`: its exit code, -1 when it
// ended by a signal, -2 when it had to be killed.
int WaitExit(pid_t pid, int timeoutMs) {
  const int status = ReapChild(pid, timeoutMs);
  return status < 0 ? -2 : ExitCode(status);
}

class J2534Programs : public ::testing::Test {
 protected:
  // Starts vci-sim on the first loopback address of 127.0.1.200.. it can bind.
  void StartSim() {
    for (int h = 200; h < 254; ++h) {
      address = "127.0.1." + std::to_string(h);
      simOut = root.path() + "/sim.out";
      sim = Spawn(
          {BinPath("vci-sim"), "--bind", address, "--echo", "--log", root.path() + "/req.log"},
          simOut);
      ASSERT_GT(sim, 0);
      // Up when it says so; an address in use makes it exit.
      bool exited = false;
      const bool listening = korvain::test::PollUntil(
          [&] {
            if (ReadFile(simOut).find(" (fault ") != std::string::npos) return true;
            int st;
            exited = ::waitpid(sim, &st, WNOHANG) == sim;
            return exited;
          },
          10000, 10);
      if (listening && !exited) return;
    }
    FAIL() << "vci-sim did not start";
  }
  void StopSim() {
    if (sim > 0) {
      ::kill(sim, SIGTERM);
      EXPECT_EQ(WaitExit(sim, 10000), 0);
    }
    sim = -1;
  }
  void TearDown() override {
    StopSim();
    ::unsetenv("KORVAIN_SETTING_DEVICEFRAMETABLE");
  }
  // Runs the probe's version script against the simulator; its exit status.
  int ProbeVersion(const std::string& out) {
    pid_t probe =
        Spawn({BinPath("j2534-probe"), "--name", "IP=" + address, "--script", "version"}, out);
    return probe > 0 ? WaitExit(probe, 30000) : -3;
  }
  korvain::test::TempRoot root;
  std::string address, simOut;
  pid_t sim = -1;
};

TEST_F(J2534Programs, ProbeRunsItsSessionAgainstTheSimulator) {
  StartSim();
  const std::string out = root.path() + "/probe.out";
  pid_t probe = Spawn({BinPath("j2534-probe"), "--name", "IP=" + address, "--messages", "5"}, out);
  ASSERT_GT(probe, 0);
  EXPECT_EQ(WaitExit(probe, 30000), 0) << ReadFile(out);
  const std::string text = ReadFile(out);
  EXPECT_NE(text.find("firmware \"VCI-SIM 1.0.0\""), std::string::npos) << text;
  EXPECT_NE(text.find("5 message(s) in"), std::string::npos) << text;
  EXPECT_NE(text.find("0 unexpected status(es)"), std::string::npos) << text;
  // The simulator logged what it decoded, the close request last.
  const std::string log = ReadFile(root.path() + "/req.log");
  EXPECT_NE(log.find("CMD_QUEUE_MSGS"), std::string::npos) << log;
  EXPECT_NE(log.rfind("CMD_CLOSE"), std::string::npos) << log;
}

TEST_F(J2534Programs, ProbeWithNullNameUsesTheDescriptionArea) {
  StartSim();
  auto area = korvain::platform::SharedArea::OpenOrCreate(
      "Global\\KorvainVciShareMemory", 1024, korvain::platform::SharedArea::Writers::OwnerOnly);
  ASSERT_TRUE(area);
  const std::string text = "SN = W9CC2412A0000001\r\nvciIP = " + address + "\r\n";
  std::copy(text.begin(), text.end(), area->data());
  const std::string out = root.path() + "/probe.out";
  pid_t probe = Spawn({BinPath("j2534-probe"), "--name", "-", "--script", "version"}, out);
  ASSERT_GT(probe, 0);
  EXPECT_EQ(WaitExit(probe, 30000), 0) << ReadFile(out);
  EXPECT_NE(ReadFile(out).find("PassThruOpen(\"(null)\")"), std::string::npos) << ReadFile(out);
}

TEST_F(J2534Programs, FrameTableFileNamedInTheSettings) {
  // A replacement substitution table, named in the settings of both sides.
  const std::string table = root.path() + "/table.bin";
  {
    std::ofstream t(table, std::ios::binary);
    for (int i = 0; i < 256; ++i) t.put(static_cast<char>(255 - i));
  }
  ::setenv("KORVAIN_SETTING_DEVICEFRAMETABLE", table.c_str(), 1);
  StartSim();
  const std::string out = root.path() + "/probe.out";
  EXPECT_EQ(ProbeVersion(out), 0) << ReadFile(out);
  EXPECT_NE(ReadFile(root.path() + "/req.log").find("CMD_READ_VERSION"), std::string::npos);

  // The library uses the file while the simulator keeps the compiled table:
  // the open works (the seed is plain), the first request fails its check.
  StopSim();
  std::remove((root.path() + "/req.log").c_str());
  ::unsetenv("KORVAIN_SETTING_DEVICEFRAMETABLE");
  StartSim();
  ::setenv("KORVAIN_SETTING_DEVICEFRAMETABLE", table.c_str(), 1);
  EXPECT_EQ(ProbeVersion(out), 1) << ReadFile(out);
  EXPECT_NE(ReadFile(out).find("PassThruOpen(\"IP=" + address + "\")"), std::string::npos);
  EXPECT_EQ(ReadFile(root.path() + "/req.log").find("CMD_READ_VERSION"), std::string::npos);
}

}  // namespace
