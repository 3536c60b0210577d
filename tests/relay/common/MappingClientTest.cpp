// The mapping-service client against hostile peers: every exchange (the
// lookups' GET, the session records' POST) ends within its deadline setting
// with its error and holds no more than its body cap, and so do the lookups
// (Linkrover's export, the lookup programs), which say why their one request
// failed, whatever the peer does.  A status line of 30,000 bytes followed by
// a whole answer may be taken or refused; a whole answer has the status
// libcurl read, and a lookup takes only a 200 with a body as its answer; an
// answer that breaks the protocol is none.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/Settings.h"
#include "relay/common/MappingClient.h"
#include "support/AcceptQueue.h"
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
  static std::string Url(const HostilePeer& peer) {
    return "http://" + std::string(kAddress) + ":" + std::to_string(peer.port());
  }
  void Use(const HostilePeer& peer) { env_.Setting("MappingServiceUrl", Url(peer)); }
  // Where the program `i` of a test writes what it says.
  std::string Output(size_t i) const { return root_.path() + "/out" + std::to_string(i) + ".txt"; }
  void SetUp() override {
    env_.Setting("MappingDeadlineMs", std::to_string(kDeadlineMs));
    env_.Setting("MappingMaxBytes", "65536");
  }
  korvain::test::ScopedEnv env_;
  korvain::test::TempRoot root_;
};

// The error of an exchange with each hostile peer (its body cap, 64 KiB, is
// below the length the resetting peer announces).
const char* ErrorFor(Hostile kind) {
  switch (korvain::test::EndOf(kind)) {
    case korvain::test::HostileEnd::kTime:
      return "no whole answer in time";
    case korvain::test::HostileEnd::kWhole:
    case korvain::test::HostileEnd::kRefused:
    case korvain::test::HostileEnd::kTaken:
    case korvain::test::HostileEnd::kEmpty:
      return "";
    case korvain::test::HostileEnd::kBroken:
      return "answer broke the protocol";
    default:
      return "answer too long";
  }
}

TEST_F(MappingClientBounds, EveryHostilePeerEndsWithinTheDeadlineAndTheCap) {
  for (const auto& c : korvain::test::kHostileCases) {
    for (const bool post : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (post ? " (POST)" : " (GET)"));
      HostilePeer peer(kAddress, c.kind);
      ASSERT_TRUE(peer.ok());
      Use(peer);
      // The peak of this exchange alone, not of whatever ran before it.
      const long before = korvain::test::ResetPeakResident();
      ASSERT_GE(before, 0) << "the peak of resident memory cannot be reset";
      const auto start = Clock::now();
      const MappingAnswer answer =
          post ? korvain::relay::MappingPost("/record", {{"authorization", "x"}}, "{}",
                                             "application/json", 5000)
               : korvain::relay::MappingGet("/list", {{"authorization", "x"}});
      const long long took = MsSince(start);
      EXPECT_LT(took, kDeadlineMs + kSlackMs);
      EXPECT_GE(peer.connections(), 1);
      EXPECT_LT(korvain::test::PeakResidentKiB() - before, 32 * 1024);
      EXPECT_LE(answer.body.size(), 65536u);
      if (c.kind == Hostile::kLongStatus) {
        EXPECT_TRUE(answer.ok ? answer.status == 200 && answer.body == "{}"
                              : !answer.error.empty());
        continue;
      }
      const korvain::test::HostileEnd end = korvain::test::EndOf(c.kind);
      if (end == korvain::test::HostileEnd::kRefused || end == korvain::test::HostileEnd::kTaken ||
          end == korvain::test::HostileEnd::kEmpty) {
        EXPECT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.status, korvain::test::StatusOf(c.kind));
        EXPECT_EQ(answer.body, korvain::test::BodyOf(c.kind, "{}"));
        continue;
      }
      if (end == korvain::test::HostileEnd::kBroken) {
        // Seen in the head, at once: the peer would hold the connection.
        EXPECT_LT(took, kDeadlineMs * 9 / 10);
      }
      EXPECT_FALSE(answer.ok);
      EXPECT_TRUE(answer.body.empty());
      EXPECT_EQ(answer.error, ErrorFor(c.kind));
      if (ErrorFor(c.kind) == std::string("no whole answer in time")) {
        EXPECT_GE(took, kDeadlineMs * 9 / 10);
      }
    }
  }
}

// What a peer answers the lookups: the list a lookup would take.
const std::string kRoverList = R"({"data":[{"ip":"10.6.6.6"}]})";
const std::string kHavenAnswer = R"({"data":{"ip":"10.6.6.6"}})";

