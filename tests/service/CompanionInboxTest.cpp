// The service's inbox for new companion builds, run as root in a folder laid
// out as installed (the service's folder root's, 0755), with senders of
// another user (nobody): who may hand a build over, what the build must be,
// and that whatever is refused leaves nothing in the service's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "TempRoot.h"
#include "companion_test_util.h"
#include "platform/CodeSignature.h"
#include "platform/LocalSocket.h"
#include "platform/LocalUsers.h"
#include "service/CompanionInbox.h"
#include "support/ScopedEnv.h"
#include "wire/FirmwareImages.h"

namespace fs = std::filesystem;
using korvain::platform::CodeSignature;
using korvain::platform::LocalSocket;
using korvain::service::CompanionInbox;
using Result = korvain::wire::CompanionHandOverResult;
using korvain::test::HandOverAs;
using korvain::test::HandOverRequest;
using korvain::test::kNobody;
using korvain::test::kNogroup;
using korvain::test::ReadFile;

namespace {

class CompanionInboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand over as another user";
    ::chmod(root_.path().c_str(), 0755);
    svc_ = root_.path() + "/svc";
    sender_ = root_.path() + "/sender";
    fs::create_directories(svc_);
    fs::create_directories(root_.path() + "/run");
    fs::create_directories(sender_);
    ::chmod(svc_.c_str(), 0755);
    ASSERT_EQ(::chown(sender_.c_str(), kNobody, kNogroup), 0);
    ::chmod(sender_.c_str(), 0700);
    socket_ = root_.path() + "/run/" + korvain::wire::kCompanionInboxSocket;
    priv_ = root_.path() + "/signing.pem";
    pub_ = root_.path() + "/signing.pub";
    ASSERT_TRUE(CodeSignature::GenerateKeyPair(priv_, pub_));
    // nobody is a member of the service's group.
    env_.Setting("ServiceGroup", "nogroup");
  }
  void TearDown() override { StopInbox(); }

  void StartInbox(const std::string& key, gid_t group = kNogroup,
                  const std::function<void(CompanionInbox::Options&)>& adjust = {}) {
    CompanionInbox::Options options;
    options.socketPath = socket_;
    options.serviceDir = svc_;
    options.publicKeyPath = key;
    options.group = group;
    options.requestTimeoutMs = 300;
    options.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(lock_);
      log_ += line + "\n";
    };
    if (adjust) adjust(options);
    inbox_ = std::make_unique<CompanionInbox>(std::move(options));
    ASSERT_TRUE(inbox_->Open());
    stop_ = std::make_unique<korvain::service::StopSignal>();
    thread_ = std::thread([this] { inbox_->Serve(*stop_); });
  }
  void StopInbox() {
    if (stop_) stop_->Request();
    if (thread_.joinable()) thread_.join();
    inbox_.reset();
  }
  std::string Log() {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
  }
  // A file of the sender's.
  std::string SenderFile(const std::string& name, const std::string& bytes) {
    const std::string path = sender_ + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0);
    return path;
  }
  std::vector<std::string> ServiceFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(svc_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  korvain::test::TempRoot root_;
  korvain::test::ScopedEnv env_;
  std::string svc_, sender_, socket_, priv_, pub_;
  std::unique_ptr<CompanionInbox> inbox_;
  std::unique_ptr<korvain::service::StopSignal> stop_;
  std::thread thread_;
  std::mutex lock_;
  std::string log_;
};

using Names = std::vector<std::string>;

// Connections of the test's own (root's), closed at the end.
struct Connections {
  std::vector<int> fds;
  ~Connections() {
    for (const int fd : fds) ::close(fd);
  }
};

// The service's answer on `fd` within `ms`, or -1.
int AnswerOn(int fd, int ms) {
  uint8_t answer = 0;
  if (!LocalSocket::WaitReadable(fd, ms) || ::recv(fd, &answer, 1, MSG_DONTWAIT) != 1) return -1;
  return answer;
}

}  // namespace

