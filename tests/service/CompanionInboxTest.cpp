// The service's inbox and its kind of request for new companion builds, run
// as root in a folder laid out as installed (the service's folder root's,
// 0755), with senders of another user (nobody): who may hand a build over,
// what the build must be, that whatever is refused leaves nothing in the
// service's folder, that one sender's stalled or huge hand-over keeps no
// other sender waiting nor the service from stopping, and how a request
// finds its kind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "TempRoot.h"
#include "companion_test_util.h"
#include "platform/CodeSignature.h"
#include "platform/LocalSocket.h"
#include "platform/LocalUsers.h"
#include "service/CompanionInbox.h"
#include "service/ServiceInbox.h"
#include "support/ScopedEnv.h"
#include "wire/FirmwareImages.h"

namespace fs = std::filesystem;
using korvain::platform::CodeSignature;
using korvain::platform::LocalSocket;
using korvain::service::CompanionInbox;
using korvain::service::SenderFiles;
using korvain::service::ServiceInbox;
using Result = korvain::wire::CompanionHandOverResult;
using korvain::test::HandOverAs;
using korvain::test::HandOverRequest;
using korvain::test::kClosedWithoutAnswer;
using korvain::test::kNobody;
using korvain::test::kNogroup;
using korvain::test::ReadFile;
using korvain::test::RequestAs;
using Clock = std::chrono::steady_clock;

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
  void TearDown() override {
    StopInbox();
    StopStalledFs();
  }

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
  // An inbox of three test kinds, for the rules every kind shares: "TST1",
  // with one file that its handler leaves alone (answer 40), "TST0", with
  // none (41), and "TSTH", whose handler holds its worker until the test
  // lets go (`release_`) or the inbox stops (42), as a slow hand-over
  // would; `holding_` counts those held.
  void StartTestInbox(const std::function<void(ServiceInbox::Options&)>& adjust) {
    ServiceInbox::Options options;
    options.socketPath = socket_;
    options.group = kNogroup;
    options.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(lock_);
      log_ += line + "\n";
    };
    adjust(options);
    testInbox_ = std::make_unique<ServiceInbox>(std::move(options));
    for (const auto& [request, descriptors, answer] :
         {std::tuple<const char*, size_t, uint8_t>{"TST1", 1, 40}, {"TST0", 0, 41}}) {
      korvain::service::InboxKind kind;
      kind.name = "test";
      kind.request = request;
      kind.descriptors = descriptors;
      kind.handle = [answer = answer](korvain::service::InboxJob&) {
        return korvain::service::InboxOutcome{answer, false, "served"};
      };
      ASSERT_TRUE(testInbox_->AddKind(kind));
    }
    korvain::service::InboxKind hold;
    hold.name = "test hold";
    hold.request = "TSTH";
    hold.handle = [this](korvain::service::InboxJob& job) {
      ++holding_;
      while (!release_ && !job.WaitFor(20)) {
      }
      return korvain::service::InboxOutcome{42, false, "served"};
    };
    ASSERT_TRUE(testInbox_->AddKind(hold));
    ASSERT_TRUE(testInbox_->Open());
    stop_ = std::make_unique<korvain::service::StopSignal>();
    thread_ = std::thread([this] { testInbox_->Serve(*stop_); });
  }
  void StopInbox() {
    if (stop_) stop_->Request();
    if (thread_.joinable()) thread_.join();
    inbox_.reset();
    testInbox_.reset();
  }
  // Mounts korvain-stalled-fs below the root (stopped by StopStalledFs):
  // the path through which root reaches its file whose reads and closes
  // are never answered, so that a process that holds the file cannot end,
  // or even be killed, until the tool ends.  Empty, with `skip` saying
  // why, where no FUSE mount can be made.
  std::string StartStalledFs(std::string& skip) {
    const std::string mount = root_.path() + "/mnt";
    fs::create_directories(mount);
    const std::string toolOutput = root_.path() + "/stalled-fs.out";
    tool_ = korvain::test::Spawn({korvain::test::BinPath("korvain-stalled-fs"), mount}, toolOutput);
    EXPECT_GT(tool_, 0);
    std::string stalled;
    int toolStatus = 0;
    korvain::test::PollUntil([&] {
      const std::string out = ReadFile(toolOutput);
      if (out.rfind("ready ", 0) == 0 && out.find('\n') != std::string::npos)
        stalled = out.substr(6, out.find('\n') - 6);
      return !stalled.empty() || ::waitpid(tool_, &toolStatus, WNOHANG) == tool_;
    });
    if (stalled.empty()) {
      korvain::test::ReapChild(tool_, 1000);
      tool_ = -1;
      skip = "korvain-stalled-fs: " + ReadFile(toolOutput);
      EXPECT_EQ(korvain::test::ExitCode(toolStatus), 77) << skip;  // 77: no FUSE mount here
    }
    return stalled;
  }
  // Ends the tool, and with it every wait on its file; reaps the processes
  // of `stuck_` that waited.
  void StopStalledFs() {
    if (tool_ > 0) korvain::test::StopChild(tool_, 5000);
    tool_ = -1;
    for (const pid_t pid : stuck_) korvain::test::ReapChild(pid, 5000);
    stuck_.clear();
  }
  // A member's request `request` with the stalled file attached, sent as
  // `uid` (group nogroup) by a process that opened the file as root (only
  // root reaches the tool's mount) before it took that user: the answer,
  // or -1 when none came.  Once the request is answered, the service's
  // holder of the file has been killed and waits in its close, as the
  // sender does (in `stuck_`).
  int SendStalled(const std::string& request, const std::string& stalled, uid_t uid) {
    int answerPipe[2];
    if (::pipe2(answerPipe, O_CLOEXEC) != 0) return -1;
    const pid_t sender = ::fork();
    if (sender == 0) {
      const int file = ::open(stalled.c_str(), O_RDONLY | O_CLOEXEC);
      uint8_t answer = 0xff;
      if (file >= 0 && korvain::test::BecomeUser(uid, kNogroup)) {
        const int fd = LocalSocket::Connect(socket_, 5000);
        if (fd >= 0 && LocalSocket::Send(fd, request.data(), request.size(), {file}) &&
            LocalSocket::WaitReadable(fd, 30000) && ::recv(fd, &answer, 1, 0) != 1)
          answer = 0xff;
      }
      (void)!::write(answerPipe[1], &answer, 1);
      ::_exit(0);  // waits in the file's close until the tool ends
    }
    ::close(answerPipe[1]);
    if (sender > 0) stuck_.push_back(sender);
    uint8_t answer = 0xff;
    pollfd p{answerPipe[0], POLLIN, 0};
    if (sender > 0 && ::poll(&p, 1, 40000) == 1 && ::read(answerPipe[0], &answer, 1) != 1)
      answer = 0xff;
    ::close(answerPipe[0]);
    return answer == 0xff ? -1 : answer;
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
  // Waits up to 20 s for `sign`; whether it came.
  static bool WaitFor(const std::function<bool()>& sign) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!sign()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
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
  std::unique_ptr<ServiceInbox> testInbox_;
  std::unique_ptr<korvain::service::StopSignal> stop_;
  pid_t tool_ = -1;
  std::vector<pid_t> stuck_;
  std::thread thread_;
  std::mutex lock_;
  std::string log_;
  std::atomic<int> holding_{0};
  std::atomic<bool> release_{false};
};

