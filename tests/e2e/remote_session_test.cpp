// A remote session across the programs, on four network namespaces joined
// by veth pairs: the technician's PC (the loopback adapter made by Echoport,
// its own KORVAIN_ROOT and KorvainService), the workshop PC (its own root
// and service), the relay server, and the workshop's VCI network (vci-sim at
// 169.254.100.1 and doip-standin at 169.254.100.2).  The technician's J2534
// session, opened with a null name, and a DoIP tester reach the workshop's
// VCI network once through the relay server (Linkhaven + Linkrover) and once
// over the LAN (Linkharbor + Linkrover).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RemoteLab.h"
#include "TestProcess.h"
#include "relay/LocalSockets.h"
#include "wire/Endpoints.h"

namespace {

using korvain::test::Address;
using korvain::test::BinPath;
using korvain::test::PollUntil;
using korvain::test::ReadFile;
using korvain::test::RemoteLab;

constexpr const char* kSn = "W9CC2412A00000E2";
constexpr const char* kKey = "246810";

// The value of `key` in a description text ("key = value\r\n").
std::string Value(const std::string& text, const std::string& key) {
  const std::string head = key + " = ";
  const size_t at = text.rfind(head, 0) == 0 ? 0 : text.find("\n" + head);
  if (at == std::string::npos) return "";
  const size_t start = at + (at == 0 ? 0 : 1) + head.size();
  return text.substr(start, text.find("\r\n", start) - start);
}

class RemoteSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (netns)";
    ASSERT_TRUE(lab_.ok()) << "cannot make the network namespaces";
    // The workshop's VCI network and the workshop PC's service, which
    // finds the simulator and publishes it with its own address towards it.
    lab_.Start(lab_.vci(), "", "vci-sim",
               {"--bind", "169.254.100.1", "--discovery", "--sn", kSn, "--echo"});
    lab_.Start(lab_.vci(), "", "doip-standin", {"--bind", "169.254.100.2"});
    lab_.Start(lab_.shop(), lab_.ShopRoot(), "KorvainService", {});
    // The technician's PC: the loopback adapter first (Echoport keeps its
    // record beside itself, so it runs from a copy in that PC's root).
    const std::string echoport = lab_.TechRoot() + "/program/Echoport";
    ASSERT_TRUE(Sh("cp '" + BinPath("Echoport") + "' '" + echoport + "'"));
    std::string out;
    ASSERT_EQ(lab_.Run(lab_.tech(), lab_.TechRoot(), echoport, {"-i", "4"}, &out), 0) << out;
    ASSERT_EQ(lab_.Run(lab_.tech(), lab_.TechRoot(), echoport, {"-e"}, &out), 0) << out;
    lab_.Start(lab_.tech(), lab_.TechRoot(), "KorvainService", {});
    auto server =
        lab_.Start(lab_.relay(), "", "relay-server", {"--bind", "0.0.0.0", "--port", std::to_string(korvain::wire::kRelayServerPort)});
    ASSERT_TRUE(lab_.Says(server, "listening")) << ReadFile(server.out);
    ASSERT_TRUE(PollUntil(
        [&] {
          const std::string d = lab_.Description(lab_.ShopRoot());
          return Value(d, "vciIP") == "169.254.100.1" && Value(d, "testIP") == "169.254.100.20";
        },
        30000))
        << lab_.Description(lab_.ShopRoot());
  }

  // The technician's side of the session: the service in relay mode
  // publishes the workshop's VCI, a J2534 session opened with a null name
  // reads the simulator's versions and exchanges messages on a CAN channel,
  // and a DoIP tester finds the vehicle's unit and talks to it over TCP.
  void TechnicianUsesTheRemoteVci() {
    std::string out;
    ASSERT_EQ(lab_.Run("", lab_.TechRoot(), "korvain-mailbox", {"relay-on"}, &out), 0) << out;
    ASSERT_TRUE(PollUntil(
        [&] {
          const std::string d = lab_.Description(lab_.TechRoot());
          return Value(d, "SN") == kSn && Value(d, "vciIP") == "169.254.100.1";
        },
        30000))
        << lab_.Description(lab_.TechRoot());

    const int code = lab_.Run(lab_.tech(), lab_.TechRoot(), "j2534-probe",
                              {"--name", "-", "--script", "full", "--messages", "4"}, &out);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("PassThruOpen(\"(null)\")"), std::string::npos) << out;
    EXPECT_NE(out.find("firmware \"VCI-SIM 1.0.0\""), std::string::npos) << out;
    EXPECT_NE(out.find("4 message(s)"), std::string::npos) << out;

    // Vehicle identification from the tester's address: the announcement
    // comes back from the alias that stands for the remote unit.
    const int udp = lab_.Socket(lab_.tech(), SOCK_DGRAM);
    ASSERT_GE(udp, 0);
    sockaddr_in any = Address("0.0.0.0", 0);
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    const uint8_t request[8] = {0x02, 0xFD, 0x00, 0x01, 0, 0, 0, 0};
    sockaddr_in doip = Address("169.254.100.1", 13400);
    uint8_t answer[64] = {};
    sockaddr_in from{};
    ssize_t n = -1;
    // Datagrams are not repeated by anyone on the way: ask until the
    // remote side's DoIP socket is there.
    for (int i = 0; i < 10 && n <= 0; ++i) {
      ::sendto(udp, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&doip), sizeof doip);
      socklen_t len = sizeof from;
      timeval tv{1, 0};
      ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      n = ::recvfrom(udp, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    }
    ::close(udp);
    ASSERT_EQ(n, 41);
    EXPECT_EQ(answer[3], 0x04);  // vehicle announcement
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer + 8), 17), "KORVAINTEST000001");
    EXPECT_EQ(from.sin_addr.s_addr, Address("169.254.100.2", 0).sin_addr.s_addr);

    const int tcp = lab_.Socket(lab_.tech(), SOCK_STREAM);
    ASSERT_GE(tcp, 0);
    sockaddr_in unit = Address("169.254.100.2", 13400);
    ASSERT_EQ(::connect(tcp, reinterpret_cast<sockaddr*>(&unit), sizeof unit), 0);
    const std::string diag = "\x02\xFD\x80\x01\x00\x00\x00\x04\x0E\x00\x10\x01";
    ASSERT_TRUE(korvain::test::SendAll(tcp, diag.data(), diag.size()));
    std::string echoed(diag.size(), '\0');
    EXPECT_TRUE(korvain::test::ReadAll(tcp, &echoed[0], echoed.size()));
    EXPECT_EQ(echoed, diag);
    ::close(tcp);
  }

  RemoteLab lab_;

  static bool Sh(const std::string& command) { return RemoteLab::Sh(command); }
};

