// The relay programs together, as a person runs them: the relay-server and
// mapping-double programs, and linkhaven-cli driving Linkhaven.so, inside a
// private network namespace with the loopback adapter's addresses.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/RootPath.h"
#include "platform/UserFolder.h"
#include "relay/LocalSockets.h"
#include "support/Netns.h"
#include "support/ScopedEnv.h"

namespace {

using korvain::test::BinPath;
using korvain::test::CommandOutput;

// A program running in the background until the test ends.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args) : pid_(korvain::test::Spawn(args)) {}
  ~Program() {
    if (pid_ > 0) korvain::test::StopChild(pid_, -1);
  }

 private:
  pid_t pid_ = -1;
};

std::string RunUntil(const std::string& command, const std::string& expected) {
  std::string out;
  korvain::test::PollUntil(
      [&] {
        out = CommandOutput(command);
        return out.find(expected) != std::string::npos;
      },
      4000, 100);
  return out;
}

TEST(RelayPrograms, LinkhavenCliLogsInThroughTheRelayServerProgram) {
  std::string why;
  if (!korvain::test::EnterPrivateNetwork(true, &why)) GTEST_SKIP() << why;
  korvain::test::TempRoot root;
  // Every documented option of both programs, once.
  Program server({BinPath("relay-server"), "--bind", "127.0.0.1", "--port", "11923", "--seed",
                  "0x5eed", "--device", "V2A0E2E000000001:123456:workshop:10.0.0.7", "--split-seed",
                  "--split-frames", "-v"});
  const std::string out = RunUntil(BinPath("linkhaven-cli") +
                                       " connect 127.0.0.1 V2A0E2E000000001 tech 123456"
                                       " --doip 1 --seconds 1",
                                   "construct: status 0");
  EXPECT_NE(out.find("construct: status 0 (SER_SOCKET_STATUS_NO_ERR)"), std::string::npos) << out;
  EXPECT_NE(out.find("peer 10.0.0.7 user workshop"), std::string::npos) << out;
  const std::string refused = CommandOutput(
      BinPath("linkhaven-cli") + " connect 127.0.0.1 V2A0E2E000000001 tech 111111 --seconds 1");
  EXPECT_NE(refused.find("construct: status 5 (SER_SOCKET_STATUS_ERR_KEY)"), std::string::npos)
      << refused;
}

TEST(RelayPrograms, LinkhavenCliLooksUpTheRelayServer) {
  korvain::test::TempRoot root;
  Program mapping(
      {BinPath("mapping-double"), "--bind", "127.0.3.20", "--port", "18080", "--ip", "127.0.3.21"});
  korvain::test::ScopedEnv env;
  env.Setting("MappingServiceUrl", "http://127.0.3.20:18080");
  const std::string out =
      RunUntil(BinPath("linkhaven-cli") + " lookup V2A0E2E000000001 123456", "ok 127.0.3.21");
  EXPECT_EQ(out, "ok 127.0.3.21\n");
}

// Linkrover's log is the library's, open from its loading on: the lookup,
// which runs before any object exists, leaves its failure line there.
TEST(RelayPrograms, LinkroverCliLookupFailureIsLogged) {
  korvain::test::TempRoot root;
  const std::string folder = korvain::platform::UserWindowsPath("C:\\ProgramData\\Quorvex");
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  korvain::test::ScopedEnv env;
  env.Setting("MappingServiceUrl", "http://127.0.3.22:9");  // nobody there
  const std::string out = CommandOutput(BinPath("linkrover-cli") + " lookup");
  EXPECT_NE(out.find("failed"), std::string::npos) << out;
  const std::string log = CommandOutput("cat '" + folder + "'/Linkrover*.log 2>/dev/null");
  EXPECT_NE(log.find("HTTP GET failure"), std::string::npos) << log;
}