using Names = std::vector<std::string>;

// Connections of the test's own (root's), closed at the end.
struct Connections {
  std::vector<int> fds;
  ~Connections() {
    for (const int fd : fds) ::close(fd);
  }
};

// A reader for the inbox's holder: reads of the file at `stalled` never
// return (until the holder is killed), and the first one leaves the file
// `marker`; every other file is read as usual.
SenderFiles::ReadAt StallingReader(const std::string& stalled, const std::string& marker) {
  struct stat st {};
  EXPECT_EQ(::stat(stalled.c_str(), &st), 0);
  return [dev = st.st_dev, ino = st.st_ino, marker](int fd, void* buffer, size_t length,
                                                    off_t offset) -> ssize_t {
    struct stat read;
    if (::fstat(fd, &read) == 0 && read.st_dev == dev && read.st_ino == ino) {
      ::close(::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      for (;;) ::pause();
    }
    return ::pread(fd, buffer, length, offset);
  };
}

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
// rest keep waiting, their time to send a request not cut short: root's
// take none of the members' places, so none of them goes to make room.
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
      {"as many as the whole inbox", 8, 8, 0, 0},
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

// A member's hand-over whose file stalls in a read (as one on a file system
// that member serves would): given a stall time, it is refused as
// unreadable and leaves nothing behind.  Within it, even from one member
// sending more of them than the inbox has workers, it keeps no other
// sender's hand-over waiting, and the stop ends the inbox at once while the
// reads still stall; the stalled senders are closed without an answer.
TEST_F(CompanionInboxTest, StalledHandOversHoldUpNoOtherSenderNorTheStop) {
  const std::string build = "build-5 of the companion";
  std::string signature;
  ASSERT_TRUE(CodeSignature::Sign(priv_, build, signature));
  const std::string buildFile = SenderFile("build", build);
  const std::string signatureFile = SenderFile("build.sig", signature);
  const std::string stalled = SenderFile("stalled", "a build whose reads never return");
  const std::string marker = root_.path() + "/read-stalls";

  StartInbox(pub_, kNogroup, [&](CompanionInbox::Options& options) {
    options.readAt = StallingReader(stalled, marker);
    options.copy.stallMs = 500;
  });
  EXPECT_EQ(HandOverAs(socket_, stalled, signatureFile), static_cast<int>(Result::kUnreadable))
      << Log();
  EXPECT_TRUE(fs::exists(marker)) << "refused while its read stalled, not before";
  EXPECT_NE(Log().find("refused at " + socket_ +
                       ": the build or its signature is no readable "
                       "regular file, or came too slowly (it stalled or came too slowly)"),
            std::string::npos)
      << Log();
  StopInbox();
  EXPECT_EQ(ServiceFolder(), Names{});

  fs::remove(marker);
  StartInbox(pub_, kNogroup, [&](CompanionInbox::Options& options) {
    options.readAt = StallingReader(stalled, marker);
    options.copy.stallMs = 600000;  // never given up here
  });
  constexpr int kStalledHandOvers = 5;  // more than the inbox's workers
  const std::string request(korvain::wire::kCompanionHandOverRequest,
                            korvain::wire::kCompanionHandOverRequestBytes);
  const std::string sent = root_.path() + "/sent";
  fs::create_directories(sent);
  ::chmod(sent.c_str(), 0777);
  std::vector<int> stalledAnswers(kStalledHandOvers, -1);
  std::vector<std::thread> member;
  for (int i = 0; i < kStalledHandOvers; ++i) {
    const std::string mark = sent + "/" + std::to_string(i);
    member.emplace_back([&, i, mark] {
      stalledAnswers[i] = RequestAs(socket_, request, {stalled, signatureFile}, kNobody, kNogroup,
                                    [&] { ::close(::creat(mark.c_str(), 0600)); });
    });
  }
  // Every stalled one has gone out, and the first is read.
  const bool stalling = WaitFor([&] {
    return fs::exists(marker) && std::distance(fs::directory_iterator(sent),
                                               fs::directory_iterator()) == kStalledHandOvers;
  });
  EXPECT_TRUE(stalling) << Log();
  if (!stalling) {
    StopInbox();
    for (std::thread& t : member) t.join();
    return;
  }

  const auto start = Clock::now();
  EXPECT_EQ(HandOverAs(socket_, buildFile, signatureFile, 0, 0), static_cast<int>(Result::kTaken))
      << Log();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "root waited for the stalled one";
  EXPECT_EQ(ReadFile(svc_ + "/KorvainApp.bin"), build);

  const auto stopping = Clock::now();
  StopInbox();
  EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(5)) << "the stop waited for a read";
  for (std::thread& t : member) t.join();
  for (const int answer : stalledAnswers) EXPECT_EQ(answer, kClosedWithoutAnswer);
  EXPECT_EQ(ServiceFolder(), (Names{"KorvainApp.bin", "KorvainApp.bin.sig"}));
}