// A member hands over a signed build: the service keeps its own verified
// copy where the keeper installs from, though the member cannot write the
// service's folder.
TEST_F(CompanionInboxTest, AMemberHandsOverASignedBuild) {
  // What an interrupted hand-over, or an earlier release that downloaded
  // builds into this folder itself, left behind goes when the inbox opens.
  for (const char* stale :
       {"KorvainApp_bak.bin", "KorvainApp_bak.bin.sig", ".KorvainApp.bin.incoming"})
    std::ofstream(svc_ + "/" + stale) << "stale";
  StartInbox(pub_);
  EXPECT_EQ(ServiceFolder(), Names{});
  struct stat st;
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u) << "root and the service's group only";
  EXPECT_EQ(st.st_gid, kNogroup);

  const std::string build = "build-2 of the companion";
  std::string signature;
  ASSERT_TRUE(CodeSignature::Sign(priv_, build, signature));
  const std::string buildFile = SenderFile("KorvainApp_bak.bin", build);
  const std::string signatureFile = SenderFile("KorvainApp_bak.bin.sig", signature);
  EXPECT_EQ(HandOverAs(socket_, buildFile, signatureFile), static_cast<int>(Result::kTaken))
      << Log();
  EXPECT_EQ(ServiceFolder(), (Names{"KorvainApp.bin", "KorvainApp.bin.sig"}));
  EXPECT_EQ(ReadFile(svc_ + "/KorvainApp.bin"), build);
  EXPECT_EQ(ReadFile(svc_ + "/KorvainApp.bin.sig"), signature);
  ASSERT_EQ(::stat((svc_ + "/KorvainApp.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the service's own copy";
  EXPECT_NE(Log().find("from uid 65534 taken: " + svc_ + "/KorvainApp.bin"), std::string::npos)
      << Log();

  // The sender's files are its own: changing them now changes nothing.
  SenderFile("KorvainApp_bak.bin", "changed afterwards");
  EXPECT_EQ(ReadFile(svc_ + "/KorvainApp.bin"), build);
}

// Every refusal: the sender learns why, the service's log names the socket,
// the sender and the reason, and the service's folder stays empty.
TEST_F(CompanionInboxTest, RefusedBuildsLeaveNothingBehind) {
  const std::string otherPriv = root_.path() + "/other.pem";
  ASSERT_TRUE(CodeSignature::GenerateKeyPair(otherPriv, root_.path() + "/other.pub"));
  const std::string build = "build-3 of the companion";
  std::string good, foreign;
  ASSERT_TRUE(CodeSignature::Sign(priv_, build, good));
  ASSERT_TRUE(CodeSignature::Sign(otherPriv, build, foreign));
  // Over the service's bound, without taking the disk space.
  const std::string huge = SenderFile("huge.bin", "");
  ASSERT_EQ(::truncate(huge.c_str(), korvain::wire::kMaxCompanionBuildBytes + 1), 0);
  const std::string pipe = sender_ + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(::chown(pipe.c_str(), kNobody, kNogroup), 0);

  const struct {
    const char* name;
    std::string serviceGroup;  // the setting: whose members may hand over
    gid_t socketGroup;
    bool socketOpenToAll;  // the socket's mode widened: only the credential check stops it
    std::string key;
    std::string build, signature;  // what the sender passes (contents), or a path
    std::string buildPath;         // set: pass this file instead
    HandOverRequest request;
    int answer;
    const char* logged;  // in the service's log; nullptr: not even connected
  } cases[] = {
      {"a non-member", "root", 0, false, pub_, build, good, "", HandOverRequest::kWhole,
       korvain::test::kConnectNotAllowed, nullptr},
      {"a non-member through an open socket", "root", 0, true, pub_, build, good, "",
       HandOverRequest::kWhole, static_cast<int>(Result::kSenderRefused),
       "neither root nor a member"},
      {"signed with another key", "nogroup", kNogroup, false, pub_, build, foreign, "",
       HandOverRequest::kWhole, static_cast<int>(Result::kBadSignature), "does not verify"},
      {"changed after signing", "nogroup", kNogroup, false, pub_, build + "x", good, "",
       HandOverRequest::kWhole, static_cast<int>(Result::kBadSignature), "does not verify"},
      {"over the bound", "nogroup", kNogroup, false, pub_, "", good, huge, HandOverRequest::kWhole,
       static_cast<int>(Result::kTooLarge), "too large"},
      {"a pipe for the build", "nogroup", kNogroup, false, pub_, "", good, pipe,
       HandOverRequest::kWhole, static_cast<int>(Result::kUnreadable), "no readable regular file"},
      {"no key configured", "nogroup", kNogroup, false, "", build, good, "",
       HandOverRequest::kWhole, static_cast<int>(Result::kNoKey), "no usable key"},
      {"the build without its signature", "nogroup", kNogroup, false, pub_, build, good, "",
       HandOverRequest::kOneDescriptor, static_cast<int>(Result::kBadRequest), "malformed"},
      {"a sender that says nothing", "nogroup", kNogroup, false, pub_, build, good, "",
       HandOverRequest::kNothing, static_cast<int>(Result::kBadRequest), "malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Setting("ServiceGroup", c.serviceGroup);
    StartInbox(c.key, c.socketGroup);
    if (c.socketOpenToAll) ::chmod(socket_.c_str(), 0666);
    const std::string buildFile = c.buildPath.empty() ? SenderFile("build", c.build) : c.buildPath;
    const std::string signatureFile = SenderFile("build.sig", c.signature);
    EXPECT_EQ(HandOverAs(socket_, buildFile, signatureFile, kNobody, kNogroup, c.request),
              c.answer);
    StopInbox();
    EXPECT_EQ(ServiceFolder(), Names{});
    const std::string log = Log();
    if (c.logged) {
      EXPECT_NE(log.find("from uid 65534 refused at " + socket_ + ": "), std::string::npos) << log;
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
    log_.clear();
  }
}

// One sender (root here) keeps connections open without a request, more of
// them than its share of the inbox, or as many as the inbox holds: another
// member's hand-overs are still taken at once, round after round.  The
// sender's oldest connections over its share are answered and dropped; the
// rest keep waiting, their time to send a request not cut short.
TEST_F(CompanionInboxTest, IdleConnectionsOfOneSenderHoldUpNoOtherSender) {
  const std::string build = "build-4 of the companion";
  std::string signature;
  ASSERT_TRUE(CodeSignature::Sign(priv_, build, signature));
  const std::string buildFile = SenderFile("build", build);
  const std::string signatureFile = SenderFile("build.sig", signature);
  constexpr int kIdleTimeoutMs = 30000;  // far longer than the hand-overs may take
  const struct {
    const char* name;
    size_t maxConnections;  // the inbox's size (a sender's share: 8)
    size_t idle;            // root's idle connections
    size_t dropped;         // the oldest of them, answered as they come
    size_t droppedLater;    // then, to make room for the other sender
  } cases[] = {
      {"more than a sender's share", 64, 12, 4, 0},
      {"the whole inbox", 8, 8, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartInbox(pub_, kNogroup, [&](CompanionInbox::Options& options) {
      options.requestTimeoutMs = kIdleTimeoutMs;
      options.maxConnections = c.maxConnections;
    });
    Connections root;
    // A request sent in part is malformed: answered at once, not waited on.
    const int half = LocalSocket::Connect(socket_, 1000);
    ASSERT_GE(half, 0);
    root.fds.push_back(half);
    ASSERT_TRUE(LocalSocket::Send(half, korvain::wire::kCompanionHandOverRequest, 2, {}));
    EXPECT_EQ(AnswerOn(half, 5000), static_cast<int>(Result::kBadRequest)) << Log();

    std::vector<int> idle;
    for (size_t i = 0; i < c.idle; ++i) {
      const int fd = LocalSocket::Connect(socket_, 200);
      if (fd >= 0) root.fds.push_back(fd);
      idle.push_back(fd);
    }
    // The answers to the oldest also tell that the inbox accepted the rest.
    for (size_t i = 0; i < c.dropped; ++i)
      EXPECT_EQ(AnswerOn(idle[i], 5000), static_cast<int>(Result::kTooManyConnections)) << i;

    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(HandOverAs(socket_, buildFile, signatureFile), static_cast<int>(Result::kTaken))
          << Log();
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
      if (HasFailure()) break;
    }
    EXPECT_EQ(ReadFile(svc_ + "/KorvainApp.bin"), build);
    for (size_t i = c.dropped; i < c.dropped + c.droppedLater; ++i)
      EXPECT_EQ(AnswerOn(idle[i], 5000), static_cast<int>(Result::kTooManyConnections)) << i;
    for (size_t i = c.dropped + c.droppedLater; i < c.idle; ++i)
      EXPECT_EQ(AnswerOn(idle[i], 0), -1) << i << " is still waiting";
    const std::string log = Log();
    EXPECT_NE(log.find("from uid 0 refused at " + socket_ + ": malformed request"),
              std::string::npos)
        << log;
    if (c.dropped + c.droppedLater > 0) {
      EXPECT_NE(log.find("from uid 0 refused at " + socket_ + ": too many connections"),
                std::string::npos)
          << log;
    }
    StopInbox();
    fs::remove(svc_ + "/KorvainApp.bin");
    fs::remove(svc_ + "/KorvainApp.bin.sig");
    log_.clear();
  }
}

// A service folder reached through a link another user planted (in a folder
// anyone may write) is not written: the hand-over is not stored, the reason
// is logged, and the folder the link leads to stays as it was.
TEST_F(CompanionInboxTest, AServiceFolderBehindAnotherUsersLinkIsNotWritten) {
  const std::string open = root_.path() + "/open";
  fs::create_directories(open);
  ::chmod(open.c_str(), 0777);
  const std::string real = svc_;
  std::ofstream(real + "/" + CompanionInbox::kIncomingBuild) << "stale";
  svc_ = open + "/svc";
  ASSERT_EQ(
      korvain::test::RunAsUser([&] { return ::symlink(real.c_str(), svc_.c_str()) == 0 ? 0 : 1; }),
      0);
  StartInbox(pub_);
  const std::string build = "build-3 of the companion";
  std::string signature;
  ASSERT_TRUE(CodeSignature::Sign(priv_, build, signature));
  EXPECT_EQ(HandOverAs(socket_, SenderFile("b", build), SenderFile("s", signature)),
            static_cast<int>(Result::kNotStored));
  EXPECT_EQ(ServiceFolder(), Names{CompanionInbox::kIncomingBuild}) << "nothing came, nothing went";
  EXPECT_EQ(ReadFile(real + "/" + CompanionInbox::kIncomingBuild), "stale");
  EXPECT_NE(Log().find("companion's folder refused: " + open + ": other users may write to it"),
            std::string::npos)
      << Log();
}
