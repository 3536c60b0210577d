// Every exchange of the cloud library (a CVqHttp request, the latest-version
// query, a download, the logins) ends within its deadline setting with its
// error and holds no more than its caps, whatever a hostile web API host
// does (a status line of 30,000 bytes followed by a whole answer may be
// taken or refused, but ends as cleanly); a whole answer is read with the
// status libcurl read, and one that breaks the protocol is no answer; a
// login takes a token only from a 2xx answer; the command-line calls report
// each failed exchange as failed, and the reason it ended with, and a login
// refused by its status that status.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CloudFixture.h"
#include "cloud/CVqHttp.h"
#include "cloud/Cloudtalker.h"
#include "platform/Settings.h"
#include "support/AcceptQueue.h"
#include "support/HostilePeer.h"

namespace korvain::test {
namespace {

using Clock = std::chrono::steady_clock;

// A login answer that grants a token, whatever status it comes with.
constexpr const char* kGrantedToken = "a-token-of-a-login-answer";
const std::string kGrantingAnswer = std::string(R"({"id_token":")") + kGrantedToken + "\"}";

// The cloud client's settings for a test against a hostile peer: the test
// CA, every deadline at `deadlineMs`, small caps and no proxy.
void BoundClient(ScopedEnv& env, const TestCa& ca, int deadlineMs) {
  env.Setting("CloudCaFile", ca.caFile());
  env.Setting("CloudRequestDeadlineMs", std::to_string(deadlineMs));
  env.Setting("CloudVersionDeadlineMs", std::to_string(deadlineMs));
  env.Setting("CloudDownloadDeadlineMs", std::to_string(deadlineMs));
  env.Setting("CloudRequestMaxBytes", "65536");
  env.Setting("CloudDownloadMaxMiB", "1");
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) env.Unset(name);
}

TEST(HostilePeers, EveryCloudExchangeEndsWithinItsDeadlineAndCap) {
  const TestCa& ca = TestCa::Get();
  if (!ca.ok()) GTEST_SKIP() << "openssl could not make the test certificates";
  constexpr int kDeadlineMs = 1500;
  // Room for a loaded machine; the peers hold an exchange without its
  // bounds for far longer (the trickle for good).
  constexpr int kSlackMs = 5000;
  ScopedEnv env;
  TempRoot root;
  BoundClient(env, ca, kDeadlineMs);

  // A login's answer, whatever its status: a token a 2xx answer would grant.
  const auto login = [](bool sms) {
    return [sms](const std::string&, Hostile kind) {
      Cloudtalker cloud;
      std::string user = sms ? "13800000000" : "user@example.com", secret = "123456";
      std::string token = "before";
      const bool ok =
          sms ? cloud.UserLogin(user, secret, token) : cloud.UserLoginEmail(user, secret, token);
      switch (EndOf(kind)) {
        case HostileEnd::kTaken:
          return ok && token == kGrantedToken;
        case HostileEnd::kWhole:
          return ok ? token == kGrantedToken : token == "before";
        default:
          return !ok && token == "before";
      }
    };
  };
  struct Client {
    const char* name;
    // Runs one exchange against `base`; true when it ended as it should
    // for `kind`.
    std::function<bool(const std::string& base, Hostile kind)> call;
    std::string answer = "{}";  // the body of the peer's whole answers
  };
  const Client clients[] = {
      {"request",
       [](const std::string& base, Hostile kind) {
         CVqHttp http;
         const std::string text =
             http.SendHttpOrHttpsRequest(base + "/api/anything", HTTP_REQUEST_GET, "", "");
         const HttpInterfaceError error = http.GetErrorCode();
         switch (EndOf(kind)) {
           case HostileEnd::kTime:
             return error == HTTP_ERROR_TIMEOUT;
           case HostileEnd::kWhole:
             return (error == HTTP_ERROR_NONE && text == "{}") || error == HTTP_ERROR_TRANSFER;
           case HostileEnd::kRefused:
           case HostileEnd::kTaken:
           case HostileEnd::kEmpty:
             // Whole: the status and the body are the caller's to judge.
             return error == HTTP_ERROR_NONE && http.GetRespCode() == unsigned(StatusOf(kind)) &&
                    text == BodyOf(kind, "{}");
           default:
             return error == HTTP_ERROR_TRANSFER;
         }
       }},
      {"latest version",
       [](const std::string&, Hostile kind) {
         Cloudtalker cloud;
         std::string value;
         const unsigned result = cloud.keyGetValue("V2A0123456789ABC", "SW1", "url", value);
         // The whole answer "{}" has no "url".
         switch (EndOf(kind)) {
           case HostileEnd::kRefused:
             return result == 2u;
           case HostileEnd::kEmpty:
             return result == (StatusOf(kind) == 200 ? 3u : 2u);
           case HostileEnd::kTaken:
             return result == 1u;
           case HostileEnd::kWhole:
             return result == 999u || result == 1u;
           default:
             return result == 999u;
         }
       }},
      {"download",
       [&root](const std::string& base, Hostile kind) {
         Cloudtalker cloud;
         if (!cloud.DownloadFile(base + "/dl/file.bin", root.path() + "/file.bin")) return false;
         PollUntil([&] { return cloud.GetDownloadFileStatus() != DOWNLOAD_RUNNING; });
         const unsigned status = cloud.GetDownloadFileStatus();
         switch (EndOf(kind)) {
           case HostileEnd::kTaken:
             return status == DOWNLOAD_DONE;
           case HostileEnd::kEmpty:
             // An empty file is a file; a 204 is none.
             return status == (StatusOf(kind) == 200 ? DOWNLOAD_DONE : DOWNLOAD_ERR_RECEIVE);
           case HostileEnd::kRefused:
             return status == DOWNLOAD_ERR_RECEIVE;
           case HostileEnd::kWhole:
             return status != DOWNLOAD_RUNNING;
           default:
             return status != DOWNLOAD_RUNNING && status != DOWNLOAD_DONE;
         }
       }},
      {"sms login", login(true), kGrantingAnswer},
      {"e-mail login", login(false), kGrantingAnswer},
  };
  for (const auto& c : kHostileCases) {
    for (const Client& client : clients) {
      SCOPED_TRACE(std::string(client.name) + ", peer " + c.name);
      HostilePeer peer(kSilentAddress, c.kind, ca.goodCert(), ca.goodKey(),
                       std::chrono::milliseconds(100), client.answer);
      ASSERT_TRUE(peer.ok());
      const std::string base =
          "https://" + std::string(kSilentAddress) + ":" + std::to_string(peer.port());
      env.Setting("CloudApiUrl", base);
      // The peak of this exchange alone, not of whatever ran before it.
      const long before = ResetPeakResident();
      ASSERT_GE(before, 0) << "the peak of resident memory cannot be reset";
      const auto start = Clock::now();
      EXPECT_TRUE(client.call(base, c.kind));
      const auto took =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      EXPECT_LT(took, kDeadlineMs + kSlackMs);
      EXPECT_LT(PeakResidentKiB() - before, 64 * 1024);
      EXPECT_GE(peer.connections(), 1);
      // The failure came from what the peer did: the time it held the
      // exchange, or (past a handshake) the request it read and answered.
      if (EndOf(c.kind) == HostileEnd::kTime) {
        EXPECT_GE(took, kDeadlineMs * 9 / 10);
      } else {
        // The peer counts what it sent once its write has returned, which
        // may be after the client has read it and ended.
        EXPECT_TRUE(PollUntil([&] { return peer.requests() >= 1; }, 2000));
        EXPECT_TRUE(PollUntil([&] { return peer.bodySent() >= 1u; }, 2000));
      }
    }
  }
}

// What the command-line calls say of an exchange with each peer that got no
// answer, at `where`, with the caps of the test below; "" for the whole
// answer, which may be taken or refused.
std::string ReasonFor(Hostile kind, const std::string& where) {
  switch (EndOf(kind)) {
    case HostileEnd::kTime:
      return "no whole answer from " + where + " in time";
    case HostileEnd::kHeadCap:
      return "the answer of " + where +
             " has a head or trailer past its cap (HttpHeadMaxBytes, 65536 bytes)";
    case HostileEnd::kBodyCap:
      return "the answer of " + where + " is longer than its cap (CloudRequestMaxBytes, " +
             std::to_string(2 << 20) + " bytes)";
    case HostileEnd::kCut:
      return where + " ended the connection before the whole answer";
    case HostileEnd::kBroken:
      return "the answer of " + where + " is no valid HTTP answer";
    case HostileEnd::kWhole:
    case HostileEnd::kRefused:
    case HostileEnd::kTaken:
    case HostileEnd::kEmpty:
      break;
  }
  return std::string();
}

// The command-line calls fail (exit 1, no success status) whenever the
// exchange failed, whatever the head of the answer said, and name the
// reason that their one exchange ended with (asking again could meet
// another end, or repeat a POST); a whole answer after a long status line
// may be taken (exit 0); a whole answer counts with the status libcurl
// read: a refusal fails with its status (a login too, whatever token its
// body carries; a 401 after its one retry), a 200 passes.  The calls of one
// peer's kind run side by side, each with a peer of its own.
TEST(HostilePeers, CommandLineCallsReportEveryHostileExchangeOnceWithItsReason) {
  const TestCa& ca = TestCa::Get();
  if (!ca.ok()) GTEST_SKIP() << "openssl could not make the test certificates";
  // Room for the calls that run beside each other to reach their caps.
  constexpr int kDeadlineMs = 3000;
  constexpr int kWaitMs = kDeadlineMs + 8000;
  ScopedEnv env;
  TempRoot root;
  BoundClient(env, ca, kDeadlineMs);
  env.ClearSetting("HttpHeadMaxBytes");
  // Above the length the resetting peer announces: its cut is the reason.
  env.Setting("CloudRequestMaxBytes", std::to_string(2 << 20));
  const std::string cli = BinPath("cloudtalker-cli");
  struct Call {
    std::vector<std::string> args;  // "DL" stands for a download address of the peer
    const char* before;             // what it prints without an answer, around the reason
    const char* after;
    std::string answer = "{}";  // the body of its peer's whole answers
  };
  const Call calls[] = {
      {{"sms", "13800000000"}, "sms: 0 (no answer: ", ")\n"},
      {{"email", "user@example.com"}, "email: 0 (no answer: ", ")\n"},
      {{"register", "user@example.com", "123456"}, "register: 0 (no answer: ", ")\n"},
      {{"reset", "user@example.com", "123456"}, "reset: 0 (no answer: ", ")\n"},
      {{"login-sms", "13800000000", "123456"},
       "login-sms: failed (no answer: ",
       ")\n",
       kGrantingAnswer},
      {{"login-email", "user@example.com"},
       "login-email: failed (no answer: ",
       ")\n",
       kGrantingAnswer},
      {{"latest", "V2A0123456789ABC", "SW1"}, "latest: 999 (no answer: ", ")\n"},
      {{"info", "V2A0123456789ABC", "SW1"}, "info: failed (no answer: ", ")\n"},
      // Says only which step failed.
      {{"download", "DL"}, nullptr, nullptr},
  };
  constexpr size_t kCalls = std::size(calls);
  for (const auto& c : kHostileCases) {
    std::unique_ptr<HostilePeer> peers[kCalls];
    pid_t pids[kCalls] = {};
    for (size_t i = 0; i < kCalls; ++i) {
      peers[i] = std::make_unique<HostilePeer>(kSilentAddress, c.kind, ca.goodCert(), ca.goodKey(),
                                               std::chrono::milliseconds(100), calls[i].answer);
      if (!peers[i]->ok()) continue;
      const std::string base =
          "https://" + std::string(kSilentAddress) + ":" + std::to_string(peers[i]->port());
      // Standard input is empty: the password is an empty line.
      std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null", cli};
      for (const std::string& arg : calls[i].args) argv.push_back(arg);
      if (argv.back() == "DL") {
        argv.back() = base + "/dl/file.bin";
        argv.push_back(root.path() + "/file.bin");
      }
      pids[i] = Spawn(argv, root.path() + "/out" + std::to_string(i) + ".txt",
                      {platform::Settings::EnvName("CloudApiUrl") + "=" + base});
    }
    for (size_t i = 0; i < kCalls; ++i) {
      const Call& call = calls[i];
      SCOPED_TRACE(call.args[0] + ", peer " + c.name);
      ASSERT_TRUE(peers[i]->ok());
      ASSERT_GT(pids[i], 0);
      const int status = ReapChild(pids[i], kWaitMs);
      const std::string said = ReadFile(root.path() + "/out" + std::to_string(i) + ".txt");
      const std::string& name = call.args[0];
      const bool login = name == "login-sms" || name == "login-email";
      // The request client's calls send a 401 once more.
      const bool retried = c.kind == Hostile::kUnauthorized && name != "latest" && name != "info" &&
                           name != "download";
      EXPECT_EQ(ConnectionsSince(*peers[i], kSilentAddress, 0), retried ? 2 : 1);
      const std::string where =
          std::string(kSilentAddress) + ":" + std::to_string(peers[i]->port());
      const std::string reason = ReasonFor(c.kind, where);
      const bool codeCall = name == "sms" || name == "register" || name == "reset";
      const std::string statusText = std::to_string(StatusOf(c.kind));
      if (EndOf(c.kind) == HostileEnd::kTaken) {
        // "{}" names no latest release; the logins' answer grants one.
        EXPECT_EQ(ExitCode(status), name == "latest" ? 1 : 0) << said;
        if (codeCall) {
          EXPECT_NE(said.find(name + ": 200"), std::string::npos) << said;
        }
        if (login) {
          EXPECT_EQ(said, name + ": accepted, token received (" +
                              std::to_string(std::string(kGrantedToken).size()) + " characters)\n");
        }
        continue;
      }
      if (EndOf(c.kind) == HostileEnd::kEmpty) {
        // A 2xx without a body grants no login and names no release; an
        // empty 200 is an empty file.
        const bool ok200 = StatusOf(c.kind) == 200;
        const bool passes = ok200 && (codeCall || name == "email" || name == "download");
        EXPECT_EQ(ExitCode(status), passes ? 0 : 1) << said;
        if (codeCall) {
          EXPECT_EQ(said, name + ": " + statusText + "\n");
        }
        if (login) {
          EXPECT_EQ(said, name + ": refused\n");
        }
        continue;
      }
      if (EndOf(c.kind) == HostileEnd::kRefused) {
        EXPECT_EQ(ExitCode(status), 1) << said;
        EXPECT_EQ(said.find(": 200"), std::string::npos) << said;
        if (codeCall) {
          EXPECT_EQ(said, name + ": " + statusText + "\n");
        }
        if (login) {
          EXPECT_EQ(said, name + ": refused (HTTP status code = " + statusText + ")\n");
        }
        continue;
      }
      if (reason.empty()) {
        EXPECT_TRUE(ExitCode(status) == 0 || ExitCode(status) == 1) << said;
        continue;
      }
      EXPECT_EQ(ExitCode(status), 1) << said;
      if (call.before) {
        EXPECT_EQ(said, call.before + reason + call.after);
      } else {
        EXPECT_EQ(said.find(": 200"), std::string::npos) << said;
      }
    }
  }
}

}  // namespace
}  // namespace korvain::test
