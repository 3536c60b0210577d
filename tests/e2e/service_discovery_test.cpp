// The discovery service on real networks: network namespaces joined by a
// veth pair, the simulator answering as a VCI, the relay-answer double on the
// PC's loopback, and the mailbox tool as the main program's stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "service_NetnsLab.h"

using korvain::test::NetnsLab;
using korvain::test::PollUntil;

namespace {

std::string Value(const std::string& description, const std::string& key) {
  const std::string head = key + " = ";
  size_t pos = description.rfind("\n" + head);
  pos = description.compare(0, head.size(), head) == 0 ? 0
                                                       : (pos == std::string::npos ? pos : pos + 1);
  if (pos == std::string::npos) return "<none>";
  const size_t end = description.find("\r\n", pos);
  return description.substr(pos + head.size(), end - pos - head.size());
}

#define REQUIRE_LAB(lab)                                      \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (netns)"; \
  ASSERT_TRUE((lab).ok()) << "cannot make the network namespaces"

}  // namespace

TEST(ServiceDiscovery, UsbVciPublishedThenCleanStopClearsIt) {
  NetnsLab lab;
  REQUIRE_LAB(lab);
  ASSERT_TRUE(lab.Address("169.254.20.5/16", "169.254.1.2/16"));
  // The PC's link is the VCI's USB-Ethernet function (0bda:8152) with the
  // r8152 driver and no alias, as a real VCI plugged in by USB shows up.
  const std::string state = lab.root() + "/netstate";
  const std::string usb = state + "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1";
  ASSERT_TRUE(NetnsLab::Sh(
      "mkdir -p '" + usb + "/2-1:1.0' '" + state + "/sys/class/net/" + lab.pcLink() +
      "' && echo 0bda > '" + usb + "/idVendor' && echo 8152 > '" + usb +
      "/idProduct' && ln -s /sys/bus/usb/drivers/r8152 '" + usb + "/2-1:1.0/driver' && ln -s '" +
      usb + "/2-1:1.0' '" + state + "/sys/class/net/" + lab.pcLink() + "/device'"));
  // Leftover areas: a description writable for everyone and a mailbox of
  // another user are replaced by the service's own.
  const std::string shm = lab.root() + "/run/shm";
  ASSERT_TRUE(NetnsLab::Sh("mkdir -p " + shm + " && cd " + shm +
                           " && head -c 1024 /dev/zero > KorvainVciShareMemory && chmod 666 "
                           "KorvainVciShareMemory && head -c 1024 /dev/zero > "
                           "KorvainVciShareMemoryFunc && chown 65534 KorvainVciShareMemoryFunc"));
  auto sim = lab.Start(lab.vci(), "vci-sim",
                       {"--bind", "169.254.1.2", "--discovery", "--sn", "W9CC2412A0000042"});
  auto svc = lab.Start(lab.pc(), "KorvainService", {}, {"KORVAIN_SETTING_NETSTATEROOT=" + state});
  ASSERT_TRUE(PollUntil([&] { return Value(lab.Description(), "SN") == "W9CC2412A0000042"; }))
      << lab.Description() << korvain::test::ReadFile(svc.out);
  const std::string d = lab.Description();
  EXPECT_EQ(Value(d, "connType"), "USB");
  EXPECT_EQ(Value(d, "vciIP"), "169.254.1.2");
  EXPECT_EQ(Value(d, "testIP"), "169.254.20.5");  // the PC's address that reached the VCI
  EXPECT_EQ(Value(d, "vbatt"), "12000");
  EXPECT_EQ(Value(d, "portNumber"), "W9CC01");
  EXPECT_EQ(lab.Description().find("SN = "), 0u);
  // Only the service's user may write the description; the mailbox also
  // the members of the service's group.
  struct stat st;
  ASSERT_EQ(::stat((shm + "/KorvainVciShareMemory").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((shm + "/KorvainVciShareMemoryFunc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_EQ(::stat(shm.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // SIGHUP writes the state to the log.
  ::kill(svc.pid, SIGHUP);
  EXPECT_TRUE(PollUntil([&] {
    const std::string log = korvain::test::ReadFile(lab.logPath());
    return log.find("state: current VCI W9CC2412A0000042 at 169.254.1.2 (USB") !=
               std::string::npos &&
           log.find("state: relay mode off") != std::string::npos &&
           log.find(
               "state: adapter 169.254.20.5 type 6 description \"Realtek USB FE Family "
               "Controller\" broadcast 169.254.255.255") != std::string::npos;
  })) << korvain::test::ReadFile(lab.logPath());

  // SIGTERM ends the service promptly and a clean stop clears the description.
  EXPECT_EQ(lab.Stop(svc, 5000), 0);
  EXPECT_EQ(lab.Description(), "");
  (void)sim;
}

TEST(ServiceDiscovery, AnswerVariantsAndConnectionTypes) {
  NetnsLab lab;
  REQUIRE_LAB(lab);
  ASSERT_TRUE(lab.Address("10.77.0.1/24", "10.77.0.2/24"));
  auto svc = lab.Start(lab.pc(), "KorvainService", {});
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* conn;
  } cases[] = {
      {"plain ethernet", {"--model", "W9DC01"}, "RJ45"},
      {"8-byte head, CR LF", {"--disc-head", "--disc-sep", "crlf", "--model", "W9QF2"}, "RJ45"},
      {"LF, H81C is USB", {"--disc-sep", "lf", "--model", "H81C"}, "USB"},
      {"head, LF, H8aT is USB", {"--disc-head", "--disc-sep", "lf", "--model", "H8aT"}, "USB"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sn = "W9CC2412A000010" + std::to_string(n++);
    std::vector<std::string> args = {"--bind", "10.77.0.2", "--discovery", "--sn", sn};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto sim = lab.Start(lab.vci(), "vci-sim", args);
    EXPECT_TRUE(PollUntil([&] { return Value(lab.Description(), "SN") == sn; }))
        << lab.Description();
    EXPECT_EQ(Value(lab.Description(), "connType"), c.conn);
    lab.Stop(sim);
  }
  // Without "count" the answer has no connection and never becomes current.
  auto sim = lab.Start(lab.vci(), "vci-sim",
                       {"--bind", "10.77.0.2", "--discovery", "--sn", "W9CC2412A0000199",
                        "--disc-no-count", "--control"});
  ASSERT_TRUE(PollUntil([&] {
    return korvain::test::ReadFile(sim.out).find("answered the first discovery probe") !=
           std::string::npos;
  })) << korvain::test::ReadFile(sim.out);
  // Several more answers arrive meanwhile; none of them is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_NE(Value(lab.Description(), "SN"), "W9CC2412A0000199");
  (void)svc;
}

TEST(ServiceDiscovery, CurrentVciExpiresWithoutAnswers) {
  NetnsLab lab;
  REQUIRE_LAB(lab);
  ASSERT_TRUE(lab.Address("10.78.0.1/24", "10.78.0.2/24"));
  auto sim = lab.Start(lab.vci(), "vci-sim", {"--bind", "10.78.0.2", "--discovery"});
  auto svc = lab.Start(lab.pc(), "KorvainService", {});
  ASSERT_TRUE(PollUntil([&] { return !lab.Description().empty(); }));
  const auto stopped = std::chrono::steady_clock::now();
  lab.Stop(sim);
  ASSERT_TRUE(PollUntil([&] { return lab.Description().empty(); }, 15000));
  // Dropped only once its age passed 3 whole seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(3));
  (void)svc;
}

TEST(ServiceDiscovery, UnpluggedLinkLosesItsSocket) {
  NetnsLab lab;
  REQUIRE_LAB(lab);
  ASSERT_TRUE(lab.Address("10.81.0.1/24", "10.81.0.2/24"));
  auto sim = lab.Start(lab.vci(), "vci-sim", {"--bind", "10.81.0.2", "--discovery"});
  auto svc = lab.Start(lab.pc(), "KorvainService", {});
  const std::string out = lab.root() + "/ss.out";
  auto socketsOnLink = [&] {
    NetnsLab::Sh("ip netns exec " + lab.pc() + " ss -Huan src 10.81.0.1 > '" + out + "'");
    return korvain::test::ReadFile(out);
  };
  ASSERT_TRUE(PollUntil([&] { return !lab.Description().empty(); }));
  EXPECT_NE(socketsOnLink(), "");
  // The address goes away: its socket is closed at the next scan, and the
  // VCI, no longer reached, expires.
  ASSERT_TRUE(NetnsLab::Sh("ip -n " + lab.pc() + " addr del 10.81.0.1/24 dev " + lab.pcLink()));
  EXPECT_TRUE(PollUntil([&] { return socketsOnLink().empty(); })) << socketsOnLink();
  EXPECT_TRUE(PollUntil([&] { return lab.Description().empty(); }, 15000));
  (void)sim;
  (void)svc;
}

TEST(ServiceDiscovery, RouteVciListedAndSelected) {
  NetnsLab lab;
  REQUIRE_LAB(lab);
  ASSERT_TRUE(lab.Address("192.168.1.20/24", "192.168.1.50/24"));
  // The PC's link is a wireless adapter whose network is the user's router.
  const std::string state = lab.root() + "/netstate";
  ASSERT_TRUE(NetnsLab::Sh("mkdir -p '" + state + "/sys/class/net/" + lab.pcLink() + "/wireless'"));
  auto sim = lab.Start(lab.vci(), "vci-sim",
                       {"--bind", "192.168.1.50", "--discovery", "--sn", "W9CC2412R0000077"});
  auto svc = lab.Start(lab.pc(), "KorvainService", {}, {"KORVAIN_SETTING_NETSTATEROOT=" + state});

  std::string listed;
  ASSERT_TRUE(PollUntil([&] {
    listed = lab.MailboxTool("list");
    return listed.find("W9CC2412R0000077") != std::string::npos;
  })) << listed;
  EXPECT_NE(listed.find("count = 1"), std::string::npos) << listed;
  EXPECT_EQ(lab.Description(), "");  // not current before it is selected
  EXPECT_EQ(lab.Mailbox()[0], 0);    // the requester handed the mailbox back

  lab.MailboxTool("select R0000077");
  ASSERT_TRUE(PollUntil([&] { return Value(lab.Description(), "SN") == "W9CC2412R0000077"; }));
  EXPECT_EQ(Value(lab.Description(), "connType"), "ROUTE");
  EXPECT_EQ(Value(lab.Description(), "vciIP"), "192.168.1.50");
  (void)sim;
  (void)svc;
}

// A PC joined to the VCI's own access point under NetworkManager: the only
// record of the lease is NetworkManager's run-time state of the device,
// which makes the VCI "WIFI"; without that state the same network is taken
// for a router's.
TEST(ServiceDiscovery, AccessPointLeaseFromNetworkManagerMakesTheVciWifi) {
  for (const bool networkManager : {true, false}) {
    SCOPED_TRACE(networkManager ? "NetworkManager state" : "no DHCP state");
    NetnsLab lab;
    REQUIRE_LAB(lab);
    ASSERT_TRUE(lab.Address("192.168.100.20/24", "192.168.100.1/24"));
    const std::string state = lab.root() + "/netstate";
    ASSERT_TRUE(
        NetnsLab::Sh("mkdir -p '" + state + "/sys/class/net/" + lab.pcLink() + "/wireless'"));
    if (networkManager) {
      const std::string devices = state + "/run/NetworkManager/devices";
      ASSERT_TRUE(NetnsLab::Sh("mkdir -p '" + devices + "'"));
      ASSERT_TRUE(NetnsLab::Sh("ip -n " + lab.pc() + " -o link show dev " + lab.pcLink() +
                               " | cut -d: -f1 > '" + lab.root() + "/ifindex'"));
      const std::string index = korvain::test::ReadFile(lab.root() + "/ifindex");
      ASSERT_FALSE(index.empty());
      std::ofstream(devices + "/" + index.substr(0, index.find('\n')))
          << "[device]\nmanaged=true\n\n[dhcp4]\nbroadcast_address=192.168.100.255\n"
             "dhcp_server_identifier=192.168.100.1\nip_address=192.168.100.20\n";
    }
    auto sim = lab.Start(lab.vci(), "vci-sim",
                         {"--bind", "192.168.100.1", "--discovery", "--sn", "W9CC2412W0000031"});
    auto svc = lab.Start(lab.pc(), "KorvainService", {}, {"KORVAIN_SETTING_NETSTATEROOT=" + state});
    if (networkManager) {
      ASSERT_TRUE(PollUntil([&] { return Value(lab.Description(), "SN") == "W9CC2412W0000031"; }))
          << lab.Description();
      EXPECT_EQ(Value(lab.Description(), "connType"), "WIFI");
      EXPECT_EQ(Value(lab.Description(), "vciIP"), "192.168.100.1");
    } else {
      std::string listed;
      ASSERT_TRUE(PollUntil([&] {
        listed = lab.MailboxTool("list");
        return listed.find("W9CC2412W0000031") != std::string::npos;
      })) << listed;
      EXPECT_EQ(lab.Description(), "");  // a router's VCI waits to be selected
      lab.MailboxTool("select W0000031");
      ASSERT_TRUE(PollUntil([&] { return Value(lab.Description(), "SN") == "W9CC2412W0000031"; }));
      EXPECT_EQ(Value(lab.Description(), "connType"), "ROUTE");
    }
    (void)sim;
    (void)svc;
  }
}

TEST(ServiceDiscovery, RelayModeAsksTheLocalRelayLibrary) {
  NetnsLab lab;
  REQUIRE_LAB(lab);
  ASSERT_TRUE(lab.Address("10.79.0.1/24", "10.79.0.2/24"));
  auto sim = lab.Start(lab.vci(), "vci-sim",
                       {"--bind", "10.79.0.2", "--discovery", "--sn", "W9CC2412A0000011"});
  auto relay = lab.Start(lab.pc(), "relay-answer", {"--sn", "W9CC2412R0000022"});
  auto svc = lab.Start(lab.pc(), "KorvainService", {});
  ASSERT_TRUE(PollUntil([&] { return Value(lab.Description(), "SN") == "W9CC2412A0000011"; }));

  // While a selection pattern is set, relay answers are ignored.
  lab.MailboxTool("select R0000022");
  lab.MailboxTool("relay-on");
  ASSERT_TRUE(PollUntil([&] {
    return korvain::test::ReadFile(relay.out).find("answered the first query") != std::string::npos;
  }));
  EXPECT_FALSE(
      PollUntil([&] { return Value(lab.Description(), "SN") == "W9CC2412R0000022"; }, 1500));
  lab.MailboxTool("select --clear");
  ASSERT_TRUE(PollUntil([&] { return Value(lab.Description(), "SN") == "W9CC2412R0000022"; }))
      << lab.Description();
  EXPECT_EQ(Value(lab.Description(), "vciIP"), "169.254.100.1");
  EXPECT_EQ(lab.Mailbox()[0], 16);  // the command stays

  lab.MailboxTool("relay-off");
  ASSERT_TRUE(PollUntil([&] { return Value(lab.Description(), "SN") == "W9CC2412A0000011"; }));
  (void)sim;
  (void)relay;
  (void)svc;
}

TEST(ServiceDiscovery, RelayAnswerFromAnotherSenderOrTooLongIsIgnored) {
  NetnsLab lab;
  REQUIRE_LAB(lab);
  // Read cut at 4096 bytes, the long answer would be a good description.
  const std::string longText =
      "SN = W9CC2412R0000022\r\nvciIP = 169.254.100.1\r\nportNumber = "
      "W9CC01\r\npad = " +
      std::string(5000, 'p') + "\r\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"other port", {"--answer-from", "127.0.0.1:39890"}},
      {"other address", {"--answer-from", "127.0.0.2:39889"}},
      {"longer than the buffer", {"--text", longText}},
  };
  auto svc = lab.Start(lab.pc(), "KorvainService", {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto relay = lab.Start(lab.pc(), "relay-answer", c.args);
    ASSERT_TRUE(PollUntil([&] {
      lab.MailboxTool("relay-on");  // again, in case the service had not cleared the mailbox yet
      return korvain::test::ReadFile(relay.out).find("answered the first query") !=
             std::string::npos;
    }));
    // Several more queries are answered meanwhile, none of them usable.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(lab.Description(), "");
    lab.Stop(relay);
  }
  // The right sender with a good answer is taken.
  auto relay = lab.Start(lab.pc(), "relay-answer", {});
  EXPECT_TRUE(PollUntil([&] { return Value(lab.Description(), "SN") == "W9CC2412R0000009"; }));
  (void)svc;
}

// The relay port is not a privileged one: a local user outside the service's
// group who binds it and answers is not taken, and is logged once.
TEST(ServiceDiscovery, RelayAnswerFromAnotherUsersSocketIsIgnored) {
  NetnsLab lab;
  REQUIRE_LAB(lab);
  ::chmod(lab.root().c_str(), 0755);
  const std::string program = lab.root() + "/relay-answer";
  ASSERT_TRUE(NetnsLab::Sh("cp '" + korvain::test::BinPath("relay-answer") + "' '" + program +
                           "' && chmod 755 '" + program + "'"));
  auto svc = lab.Start(lab.pc(), "KorvainService", {});
  const std::string out = lab.root() + "/other-relay.out";
  const pid_t other = korvain::test::Spawn(
      korvain::test::InNetns(lab.pc(), {"setpriv", "--reuid=65534", "--regid=65534",
                                        "--clear-groups", program, "--sn", "W9CC2412R0000066"}),
      out);
  ASSERT_GT(other, 0);
  ASSERT_TRUE(PollUntil([&] {
    lab.MailboxTool("relay-on");
    return korvain::test::ReadFile(out).find("answered the first query") != std::string::npos;
  })) << korvain::test::ReadFile(out);
  EXPECT_TRUE(PollUntil([&] {
    return korvain::test::ReadFile(lab.logPath())
               .find("relay answer refused: socket of user 65534") != std::string::npos;
  })) << korvain::test::ReadFile(lab.logPath());
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(lab.Description(), "");
  korvain::test::StopChild(other, 5000);
  // Root's relay library is taken.
  auto relay = lab.Start(lab.pc(), "relay-answer", {});
  EXPECT_TRUE(PollUntil([&] { return Value(lab.Description(), "SN") == "W9CC2412R0000009"; }));
  (void)svc;
}

TEST(ServiceDiscovery, OversizedAndShortAnswersAreRejectedAndLogged) {
  NetnsLab lab;
  REQUIRE_LAB(lab);
  ASSERT_TRUE(lab.Address("10.80.0.1/24", "10.80.0.2/24"));
  auto svc = lab.Start(lab.pc(), "KorvainService", {});
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* logged;
  } cases[] = {
      // Parsed cut at 4096 bytes it would look like a good answer.
      {"longer than the buffer",
       {"--disc-field", "pad=" + std::string(5000, 'p')},
       "VciDiscovery::area_receive, read error code=90, error message="},
      {"16 bytes",
       {"--disc-omit",     "portnumber",  "--disc-omit", "softver",     "--disc-omit",
        "firmwareversion", "--disc-omit", "dllversion",  "--disc-omit", "key",
        "--disc-omit",     "vbatt",       "--disc-omit", "status",      "--disc-omit",
        "count",           "--disc-omit", "testip",      "--sn",        "W9CC2412A00"},
       "VciDiscovery::area_receive, read error code=0, error message="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--bind", "10.80.0.2", "--discovery"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto sim = lab.Start(lab.vci(), "vci-sim", args);
    EXPECT_TRUE(PollUntil([&] {
      return korvain::test::ReadFile(lab.logPath()).find(c.logged) != std::string::npos;
    })) << korvain::test::ReadFile(lab.logPath());
    EXPECT_EQ(lab.Description(), "");
    lab.Stop(sim);
  }
  (void)svc;
}

TEST(ServiceDiscovery, EndsWithAnErrorWhenTheAreasCannotBeMade) {
  NetnsLab lab;
  REQUIRE_LAB(lab);
  // A plain file where the areas' folder belongs.
  ASSERT_TRUE(NetnsLab::Sh("mkdir -p " + lab.root() + "/run && touch " + lab.root() + "/run/shm"));
  auto svc = lab.Start(lab.pc(), "KorvainService", {});
  EXPECT_EQ(lab.Reap(svc, 5000), 1);
}
