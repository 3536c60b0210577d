// The program "Korvain" itself (offscreen): one instance per user, the
// hand-over of a second start, the restart's wait for the old instance, and
// what it starts, through recording stand-ins beside a private service folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "OtherUser.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "app/core/SingleInstance.h"
#include "support/GonePeer.h"
#include "support/ScopedEnv.h"

namespace korvain::app {
namespace {

namespace fs = std::filesystem;

class KorvainProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services = root.path() + "/services";
    fs::create_directories(services);
    fs::create_directories(root.path() + "/sys/bus/usb/devices");
    log = root.path() + "/standin.log";
  }
  void TearDown() override {
    for (pid_t p : started) test::StopChild(p, 8000);
  }
  std::vector<std::string> Env() const {
    return {"QT_QPA_PLATFORM=offscreen", "KORVAIN_SETTING_SERVICEPROGRAMDIR=" + services,
            "KORVAIN_SETTING_SYSFS_ROOT=" + root.path() + "/sys", "KORVAIN_STANDIN_LOG=" + log,
            "KORVAIN_STANDIN_LIFETIME=5"};
  }
  pid_t Start(const std::vector<std::string>& args, const std::string& out,
              std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {test::BinPath("Korvain")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto e = Env();
    e.insert(e.end(), env.begin(), env.end());
    const pid_t pid = test::Spawn(argv, root.path() + "/" + out, e);
    started.push_back(pid);
    return pid;
  }
  std::string Segment() const {
    return SingleInstance::Folder() + "/" + SingleInstance::kSegmentName;
  }
  bool Output(const std::string& out, const std::string& text) {
    return test::ReadFile(root.path() + "/" + out).find(text) != std::string::npos;
  }
  void StandIn(const std::string& name) {
    const std::string path = services + "/" + name;
    fs::copy_file(test::BinPath("korvain-standin"), path);
    ::chmod(path.c_str(), 0755);
  }

  test::TempRoot root;
  std::string services, log;
  std::vector<pid_t> started;
};

TEST_F(KorvainProgramTest, SecondStartHandsOverToTheFirstAndEnds) {
  const pid_t first = Start({"-z"}, "first.out");
  // The first instance owns the byte once its window exists.
  ASSERT_TRUE(test::PollUntil(
      [&] { return fs::exists(Segment()) && fs::file_size(Segment()) == 1; }, 15000));
  ASSERT_TRUE(test::PollUntil([&] { return !SingleInstance::Acquire(); }, 5000));

  const pid_t second = Start({}, "second.out");
  EXPECT_EQ(test::ExitCode(test::ReapChild(second, 15000)), 255);
  EXPECT_TRUE(
      test::PollUntil([&] { return Output("first.out", "show-window request served"); }, 5000));
  EXPECT_EQ(test::ReadFile(Segment()), std::string(1, '\0'));

  EXPECT_EQ(test::ExitCode(test::StopChild(first, 10000)), 0);
  // The lock went with the process: the next start is the first again.
  EXPECT_TRUE(SingleInstance::Acquire() != nullptr);
}

TEST_F(KorvainProgramTest, RestartWaitsForTheOldInstanceInsteadOfEnding) {
  auto old = SingleInstance::Acquire();
  ASSERT_TRUE(old);
  // A plain start while the lock is held is a second start.
  const pid_t plain = Start({"-z"}, "plain.out");
  EXPECT_EQ(test::ExitCode(test::ReapChild(plain, 15000)), 255);
  EXPECT_EQ(old->showWindowByte()[0], 1);

  // The restarted program waits for the old one and then takes over.
  const pid_t restarted =
      Start({"-z"}, "restarted.out", {std::string(SingleInstance::kRestartEnv) + "=1"});
  ::usleep(1500 * 1000);
  int status = 0;
  EXPECT_EQ(::waitpid(restarted, &status, WNOHANG), 0) << "it must still wait";
  old.reset();
  EXPECT_TRUE(test::PollUntil([&] { return !SingleInstance::Acquire(); }, 10000));
  EXPECT_EQ(::waitpid(restarted, &status, WNOHANG), 0);
}

TEST_F(KorvainProgramTest, StartsTheServiceAndSwitchesTheAdapterOffWithoutTheUsbDevice) {
  StandIn("KorvainService");
  StandIn("Echoport");
  Start({"-z"}, "run.out");
  ASSERT_TRUE(test::PollUntil(
      [&] {
        const std::string calls = test::ReadFile(log);
        return calls.find("KorvainService\t") != std::string::npos &&
               calls.find("Echoport\t") != std::string::npos;
      },
      15000))
      << test::ReadFile(log);
  const std::string calls = test::ReadFile(log);
  EXPECT_NE(calls.find("\t-d\n"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("\t-e"), std::string::npos) << calls;
}

TEST_F(KorvainProgramTest, WithTheUsbDevicePresentTheAdapterToolIsNotStarted) {
  StandIn("KorvainService");
  StandIn("Echoport");
  const std::string dev = root.path() + "/sys/bus/usb/devices/1-1";
  fs::create_directories(dev);
  std::ofstream(dev + "/idVendor") << "a5a5\n";
  std::ofstream(dev + "/idProduct") << "2560\n";
  Start({"-z"}, "run.out");
  // A served show request means the construction, the adapter step with
  // it, is over.
  ASSERT_TRUE(test::PollUntil([&] { return fs::exists(Segment()); }, 15000));
  ASSERT_TRUE(SingleInstance::RequestShow());
  ASSERT_TRUE(
      test::PollUntil([&] { return Output("run.out", "show-window request served"); }, 15000));
  ASSERT_TRUE(test::PollUntil(
      [&] { return test::ReadFile(log).find("KorvainService\t") != std::string::npos; }, 15000));
  EXPECT_EQ(test::ReadFile(log).find("Echoport"), std::string::npos) << test::ReadFile(log);
}

// A web API host that accepts and never answers: the exchanges run into
// their deadline and are cut, and the program keeps running.
TEST_F(KorvainProgramTest, KeepsRunningWhenTheWebApiHostNeverAnswers) {
  test::GonePeer api("127.0.0.1", test::PeerEnd::kSilent);
  ASSERT_TRUE(api.ok());
  const pid_t pid = Start(
      {"-z"}, "run.out",
      {"KORVAIN_SETTING_CLOUDAPIURL=https://127.0.0.1:" + std::to_string(api.port()) + "/api"});
  ASSERT_TRUE(test::PollUntil([&] { return api.connections() > 0; }, 15000));
  // Past the first exchange's idle time (2.5 s) and its cut.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0)
        << "ended with " << (WIFSIGNALED(status) ? "signal " : "exit ")
        << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Another user made the folder of the single-instance lock first: the
// program says so and ends with an error, not as a second start.
TEST_F(KorvainProgramTest, AFolderOfAnotherUserIsAnErrorNotASecondStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (a folder of another user)";
  const std::string folder = SingleInstance::Folder();
  fs::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), test::kNobody, test::kNogroup), 0);
  const pid_t pid = Start({"-z"}, "run.out");
  EXPECT_EQ(test::ExitCode(test::ReapChild(pid, 15000)), 1);
  EXPECT_TRUE(Output("run.out", "belongs to another user"))
      << test::ReadFile(root.path() + "/run.out");
  EXPECT_FALSE(SingleInstance::Acquire());
}

