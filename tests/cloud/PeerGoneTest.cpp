// A web API host that goes away mid-exchange ends the exchange with a
// failure, never the process: every client of the cloud library runs in a
// child whose SIGPIPE is at its default action, against each kind of
// vanishing peer.
#include <gtest/gtest.h>

#include <string>

#include "CloudFixture.h"
#include "cloud/Cloudtalker.h"
#include "support/GonePeer.h"

namespace korvain::test {
namespace {

TEST(PeerGone, CloudClientsSurviveAPeerThatGoesAway) {
  if (!korvain::test::kChildMayStartThreads)
    GTEST_SKIP() << "the forked child starts threads: not under ThreadSanitizer";
  const TestCa& ca = TestCa::Get();
  if (!ca.ok()) GTEST_SKIP() << "openssl could not make the test certificates";
  ScopedEnv env;
  TempRoot root;
  env.Setting("CloudCaFile", ca.caFile());
  env.Setting("CloudDownloadTimeoutMs", "1000");
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) env.Unset(name);

  struct Client {
    const char* name;
    bool slowWhenSilent;  // its own time-out is long: not run against the silent peer
    // True when the call came back as it should (a status that arrived
    // before the body was cut still counts for the account call).
    std::function<bool(const std::string& base)> call;
  };
  const Client clients[] = {
      {"account call", false,
       [](const std::string&) {
         Cloudtalker cloud;
         std::string mobile = "13800000000";
         const unsigned long status = cloud.GetSMSAuthCode(mobile);
         return status == 0u || status == 200u;
       }},
      {"latest version", true,
       [](const std::string&) {
         Cloudtalker cloud;
         std::string value;
         return cloud.keyGetValue("V2A0123456789ABC", "SW1", "url", value) == 999u;
       }},
      {"download", false,
       [&root](const std::string& base) {
         Cloudtalker cloud;
         const std::string file = root.path() + "/file.bin";
         if (!cloud.DownloadFile(base + "/dl/file.bin", file)) return false;
         PollUntil([&] { return cloud.GetDownloadFileStatus() != DOWNLOAD_RUNNING; });
         const unsigned status = cloud.GetDownloadFileStatus();
         return status != DOWNLOAD_RUNNING && status != DOWNLOAD_DONE;
       }},
  };
  for (PeerEnd end : {PeerEnd::kSilent, PeerEnd::kCloseAfterHello, PeerEnd::kCloseAfterHandshake,
                      PeerEnd::kResetInBody}) {
    for (const Client& client : clients) {
      if (end == PeerEnd::kSilent && client.slowWhenSilent) continue;
      SCOPED_TRACE(std::string(client.name) + ", peer " + PeerEndName(end));
      GonePeer peer(kSilentAddress, end, ca.goodCert(), ca.goodKey());
      ASSERT_TRUE(peer.ok());
      const std::string base =
          "https://" + std::string(kSilentAddress) + ":" + std::to_string(peer.port());
      env.Setting("CloudApiUrl", base);
      EXPECT_EQ(ExitInChild([&] { return client.call(base); }), "exit 0");
      EXPECT_GE(peer.connections(), 1);
    }
  }
}

}  // namespace
}  // namespace korvain::test