TEST_F(RemoteSession, ThroughTheRelayServerAndOverTheLan) {
  // Through the relay server: the workshop side logs in as the client of
  // its VCI, the technician takes control.
  auto rover = lab_.Start(lab_.shop(), lab_.ShopRoot(), "linkrover-cli",
                          {"connect", "10.13.2.2", std::to_string(korvain::wire::kRelayServerPort), kSn, "workshop", kKey});
  ASSERT_TRUE(lab_.Says(rover, "construct: status 5 (SER_SOCKET_STATUS_WAIT_CTRL_CONN)"))
      << ReadFile(rover.out);
  auto haven = lab_.Start(lab_.tech(), lab_.TechRoot(), "linkhaven-cli",
                          {"connect", "10.13.1.2", kSn, "technician", kKey, "--doip", "1"});
  ASSERT_TRUE(lab_.Says(haven, "construct: status 0 (SER_SOCKET_STATUS_NO_ERR)"))
      << ReadFile(haven.out);
  {
    SCOPED_TRACE("relay server");
    TechnicianUsesTheRemoteVci();
  }
  EXPECT_TRUE(lab_.Says(rover, "status 1 (SER_SOCKET_STATUS_NO_ERR)")) << ReadFile(rover.out);
  lab_.Stop(haven);
  lab_.Stop(rover);

  // Over the LAN: the technician's PC serves the workshop side itself.
  auto harbor = lab_.Start(lab_.tech(), lab_.TechRoot(), "linkharbor-cli",
                           {"serve", "24000", "technician", "--doip", "1"});
  ASSERT_TRUE(lab_.Says(harbor, "construct: status 1 (SER_SOCKET_STATUS_CONN_OK)"))
      << ReadFile(harbor.out);
  rover = lab_.Start(lab_.shop(), lab_.ShopRoot(), "linkrover-cli",
                     {"connect", "10.13.3.1", "24000", kSn, "workshop", kKey});
  ASSERT_TRUE(lab_.Says(rover, "construct: status 1 (SER_SOCKET_STATUS_NO_ERR)"))
      << ReadFile(rover.out);
  {
    SCOPED_TRACE("LAN");
    TechnicianUsesTheRemoteVci();
  }
  EXPECT_TRUE(lab_.Says(harbor, "sn W9CC2412A00000E2 user workshop")) << ReadFile(harbor.out);
}

