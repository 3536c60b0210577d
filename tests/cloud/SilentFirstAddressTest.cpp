// A name whose first address drops every packet (needs root): every HTTP(S)
// client -- the cloud library's request, latest version query and download,
// the mapping client, and the programs that use them -- tries the second
// address beside the first and gets its answer from it, long before the
// first would have had its share of the deadline; with an IPv4 first
// address and with an IPv6 one.  How soon the answer comes is measured by
// bench_address_race.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"
#include "cloud/Cloudtalker.h"
#include "platform/AddressRace.h"
#include "relay/common/MappingClient.h"
#include "support/ScopedEnv.h"
#include "support/SilentFirstAddress.h"
#include "tools/cloud-server/CloudDouble.h"
#include "tools/mapping-double/MappingDouble.h"

namespace korvain::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Every deadline of the clients.  A client that tried the addresses one
// after the other (libcurl by itself) would hold the first for its share of
// the deadline, half of it, before trying the second; through the race the
// second is tried beside the first within a quarter of a second, and the
// first is given up after kAddressTry at the latest.  The bound lies far
// from both, so a busy machine that starts the programs slowly still meets
// it.
constexpr int kDeadlineMs = 40000;
constexpr int kWellWithinMs = kDeadlineMs / 4;
static_assert(kWellWithinMs > 4 * platform::AddressRace::kAddressTry.count());

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Runs `argv` (standard input empty); true when it exits 0 in time.
bool ProgramSucceeds(const std::vector<std::string>& argv, const std::string& out) {
  std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null"};
  command.insert(command.end(), argv.begin(), argv.end());
  const pid_t pid = Spawn(command, out);
  if (pid <= 0) return false;
  const bool ok = ExitCode(ReapChild(pid, kDeadlineMs + 10000)) == 0;
  if (!ok) ADD_FAILURE() << ReadFile(out);
  return ok;
}

TEST(SilentFirstAddress, EveryClientReachesTheSecondAddressWithinItsDeadline) {
  std::string why;
  std::thread([&] {
    SilentFirstAddress network;
    if (!network.Start(&why)) return;
    TempRoot root;
    const std::string certs = root.path() + "/certs";
    if (std::system(("'" + BinPath("make-test-ca.sh") + "' '" + certs + "' " +
                     SilentFirstAddress::kName + " " + SilentFirstAddress::kName6 +
                     " >/dev/null 2>&1")
                        .c_str()) != 0) {
      why = "openssl could not make the test certificates";
      return;
    }
    tools::CloudDouble cloud(certs + "/server.pem", certs + "/server.key");
    ASSERT_TRUE(cloud.Start(SilentFirstAddress::kServer, 0));
    tools::MappingDouble mapping(certs + "/server.pem", certs + "/server.key");
    mapping.SetRelayAddress("10.1.1.1");
    ASSERT_TRUE(mapping.Start(SilentFirstAddress::kServer, 0));

    ScopedEnv env;
    env.Setting("CloudCaFile", certs + "/ca.pem");
    env.Setting("MappingCaFile", certs + "/ca.pem");
    for (const char* setting : {"CloudRequestDeadlineMs", "CloudVersionDeadlineMs",
                                "CloudDownloadDeadlineMs", "MappingDeadlineMs"})
      env.Setting(setting, std::to_string(kDeadlineMs));
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) env.Unset(name);
    const std::string out = root.path() + "/out.txt";
    const std::string file = root.path() + "/file.bin";

    struct Client {
      const char* name;
      // One exchange with the servers at `cloudBase` and `mappingBase`;
      // true when it got its answer.
      std::function<bool(const std::string& cloudBase)> call;
    };
    const Client clients[] = {
        {"request",
         [](const std::string&) {
           Cloudtalker talker;
           std::string mobile = "13800000000";
           return talker.GetSMSAuthCode(mobile) == 200u;
         }},
        {"latest version",
         [](const std::string&) {
           Cloudtalker talker;
           std::string value;
           return talker.keyGetValue("SN1", "SW1", "versionNo", value) == 0u;
         }},
        {"download",
         [&](const std::string& base) {
           Cloudtalker talker;
           if (!talker.DownloadFile(base + "/dl/good?size=1024", file)) return false;
           PollUntil([&] { return talker.GetDownloadFileStatus() != DOWNLOAD_RUNNING; },
                     kDeadlineMs + 10000);
           return talker.GetDownloadFileStatus() == DOWNLOAD_DONE;
         }},
        {"mapping lookup",
         [](const std::string&) {
           const relay::MappingAnswer answer = relay::MappingGet(
               "/prod-api/api/mapping-service/client?sn=V2A0123456789ABC&code=123456",
               {{"authorization", "x"}});
           return answer.ok && answer.status == 200;
         }},
        {"cloudtalker-cli latest",
         [&](const std::string&) {
           return ProgramSucceeds({BinPath("cloudtalker-cli"), "latest", "SN1", "SW1"}, out);
         }},
        {"cloudtalker-cli sms",
         [&](const std::string&) {
           return ProgramSucceeds({BinPath("cloudtalker-cli"), "sms", "13800000000"}, out);
         }},
        {"cloudtalker-cli download",
         [&](const std::string& base) {
           return ProgramSucceeds(
               {BinPath("cloudtalker-cli"), "download", base + "/dl/good?size=1024", file}, out);
         }},
        {"linkhaven-cli lookup",
         [&](const std::string&) {
           return ProgramSucceeds(
               {BinPath("linkhaven-cli"), "lookup", "V2A0123456789ABC", "123456"}, out);
         }},
        {"linkrover-cli lookup",
         [&](const std::string&) {
           return ProgramSucceeds({BinPath("linkrover-cli"), "lookup"}, out);
         }},
    };
    for (const char* name : {SilentFirstAddress::kName, SilentFirstAddress::kName6}) {
      const std::string cloudBase =
          "https://" + std::string(name) + ":" + std::to_string(cloud.port());
      env.Setting("CloudApiUrl", cloudBase);
      env.Setting("MappingServiceUrl",
                  "https://" + std::string(name) + ":" + std::to_string(mapping.port()));
      for (const Client& client : clients) {
        SCOPED_TRACE(std::string(client.name) + ", " + name);
        const auto start = Clock::now();
        EXPECT_TRUE(client.call(cloudBase));
        EXPECT_LT(MsSince(start), kWellWithinMs);
      }
    }
    mapping.Stop();
    cloud.Stop();
  }).join();
  if (!why.empty()) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace korvain::test
