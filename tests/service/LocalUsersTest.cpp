// What a local user without rights can do to the root service: programs of
// its own under the names of the service's programs.  Runs as root (the
// other user is nobody); labelled netns with the other root-only tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "OtherUser.h"
#include "TempRoot.h"
#include "companion_test_util.h"
#include "platform/Process.h"
#include "service/CompanionKeeper.h"
#include "service/DriverAppManager.h"

namespace fs = std::filesystem;
using korvain::platform::Process;
using korvain::service::CompanionKeeper;
using korvain::service::DriverAppManager;
using korvain::test::WaitUntil;

namespace {

#define REQUIRE_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user"

// Programs run as nobody under the names the service looks for.
class LookAlikes {
 public:
  explicit LookAlikes(const std::string& root) : root_(root) {
    ::chmod(root.c_str(), 0755);
    fs::create_directories(root + "/other");
  }
  ~LookAlikes() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      korvain::test::ReapChild(pid, 5000);
    }
  }
  pid_t Run(const std::string& name) {
    const std::string path = root_ + "/other/" + name;
    fs::copy_file(korvain::test::StandInPath(), path, fs::copy_options::overwrite_existing);
    ::chmod(path.c_str(), 0755);
    const pid_t pid = korvain::test::SpawnAsUser(
        {path}, {"KORVAIN_ROOT=" + root_, "KORVAIN_STANDIN_LIFETIME=60"});
    if (pid > 0) pids_.push_back(pid);
    // Seen once its image is the program (after exec).
    WaitUntil([&] { return Process::ImageName(pid) == name; }, 5000);
    return pid;
  }

 private:
  std::string root_;
  std::vector<pid_t> pids_;
};

}  // namespace

TEST(LocalUsers, CompanionOfAnotherUserNeitherBlocksNorIsEnded) {
  REQUIRE_ROOT();
  korvain::test::TempRoot root;
  LookAlikes other(root.path());
  const pid_t fake = other.Run(CompanionKeeper::kAppName);
  ASSERT_GT(fake, 0);
  ASSERT_TRUE(Process::IsRunning(CompanionKeeper::kAppName));  // seen by an any-user look-up
  EXPECT_FALSE(Process::IsRunning(CompanionKeeper::kAppName, ::geteuid()));
  EXPECT_EQ(Process::FindId(CompanionKeeper::kAppName, ::geteuid()), 0);

  CompanionKeeper::EndLeftoverCompanion();
  bool present = true;
  int starts = 0;
  CompanionKeeper::Ops ops;
  ops.isVciUsbPresent = [&] { return present; };
  ops.sleep = [](uint32_t) { return false; };
  ops.runEchoport = [](const std::string&) {};
  ops.startProcess = [&](const std::string&) { return ++starts, true; };
  CompanionKeeper keeper(root.path() + "/svc", "", ops);
  keeper.KeepCompanion();  // plugged in: started
  keeper.KeepCompanion();  // the look-alike does not count as the companion
  EXPECT_EQ(starts, 2);
  present = false;
  keeper.KeepCompanion();  // unplugged: only the service's own companion is ended
  EXPECT_FALSE(keeper.companionActive());
  EXPECT_TRUE(Process::Alive(fake));
}

TEST(LocalUsers, DriverProgramsOfAnotherUserDoNotCountButXentryDoes) {
  REQUIRE_ROOT();
  korvain::test::TempRoot root;
  LookAlikes other(root.path());
  const pid_t bmw = other.Run("BMW_Probewell.exe");
  ASSERT_GT(bmw, 0);

  std::mutex lock;
  std::vector<std::string> started;
  std::string serial = "W9CC2024ABC00001";
  DriverAppManager::Ops ops;
  ops.currentSerialNumber = [&] { return serial; };
  ops.readHklmText = [](const std::string&, const std::string& value) {
    return value == "InstallPath" ? std::string("C:\\Drivers\\Pkg") : std::string();
  };
  ops.startProgram = [&](const std::string&, const std::string& program) {
    std::lock_guard<std::mutex> g(lock);
    started.push_back(program);
    return DriverAppManager::kShellDone;
  };
  DriverAppManager m(ops);
  m.Pass();
  // The BMW look-alike does not stop the real program; without XENTRY the
  // BENZ program waits.
  EXPECT_EQ(started, std::vector<std::string>{"BMW_Probewell.exe"});

  // XENTRY of any user starts the trusted BENZ program.
  ASSERT_GT(other.Run("xentry64.exe"), 0);
  started.clear();
  m.Pass();
  EXPECT_EQ(started, (std::vector<std::string>{"BMW_Probewell.exe", "QuintorTCP_korvain.exe"}));

  // Two passes without a VCI end only the service's own programs.
  serial.clear();
  m.Pass();
  m.Pass();
  EXPECT_TRUE(Process::Alive(bmw));
}