// Outside a test root the folder is a private one of the user's (the
// run-time folder or one under the home), never one in /tmp that another
// user could make first.
TEST(SingleInstanceFolder, IsTheUsersOwnAndNeverInTmp) {
  test::TempRoot home;
  test::ScopedEnv env;
  env.Unset("KORVAIN_ROOT");
  env.Unset("XDG_RUNTIME_DIR");
  env.Unset("XDG_CACHE_HOME");
  env.Set("HOME", home.path());
  const std::string run = "/run/user/" + std::to_string(::geteuid());
  struct stat st;
  const bool ownRun =
      ::lstat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  const std::string folder = SingleInstance::Folder();
  EXPECT_EQ(folder, ownRun ? run + "/korvain" : home.path() + "/.cache/korvain");
  EXPECT_NE(folder, "/tmp/korvain-" + std::to_string(::geteuid()));
  const std::string xdg = home.path() + "/xdg";
  ASSERT_EQ(::mkdir(xdg.c_str(), 0700), 0);
  env.Set("XDG_RUNTIME_DIR", xdg);
  EXPECT_EQ(SingleInstance::Folder(), xdg + "/korvain");
  if (::geteuid() == 0) {
    // Another user's run-time folder (su without "-"): not this user's.
    ASSERT_EQ(::chown(xdg.c_str(), test::kNobody, test::kNogroup), 0);
    EXPECT_EQ(SingleInstance::Folder(), folder);
  }
}

}  // namespace
}  // namespace korvain::app
