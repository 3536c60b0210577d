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
  for (int i = 0; i < 40; ++i) {
    out = CommandOutput(command);
    if (out.find(expected) != std::string::npos) break;
    ::usleep(100000);
  }
  return out;
}

TEST(RelayPrograms, LinkhavenCliLogsInThroughTheRelayServerProgram) {
  std::string why;
  if (!korvain::test::EnterPrivateNetwork(true, &why)) GTEST_SKIP() << why;
  korvain::test::TempRoot root;
  Program server({BinPath("relay-server"), "--bind", "127.0.0.1", "--port", "11923", "--device",
                  "V2A0E2E000000001:123456:workshop:10.0.0.7"});
  const std::string out = RunUntil(
      BinPath("linkhaven-cli") + " connect 127.0.0.1 V2A0E2E000000001 tech 123456 --seconds 1",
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

}  // namespace
