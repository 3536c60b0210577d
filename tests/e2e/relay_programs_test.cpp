// The relay programs together, as a person runs them: the relay-server and
// mapping-double programs, and linkhaven-cli driving Linkhaven.so, inside a
// private network namespace with the loopback adapter's addresses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/RootPath.h"
#include "relay/Netns.h"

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
  ::setenv("KORVAIN_SETTING_MAPPINGSERVICEURL", "http://127.0.3.20:18080", 1);
  const std::string out =
      RunUntil(BinPath("linkhaven-cli") + " lookup V2A0E2E000000001 123456", "ok");
  EXPECT_EQ(out, "ok 127.0.3.21\n");
  ::unsetenv("KORVAIN_SETTING_MAPPINGSERVICEURL");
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
  ::setenv("KORVAIN_SETTING_MAPPINGSERVICEURL", "https://127.0.3.22:18443", 1);
  ::setenv("KORVAIN_SETTING_MAPPINGCAFILE", (dir + "/ca.pem").c_str(), 1);
  const std::string out =
      RunUntil(BinPath("linkhaven-cli") + " lookup V2A0E2E000000001 123456", "ok");
  EXPECT_EQ(out, "ok 127.0.3.23\n");
  ::unsetenv("KORVAIN_SETTING_MAPPINGSERVICEURL");
  ::unsetenv("KORVAIN_SETTING_MAPPINGCAFILE");
  // A certificate without its key is refused on the command line.
  EXPECT_NE(CommandOutput(BinPath("mapping-double") + " --cert " + dir + "/server.pem 2>&1")
                .find("--cert and --key go together"),
            std::string::npos);
}

}  // namespace