// A member hands over a sparse file as large as the service takes (which
// costs that member nothing): another sender's small build is taken while
// it is copied, and the large one is then judged as any other.
TEST_F(CompanionInboxTest, AHugeSparseHandOverHoldsUpNoSmallOne) {
  const std::string small(100 * 1000, 's');
  std::string signature;
  ASSERT_TRUE(CodeSignature::Sign(priv_, small, signature));
  const std::string smallFile = SenderFile("small", small);
  const std::string signatureFile = SenderFile("small.sig", signature);
  const std::string huge = SenderFile("huge", "");
  ASSERT_EQ(::truncate(huge.c_str(), korvain::wire::kMaxCompanionBuildBytes), 0);
  StartInbox(pub_);

  std::atomic<int> hugeAnswer{-1};
  std::thread member([&] { hugeAnswer = HandOverAs(socket_, huge, signatureFile); });
  const bool copying = WaitFor([&] {
    for (const std::string& name : ServiceFolder())
      if (name.rfind(CompanionInbox::kIncomingBuild, 0) == 0) return true;
    return hugeAnswer != -1;
  });
  if (!copying || hugeAnswer != -1) {
    member.join();
    GTEST_SKIP() << "the huge hand-over was over before the small one could start beside it";
  }
  const auto start = Clock::now();
  EXPECT_EQ(HandOverAs(socket_, smallFile, signatureFile, 0, 0), static_cast<int>(Result::kTaken))
      << Log();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the small one waited";
  member.join();
  EXPECT_EQ(hugeAnswer, static_cast<int>(Result::kBadSignature)) << Log();
  EXPECT_EQ(ServiceFolder(), (Names{"KorvainApp.bin", "KorvainApp.bin.sig"}));
  EXPECT_EQ(ReadFile(svc_ + "/KorvainApp.bin"), small);
}