// The documented https form: mapping-double --cert PEM --key PEM, looked up
// with the test CA as the trusted one.
TEST(RelayPrograms, MappingDoubleAnswersOverHttpsWithItsCertificate) {
  korvain::test::TempRoot root;
  const std::string dir = root.path();
  const std::string script =
      "cd '" + dir +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
      " -subj /CN=korvain-test-ca"
      " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr"
      " -subj /CN=127.0.3.22 && printf 'subjectAltName=IP:127.0.3.22\\n' > server.ext"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
      " -out server.pem -days 2 -extfile server.ext";
  if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "openssl could not make the test certificates";
  }
  Program mapping({BinPath("mapping-double"), "--bind", "127.0.3.22", "--port", "18443", "--ip",
                   "127.0.3.23", "--status", "200", "--cert", dir + "/server.pem", "--key",
                   dir + "/server.key"});
  korvain::test::ScopedEnv env;
  env.Setting("MappingServiceUrl", "https://127.0.3.22:18443");
  env.Setting("MappingCaFile", dir + "/ca.pem");
  const std::string out =
      RunUntil(BinPath("linkhaven-cli") + " lookup V2A0E2E000000001 123456", "ok 127.0.3.23");
  EXPECT_EQ(out, "ok 127.0.3.23\n");
  // A certificate without its key is refused on the command line.
  EXPECT_NE(CommandOutput(BinPath("mapping-double") + " --cert " + dir + "/server.pem 2>&1")
                .find("--cert and --key go together"),
            std::string::npos);
}

// The DoIP unit stand-in as the README runs it: a vehicle identification
// request is answered from its own address with the announcement, anything
// else is not, and a TCP connection is echoed.
TEST(RelayPrograms, DoipStandinAnnouncesAndEchoes) {
  Program unit({BinPath("doip-standin"), "--bind", "127.0.3.30", "--port", "13400", "--vin",
                "WDB00000000000042", "-v"});
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv{0, 200000};
  ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  sockaddr_in to = korvain::test::Address("127.0.3.30", 13400);
  auto ask = [&](const std::string& request, sockaddr_in* from) {
    uint8_t answer[64];
    socklen_t length = sizeof(*from);
    ::sendto(udp, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    const ssize_t n =
        ::recvfrom(udp, answer, sizeof(answer), 0, reinterpret_cast<sockaddr*>(from), &length);
    return n > 0 ? std::string(reinterpret_cast<char*>(answer), static_cast<size_t>(n))
                 : std::string();
  };
  const std::string identification("\x02\xFD\x00\x01\x00\x00\x00\x00", 8);
  sockaddr_in from{};
  std::string answer;
  for (int i = 0; i < 25 && answer.empty(); ++i) answer = ask(identification, &from);
  ASSERT_EQ(answer.size(), 41u);
  EXPECT_EQ(answer.substr(0, 8), std::string("\x02\xFD\x00\x04\x00\x00\x00\x21", 8));
  EXPECT_EQ(answer.substr(8, 17), "WDB00000000000042");
  EXPECT_EQ(from.sin_addr.s_addr, to.sin_addr.s_addr);
  // A wrong inverse version byte and a short datagram get no answer; the
  // identification after them shows they were read.
  EXPECT_EQ(ask(std::string("\x02\xFC\x00\x01\x00\x00\x00\x00", 8), &from), "");
  EXPECT_EQ(ask(std::string("\x02\xFD\x00\x01", 4), &from), "");
  EXPECT_EQ(ask(identification, &from).size(), 41u);
  ::close(udp);

  const int tcp = korvain::test::ConnectFrom(nullptr, "127.0.3.30", 13400);
  ASSERT_GE(tcp, 0);
  const std::string diag("\x02\xFD\x80\x01\x00\x00\x00\x02\x0E\x00", 10);
  ASSERT_TRUE(korvain::test::SendAll(tcp, diag.data(), diag.size()));
  std::string echoed(diag.size(), '\0');
  EXPECT_TRUE(korvain::test::ReadAll(tcp, &echoed[0], echoed.size()));
  EXPECT_EQ(echoed, diag);
  ::close(tcp);
}

}  // namespace
