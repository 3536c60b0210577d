// The mapping-service client against hostile peers: every exchange (the
// lookups' GET, the session records' POST) ends within its deadline setting
// with its error and holds no more than its body cap, and so do the lookup
// programs, whatever the peer does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "TempRoot.h"
#include "TestProcess.h"
#include "relay/common/MappingClient.h"
#include "support/HostilePeer.h"
#include "support/ScopedEnv.h"

namespace {

using korvain::relay::MappingAnswer;
using korvain::test::Hostile;
using korvain::test::HostilePeer;
using Clock = std::chrono::steady_clock;

constexpr const char* kAddress = "127.0.50.1";
constexpr int kDeadlineMs = 1500;
// Room for a loaded machine past the deadline; the peers hold a client
// without the bounds for far longer (the trickle for good).
constexpr int kSlackMs = 5000;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class MappingClientBounds : public ::testing::Test {
 protected:
  void Use(const HostilePeer& peer) {
    env_.Setting("MappingServiceUrl",
                 "http://" + std::string(kAddress) + ":" + std::to_string(peer.port()));
  }
  void SetUp() override {
    env_.Setting("MappingDeadlineMs", std::to_string(kDeadlineMs));
    env_.Setting("MappingMaxBytes", "65536");
  }
  korvain::test::ScopedEnv env_;
  korvain::test::TempRoot root_;
};

TEST_F(MappingClientBounds, EveryHostilePeerEndsWithinTheDeadlineAndTheCap) {
  for (const auto& c : korvain::test::kHostileCases) {
    for (const bool post : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (post ? " (POST)" : " (GET)"));
      HostilePeer peer(kAddress, c.kind);
      ASSERT_TRUE(peer.ok());
      Use(peer);
      const long before = korvain::test::PeakResidentKiB();
      const auto start = Clock::now();
      const MappingAnswer answer =
          post ? korvain::relay::MappingPost("/record", {{"authorization", "x"}}, "{}",
                                             "application/json", 5000)
               : korvain::relay::MappingGet("/list", {{"authorization", "x"}});
      const long long took = MsSince(start);
      EXPECT_FALSE(answer.ok);
      EXPECT_LT(took, kDeadlineMs + kSlackMs);
      EXPECT_GE(peer.connections(), 1);
      switch (c.kind) {
        case Hostile::kSilent:
        case Hostile::kTrickle:
          EXPECT_EQ(answer.error, "no whole answer in time");
          EXPECT_GE(took, kDeadlineMs * 9 / 10);
          EXPECT_TRUE(answer.body.empty());
          break;
        case Hostile::kEndlessBody:
          EXPECT_EQ(answer.error, "answer too long");
          EXPECT_TRUE(answer.body.empty());
          EXPECT_LT(korvain::test::PeakResidentKiB() - before, 32 * 1024);
          break;
        case Hostile::kResetInBody:
          EXPECT_FALSE(answer.error.empty());
          EXPECT_LE(answer.body.size(), 65536u);
          break;
        case Hostile::kEndlessHeaders:  // not in the table
          break;
      }
    }
  }
}

// The lookup programs end at the deadline too, with their failure.
TEST_F(MappingClientBounds, LookupProgramsEndWithinTheDeadline) {
  HostilePeer peer(kAddress, Hostile::kTrickle);
  ASSERT_TRUE(peer.ok());
  Use(peer);
  const std::vector<std::vector<std::string>> programs = {
      {korvain::test::BinPath("linkhaven-cli"), "lookup", "V2A0123456789ABC", "123456"},
      {korvain::test::BinPath("linkrover-cli"), "lookup"},
  };
  for (const auto& argv : programs) {
    SCOPED_TRACE(argv[0]);
    const int connections = peer.connections();
    const auto start = Clock::now();
    const pid_t pid = korvain::test::Spawn(argv, root_.path() + "/out.txt");
    ASSERT_GT(pid, 0);
    const int status = korvain::test::ReapChild(pid, kDeadlineMs + kSlackMs);
    EXPECT_NE(status, -1) << "still running after " << MsSince(start) << " ms";
    EXPECT_EQ(korvain::test::ExitCode(status), 1);
    EXPECT_GT(peer.connections(), connections);
  }
}

}  // namespace