// A request finds its kind by its first bytes; its handler runs with the
// sender's user, the argument after those bytes, and the sender's file
// copied in on demand.  A request of no kind, with an argument too long or
// the wrong number of descriptors is malformed; kinds whose request bytes
// one starts the other's cannot be added.
TEST_F(CompanionInboxTest, RequestsAreServedByTheirKindsHandler) {
  ServiceInbox::Options options;
  options.socketPath = socket_;
  options.group = kNogroup;
  options.requestTimeoutMs = 300;
  options.log = [this](const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    log_ += line + "\n";
  };
  ServiceInbox inbox(std::move(options));
  korvain::service::InboxKind copy;
  copy.name = "test copy";
  copy.request = "TCP1";
  copy.maxArgumentBytes = 8;
  copy.descriptors = 1;
  copy.handle = [this](korvain::service::InboxJob& job) {
    const int dir = ::open(svc_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool copied =
        job.CopyIn(0, dir, "copy-" + job.argument(), 64) == SenderFiles::Copy::kCopied;
    ::close(dir);
    return korvain::service::InboxOutcome{static_cast<uint8_t>(copied ? 40 : 41), !copied,
                                          "copied for uid " + std::to_string(job.sender())};
  };
  ASSERT_TRUE(inbox.AddKind(copy));
  // Handlers that throw: answered as not served, logged, and the inbox
  // serves on.
  korvain::service::InboxKind throws;
  throws.name = "test throw";
  throws.request = "TTE1";
  throws.handle = [](korvain::service::InboxJob&) -> korvain::service::InboxOutcome {
    throw std::runtime_error("the handler broke");
  };
  ASSERT_TRUE(inbox.AddKind(throws));
  throws.request = "TTN1";
  throws.handle = [](korvain::service::InboxJob&) -> korvain::service::InboxOutcome { throw 1; };
  ASSERT_TRUE(inbox.AddKind(throws));
  for (const char* overlapping : {"TCP", "TCP12"}) {
    korvain::service::InboxKind other = copy;
    other.request = overlapping;
    EXPECT_FALSE(inbox.AddKind(other)) << overlapping;
  }
  korvain::service::InboxKind tooMany = copy;
  tooMany.request = "TMD1";
  tooMany.descriptors = korvain::wire::kMaxInboxDescriptors + 1;
  EXPECT_FALSE(inbox.AddKind(tooMany));
  ASSERT_TRUE(inbox.Open());
  korvain::service::StopSignal stop;
  std::thread serving([&] { inbox.Serve(stop); });

  const std::string file = SenderFile("file", "the sender's bytes");
  const int bad = static_cast<int>(Result::kBadRequest);
  const int failed = static_cast<int>(Result::kNotStored);
  const struct {
    std::string request;
    std::vector<std::string> files;
    int answer;
  } cases[] = {
      {"TTE1", {}, failed},
      {"TTN1", {}, failed},
      {"TCP1a", {file}, 40},
      {"TCP1", {file}, 40},
      {"TCP1arguments", {file}, bad},  // one byte over
      {"TCP1a", {}, bad},
      {"TCP1a", {file, file}, bad},
      {"TCP", {file}, bad},
      {std::string(korvain::wire::kCompanionHandOverRequest, 4), {file, file}, bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(RequestAs(socket_, c.request, c.files), c.answer) << Log();
  }
  EXPECT_EQ(ReadFile(svc_ + "/copy-a"), "the sender's bytes");
  EXPECT_EQ(ReadFile(svc_ + "/copy-"), "the sender's bytes");
  stop.Request();
  serving.join();
  EXPECT_NE(Log().find("test copy from uid 65534 copied for uid 65534"), std::string::npos)
      << Log();
  EXPECT_NE(Log().find("request from uid 65534 refused at " + socket_ + ": malformed request"),
            std::string::npos)
      << Log();
  EXPECT_NE(Log().find("test throw from uid 65534 refused at " + socket_ +
                       ": not served: the handler broke"),
            std::string::npos)
      << Log();
}

// A member hands over a file on a file system it serves whose reads and
// closes are never answered (korvain-stalled-fs): a process that holds it
// cannot end, or even be killed.  The hand-over is refused as unreadable,
// another member's is taken at once, and the service stops at once; the
// file's wait ends only with that file system.
TEST_F(CompanionInboxTest, AFileWhoseCloseNeverEndsHoldsUpNoOne) {
  std::string skip;
  const std::string stalled = StartStalledFs(skip);
  if (stalled.empty()) GTEST_SKIP() << skip;
  const std::string build = "build-6 of the companion";
  std::string signature;
  ASSERT_TRUE(CodeSignature::Sign(priv_, build, signature));
  const std::string buildFile = SenderFile("build", build);
  const std::string signatureFile = SenderFile("build.sig", signature);
  StartInbox(pub_);

  // Root reaches that file system (in the tool's mount namespace); its own
  // sending process then waits in its close until the tool ends.
  std::thread member([&] { HandOverAs(socket_, stalled, signatureFile, 0, 0); });
  const bool refused = WaitFor([&] {
    return Log().find("from uid 0 refused at " + socket_ +
                      ": the build or its signature is no "
                      "readable regular file") != std::string::npos;
  });
  EXPECT_TRUE(refused) << Log();
  if (refused) {
    const auto start = Clock::now();
    EXPECT_EQ(HandOverAs(socket_, buildFile, signatureFile), static_cast<int>(Result::kTaken))
        << Log();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the inbox waited for the close";
  }
  const auto stopping = Clock::now();
  StopInbox();
  EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(5)) << "the stop waited for the close";
  StopStalledFs();
  member.join();
  EXPECT_EQ(ServiceFolder(), (Names{"KorvainApp.bin", "KorvainApp.bin.sig"}));
}

// A member's holder that cannot end (its file's close never answered)
// keeps that member's share of the workers: the member's next request
// waits for a worker only its time, then is answered to be sent again
// later; root's request meanwhile is served at once.
TEST_F(CompanionInboxTest, AHolderThatCannotEndHoldsUpItsOwnSenderOnlyForItsTime) {
  std::string skip;
  const std::string stalled = StartStalledFs(skip);
  if (stalled.empty()) GTEST_SKIP() << skip;
  constexpr int kQueueMs = 1500;
  StartTestInbox([](ServiceInbox::Options& options) { options.queueTimeoutMs = kQueueMs; });
  EXPECT_EQ(SendStalled("TST1", stalled, kNobody), 40) << Log();

  const auto start = Clock::now();
  std::atomic<int> queued{-1};
  std::thread member([&] { queued = RequestAs(socket_, "TST0", {}); });
  EXPECT_EQ(RequestAs(socket_, "TST0", {}, 0, 0), 41) << Log();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "root waited";
  member.join();
  EXPECT_EQ(queued, static_cast<int>(Result::kTooManyConnections)) << Log();
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kQueueMs))
      << "answered before its time";
  EXPECT_NE(
      Log().find("request from uid 65534 refused at " + socket_ + ": no worker within 1500 ms"),
      std::string::npos)
      << Log();
  const auto stopping = Clock::now();
  StopInbox();
  EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(5)) << "the stop waited for the holder";
}