// Linkrover's export finds the address only in a 200 answer that lists it,
// as libcurl reads the answer: an error status, a redirect or an empty 2xx
// that carries a list is no answer, and leaves the buffer as it was.
TEST_F(MappingClientBounds, LinkroverExportTakesOnlyA200List) {
  void* library = ::dlopen(korvain::test::BinPath("Linkrover.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  using GetServerIp = bool (*)(char*);
  const auto getServerIp = reinterpret_cast<GetServerIp>(::dlsym(library, "Linkrover_GetServerIp"));
  ASSERT_NE(getServerIp, nullptr);
  for (const auto& c : korvain::test::kHostileCases) {
    SCOPED_TRACE(c.name);
    HostilePeer peer(kAddress, c.kind, std::string(), std::string(), std::chrono::milliseconds(100),
                     kRoverList);
    ASSERT_TRUE(peer.ok());
    Use(peer);
    char address[20] = {};
    const auto start = Clock::now();
    const bool found = getServerIp(address);
    EXPECT_LT(MsSince(start), kDeadlineMs + kSlackMs);
    EXPECT_EQ(found, address[0] != '\0');
    const korvain::test::HostileEnd end = korvain::test::EndOf(c.kind);
    if (end == korvain::test::HostileEnd::kTaken) {
      EXPECT_STREQ(address, "10.6.6.6");
    } else if (end == korvain::test::HostileEnd::kWhole) {
      EXPECT_TRUE(!found || std::string(address) == "10.6.6.6") << address;
    } else {
      EXPECT_FALSE(found) << address;
    }
  }
  ::dlclose(library);
}

// The lookup programs end within the deadline too, whatever the peer does,
// with one request each and the reason that this request ended with (a
// second request to learn why may meet another end: a peer still busy with
// the first, a slower build's later moment).  Both take only a 200 answer
// with the relay server in it, and both say "HTTP status code = N" of any
// other status, whatever its body lists.  The two run side by side, each
// with a peer of its own.
TEST_F(MappingClientBounds, LookupProgramsEndWithinTheDeadline) {
  struct Program {
    std::vector<std::string> argv;
    std::string answer;         // what its peer answers: the relay server it would take
    std::string exchangeError;  // what they say before the exchange's error
    std::string emptyError;     // what they say of a 200 without a body
  };
  const Program programs[] = {
      {{korvain::test::BinPath("linkhaven-cli"), "lookup", "V2A0123456789ABC", "123456"},
       kHavenAnswer,
       "HTTP GET error = ",
       "response format error"},
      {{korvain::test::BinPath("linkrover-cli"), "lookup"},
       kRoverList,
       "HTTP GET failure: ",
       "HTTP GET failure: the answer has no body"},
  };
  constexpr size_t kPrograms = std::size(programs);
  for (const auto& c : korvain::test::kHostileCases) {
    std::unique_ptr<HostilePeer> peers[kPrograms];
    pid_t pids[kPrograms] = {};
    const auto start = Clock::now();
    for (size_t i = 0; i < kPrograms; ++i) {
      peers[i] = std::make_unique<HostilePeer>(kAddress, c.kind, std::string(), std::string(),
                                               std::chrono::milliseconds(100), programs[i].answer);
      if (!peers[i]->ok()) continue;
      pids[i] = korvain::test::Spawn(
          programs[i].argv, Output(i),
          {korvain::platform::Settings::EnvName("MappingServiceUrl") + "=" + Url(*peers[i])});
    }
    for (size_t i = 0; i < kPrograms; ++i) {
      const Program& program = programs[i];
      SCOPED_TRACE(program.argv[0] + ", peer " + c.name);
      ASSERT_TRUE(peers[i]->ok());
      ASSERT_GT(pids[i], 0);
      const int status = korvain::test::ReapChild(pids[i], kDeadlineMs + kSlackMs);
      EXPECT_NE(status, -1) << "still running after " << MsSince(start) << " ms";
      const std::string said = korvain::test::ReadFile(Output(i));
      EXPECT_EQ(korvain::test::ExitCode(status), said == "ok 10.6.6.6\n" ? 0 : 1) << said;
      const korvain::test::HostileEnd end = korvain::test::EndOf(c.kind);
      const std::string error = ErrorFor(c.kind);
      const std::string refused =
          "failed (HTTP status code = " + std::to_string(korvain::test::StatusOf(c.kind)) + ")\n";
      if (end == korvain::test::HostileEnd::kRefused) {
        EXPECT_EQ(said, refused);
      } else if (end == korvain::test::HostileEnd::kEmpty) {
        EXPECT_EQ(said, korvain::test::StatusOf(c.kind) == 200
                            ? "failed (" + program.emptyError + ")\n"
                            : refused);
      } else if (end == korvain::test::HostileEnd::kTaken) {
        EXPECT_EQ(said, "ok 10.6.6.6\n");
      } else if (error.empty()) {
        // The whole answer, taken, names the relay server; refused, the
        // exchange failed.
        const std::string failed = "failed (" + program.exchangeError;
        EXPECT_TRUE(said == "ok 10.6.6.6\n" ||
                    (said.rfind(failed, 0) == 0 && said.size() > failed.size() + 2))
            << said;
      } else {
        EXPECT_EQ(said, "failed (" + program.exchangeError + error + ")\n");
      }
      EXPECT_EQ(korvain::test::ConnectionsSince(*peers[i], kAddress, 0), 1);
    }
  }
}

}  // namespace
