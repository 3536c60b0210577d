// The simulator's discovery answer, read back through the service's parser.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "service/VciReply.h"
#include "tools/vci-sim/Discovery.h"
#include "tools/vci-sim/WifiModuleServer.h"
#include "wifi-module/Airtuner.h"

using namespace korvain;

namespace {

service::AdapterAddress Ethernet() {
  service::AdapterAddress a;
  a.type = 6;
  a.description = "Intel";
  a.address = "127.0.2.9";
  return a;
}

service::DiscoveredVci ParseAnswer(const std::string& answer) {
  return service::ParseReply(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(),
                             "127.0.2.1", Ethernet(), 1);
}

// Sends `probe` from a socket on 127.0.2.9 to 127.0.2.1:`port` and returns
// what comes back within `waitMs` (empty when nothing).
std::string Ask(uint16_t port, const std::string& probe, int waitMs = 5000) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in me{}, to{};
  me.sin_family = to.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.2.9", &me.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
  ::inet_pton(AF_INET, "127.0.2.1", &to.sin_addr);
  to.sin_port = htons(port);
  ::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  // Only one datagram is read. A timeout leaves `out` empty, and the silence checks compare
  // against that with a short wait.
  pollfd p{fd, POLLIN, 0};
  std::string out;
  if (::poll(&p, 1, waitMs) == 1) {
    char buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) out.assign(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

// Each of the three separators is tried with and without the 4-byte zero head, and the parser must
// recover the same fields every time. The models also check the USB rule: H81C and H8aT give "USB"
// even on the Ethernet adapter, the others "RJ45".
TEST(SimDiscovery, AnswerVariantsParse) {
  const struct {
    const char* name;
    bool head;
    const char* sep;
    const char* model;
  } cases[] = {{"comma", false, ",", "W9CC01"},      {"crlf", false, "\r\n", "W9DC02"},
               {"lf", false, "\n", "H81C"},          {"head comma", true, ",", "H8aT"},
               {"head crlf", true, "\r\n", "W9QF1"}, {"head lf", true, "\n", "W9EC"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vcisim::DiscoveryConfig cfg;
    cfg.withHead = c.head;
    cfg.separator = c.sep;
    cfg.model = c.model;
    cfg.serialNumber = "W9CC2412A0000123";
    const std::string answer = vcisim::Discovery::BuildAnswer(cfg);
    // The answer starts with four zero bytes exactly when `withHead` is set.
    EXPECT_EQ(answer.compare(0, 4, std::string(4, '\0')) == 0, c.head);
    const service::DiscoveredVci v = ParseAnswer(answer);
    EXPECT_STREQ(v.SN, "W9CC2412A0000123");
    EXPECT_STREQ(v.portNumber, c.model);
    // The config here sets neither vbatt nor softVer, so these are the values BuildAnswer uses by
    // default.
    EXPECT_EQ(v.vbatt, 12000u);
    EXPECT_STREQ(v.softVer, "V1.2.3");
    EXPECT_TRUE(service::IsAcceptedModel(v.portNumber));
    const bool usbModel = std::string(c.model) == "H81C" || std::string(c.model) == "H8aT";
    EXPECT_STREQ(v.connType, usbModel ? "USB" : "RJ45");
  }
  // With vciip a loopback address, connType is taken from the answer's "conntype" field instead of
  // being derived from the adapter.
  vcisim::DiscoveryConfig cfg;
  cfg.withCount = false;
  cfg.fields = {{"vciip", "127.0.0.1"}, {"conntype", "WIFI"}, {"vbatt", "9000"}};
  const service::DiscoveredVci v = ParseAnswer(vcisim::Discovery::BuildAnswer(cfg));
  EXPECT_STREQ(v.connType, "WIFI");
  EXPECT_EQ(v.vbatt, 9000u);
  // Leaving "sn" out yields an empty SN rather than anything left from another field.
  cfg.omit = {"sn"};
  EXPECT_STREQ(ParseAnswer(vcisim::Discovery::BuildAnswer(cfg)).SN, "");
}

// One simulated VCI names one code: the key of its discovery answer (what
// the device page shows) is the remote key its WiFi module answers (what the
// remote page shows), each asked the way the program asks it.
TEST(SimDiscovery, DefaultKeyIsTheWifiModulesRemoteKey) {
  // Both servers bind 127.0.2.1. Discovery listens on 38891, and the WiFi module uses its default
  // port.
  vcisim::DiscoveryConfig discovery;
  discovery.bindAddress = "127.0.2.1";
  discovery.port = 38891;
  vcisim::Discovery sim(discovery);
  vcisim::WifiModuleOptions options;
  options.bindAddress = "127.0.2.1";
  vcisim::WifiModuleServer module(options);
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  ASSERT_TRUE(module.Start(&error)) << error;

  // The probe is four zero bytes, the only probe the simulator answers.
  const service::DiscoveredVci v = ParseAnswer(Ask(discovery.port, std::string(4, '\0')));
  ASSERT_NE(v.SN[0], '\0');
  std::string remoteKey;
  Airtuner tuner;
  // The remote key is asked for with the serial number and address from the discovery answer, as
  // the program asks it. It must have six characters and equal the answer's "key".
  ASSERT_TRUE(tuner.GetRemoteKey(v.SN, "127.0.2.1", remoteKey));
  EXPECT_EQ(remoteKey.size(), 6u) << remoteKey;
  EXPECT_EQ(std::string(v.key), remoteKey);
  module.Stop();
  sim.Stop();
}

// Five zero bytes or a nonzero first byte get no answer within 300 ms, and neither does a probe
// while silent. That leaves two answers counted: the first probe and the one after
// SetSilent(false).
TEST(SimDiscovery, AnswersOnlyFourZeroBytes) {
  vcisim::DiscoveryConfig cfg;
  cfg.bindAddress = "127.0.2.1";
  cfg.port = 38881;
  vcisim::Discovery sim(cfg);
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  // Like a VCI, it names the PC's address that reached it as "testip".
  const std::string answer = Ask(38881, std::string(4, '\0'));
  EXPECT_EQ(answer, vcisim::Discovery::BuildAnswer(cfg, "127.0.2.9"));
  EXPECT_STREQ(ParseAnswer(answer).testIP, "127.0.2.9");
  EXPECT_EQ(Ask(38881, std::string(5, '\0'), 300), "");
  EXPECT_EQ(Ask(38881, std::string("\x01\0\0\0", 4), 300), "");
  sim.SetSilent(true);
  EXPECT_EQ(Ask(38881, std::string(4, '\0'), 300), "");
  sim.SetSilent(false);
  EXPECT_FALSE(Ask(38881, std::string(4, '\0')).empty());
  EXPECT_EQ(sim.answers(), 2u);
  sim.Stop();
}