// Members whose holders cannot end fill every place of the inbox with
// requests that wait for those holders' workers (scaled down: two members
// with a share of 3 in an inbox of 6 places, as 8 members with 8 each in
// one of 64): another member, and root, still get in and are served, each
// in the place of the newest request of a member holding the most.
TEST_F(CompanionInboxTest, MembersWithHoldersThatCannotEndKeepNoOtherSenderOut) {
  std::vector<uid_t> members{kNobody};  // primary group nogroup: the service's group here
  ::setpwent();
  while (const passwd* pw = ::getpwent())
    if (pw->pw_gid == kNogroup && pw->pw_uid != 0 && pw->pw_uid != kNobody)
      members.push_back(pw->pw_uid);
  ::endpwent();
  if (members.size() < 2) GTEST_SKIP() << "needs two users whose group is nogroup";
  std::string skip;
  const std::string stalled = StartStalledFs(skip);
  if (stalled.empty()) GTEST_SKIP() << skip;
  constexpr size_t kShare = 3;
  StartTestInbox([](ServiceInbox::Options& options) {
    options.maxPerSender = kShare;
    options.maxConnections = 2 * kShare;
    options.queueTimeoutMs = 600000;  // never within the test
  });
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(SendStalled("TST1", stalled, members[i]), 40) << Log();

  std::vector<int> waiting(2 * kShare, -1);
  std::vector<std::thread> senders;
  for (size_t i = 0; i < waiting.size(); ++i)
    senders.emplace_back(
        [&, i] { waiting[i] = RequestAs(socket_, "TST0", {}, members[i / kShare], kNogroup); });
  // Every one of them arrived and waits.
  EXPECT_TRUE(WaitFor([&] {
    const std::string log = Log();
    size_t told = 0;
    for (size_t at = log.find(" waits for a worker"); at != std::string::npos;
         at = log.find(" waits for a worker", at + 1))
      ++told;
    return told == waiting.size();
  })) << Log();

  std::vector<std::pair<uid_t, gid_t>> newcomers{{0, 0}};
  if (members.size() > 2) newcomers.emplace_back(members[2], kNogroup);
  for (const auto& [uid, gid] : newcomers) {
    SCOPED_TRACE(uid);
    const auto start = Clock::now();
    EXPECT_EQ(RequestAs(socket_, "TST0", {}, uid, gid), 41) << Log();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  }
  StopInbox();
  for (std::thread& t : senders) t.join();
  size_t dropped = 0;
  for (const int answer : waiting) {
    if (answer == static_cast<int>(Result::kTooManyConnections))
      ++dropped;
    else
      EXPECT_EQ(answer, kClosedWithoutAnswer) << "still waiting when the inbox stopped";
  }
  EXPECT_GE(dropped, 1u);
  EXPECT_NE(Log().find("refused at " + socket_ + ": too many connections: all places taken"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("too many connections from the sender"), std::string::npos)
      << "no connection waiting for its request was there to drop";
}

// Members' requests that hold every worker, or every place, of the inbox
// keep root out of neither: root's request is served at once beside them,
// and no member's request takes the worker or place kept for root (one
// member with a share of all four workers here, as four members with one
// each).
TEST_F(CompanionInboxTest, RootIsServedWhileMembersHoldEveryWorker) {
  constexpr size_t kWorkers = 4;
  const struct {
    const char* label;
    size_t places;  // the inbox's connections in all
  } cases[] = {
      {"every worker held", 64},
      {"every worker and every place held", kWorkers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    holding_ = 0;
    release_ = false;
    StartTestInbox([&](ServiceInbox::Options& options) {
      options.maxWorkersPerSender = kWorkers;
      options.maxConnections = c.places;
      options.queueTimeoutMs = 1500;
    });
    std::vector<int> held(kWorkers, -1);
    std::vector<std::thread> holders;
    for (size_t i = 0; i < kWorkers; ++i)
      holders.emplace_back([&, i] { held[i] = RequestAs(socket_, "TSTH", {}); });
    EXPECT_TRUE(WaitFor([&] { return holding_ == static_cast<int>(kWorkers); })) << Log();

    // One more of the member's waits for a worker, or finds no place.
    std::atomic<int> more{-1};
    std::thread member([&] { more = RequestAs(socket_, "TST0", {}); });
    EXPECT_TRUE(WaitFor([&] {
      return more != -1 || Log().find("from uid 65534 waits for a worker") != std::string::npos;
    })) << Log();
    EXPECT_EQ(RequestAs(socket_, "TST0", {}, 0, 0), 41) << Log();
    member.join();
    EXPECT_EQ(more, static_cast<int>(Result::kTooManyConnections)) << Log();

    release_ = true;
    for (std::thread& t : holders) t.join();
    for (const int answer : held) EXPECT_EQ(answer, 42);
    StopInbox();
    log_.clear();
  }
}

// Root's connections stand beside the members' places (two places here, one
// worker for each sender): with root's request served and its next one
// waiting for root's worker, a member's request takes a place of its own
// and is served, and root's waiting request is neither chosen nor dropped
// for it; it is served once root's worker is free.
TEST_F(CompanionInboxTest, AMembersRequestTakesNoPlaceOfRoots) {
  StartTestInbox([](ServiceInbox::Options& options) {
    options.maxConnections = 2;
    options.maxWorkersPerSender = 1;
    options.queueTimeoutMs = 600000;  // never within the test
  });
  std::atomic<int> held{-1}, waiting{-1};
  std::thread first([&] { held = RequestAs(socket_, "TSTH", {}, 0, 0); });
  EXPECT_TRUE(WaitFor([&] { return holding_ == 1; })) << Log();
  std::thread second([&] { waiting = RequestAs(socket_, "TST0", {}, 0, 0); });
  EXPECT_TRUE(WaitFor([&] {
    return waiting != -1 || Log().find("from uid 0 waits for a worker") != std::string::npos;
  })) << Log();

  EXPECT_EQ(RequestAs(socket_, "TST0", {}), 41) << Log();
  release_ = true;
  first.join();
  second.join();
  EXPECT_EQ(held, 42) << Log();
  EXPECT_EQ(waiting, 41) << Log();
  EXPECT_EQ(Log().find("too many connections"), std::string::npos) << Log();
}