// Leaves two processes running, detached from whoever ran it (each in a
// session of its own), and prints their ids once both run sleep: a sleep,
// and a sleep that ignores SIGTERM.
constexpr const char* kLeaveSleeps =
    "setsid sleep 600 >/dev/null & a=$!; "
    "setsid sh -c 'trap \"\" TERM; exec sleep 600' >/dev/null & b=$!; "
    "for p in $a $b; do n=0; until [ \"$(cat /proc/$p/comm)\" = sleep ] || [ $n -gt 2000 ]; "
    "do sleep 0.01; n=$((n + 1)); done; done; echo $a $b";

std::vector<pid_t> Pids(const std::string& text) {
  std::vector<pid_t> pids;
  std::istringstream in(text);
  for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// Expects each of `pids` to have ended (init may still have to collect
// it); one that runs on is killed, so the test leaves nothing either way.
void ExpectEnded(const std::vector<pid_t>& pids) {
  for (const pid_t pid : pids) {
    const bool ended = PollUntil([&] {
      const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
      const size_t paren = stat.rfind(')');
      return stat.empty() || (paren != std::string::npos && stat.compare(paren, 4, ") Z ") == 0);
    });
    EXPECT_TRUE(ended) << pid << " runs on";
    if (!ended) ::kill(pid, SIGKILL);
  }
}

// The lab's end ends every process still in its namespaces: what a program
// started there left running after it ended, its parent no longer the test.
TEST(NamespaceEnd, TheLabEndsEveryProcessLeftInItsNamespaces) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (netns)";
  std::vector<pid_t> left;
  {
    RemoteLab lab;
    ASSERT_TRUE(lab.ok()) << "cannot make the network namespaces";
    std::string out;
    ASSERT_EQ(lab.Run(lab.tech(), "", "/bin/sh", {"-c", kLeaveSleeps}, &out), 0) << out;
    left = Pids(out);
    ASSERT_EQ(left.size(), 2u) << out;
  }
  ExpectEnded(left);
}

// The host side of the next case (skipped unless that case starts it): a
// test that moves into a private network namespace, leaves processes there
// and ends.
constexpr const char* kPrivateNetworkHost = "KORVAIN_TEST_PRIVATE_NETWORK_HOST";

TEST(NamespaceEndHost, LeavesProcessesInItsPrivateNetwork) {
  if (!std::getenv(kPrivateNetworkHost)) GTEST_SKIP() << "runs only as the host of a test";
  std::string why;
  ASSERT_TRUE(korvain::test::EnterPrivateNetwork(false, &why)) << why;
  std::cout << "left " << korvain::test::RunCaptured({"/bin/sh", "-c", kLeaveSleeps}).out
            << std::flush;
}

// A test that moved into a private network namespace ends, when its process
// ends, every process still there.
TEST(NamespaceEnd, APrivateNetworkEndsEveryProcessLeftInItWithTheTest) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (netns)";
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string out =
      korvain::test::RunCaptured({"env", std::string(kPrivateNetworkHost) + "=1",
                                  std::string(self, static_cast<size_t>(n)),
                                  "--gtest_filter=NamespaceEndHost.*"})
          .out;
  const size_t at = out.find("left ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::vector<pid_t> left = Pids(out.substr(at + 5, out.find('\n', at) - at - 5));
  ASSERT_EQ(left.size(), 2u) << out;
  ExpectEnded(left);
}

}  // namespace
