// What a local user without rights can do to the root service: programs of
// its own under the names of the service's programs.  Runs as root (the
// other user is nobody); labelled netns with the other root-only tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OtherUser.h"
#include "TempRoot.h"
#include "companion_test_util.h"
#include "platform/LocalUsers.h"
#include "platform/Process.h"
#include "platform/SharedArea.h"
#include "service/CompanionKeeper.h"
#include "service/DriverAppManager.h"
#include "service/VciDiscovery.h"
#include "wire/SharedAreas.h"

namespace fs = std::filesystem;
using korvain::platform::LocalUsers;
using korvain::platform::Process;
using korvain::platform::SharedArea;
using korvain::service::CompanionKeeper;
using korvain::service::DriverAppManager;
using korvain::test::PollUntil;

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
    // Seen once its image is the program and its environment (with its
    // root) is readable: exec changes the first a moment before the second.
    PollUntil([&] { return Process::ImageName(pid) == name && Process::IsRunning(name); }, 5000);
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
  ops.startProcess = [&](const std::string&, std::string&) { return ++starts, true; };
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
  ops.startProgram = [&](const std::string&, const std::string& program,
                         korvain::platform::HeldChild&) {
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

// An older layout left the areas' folder world-writable: a local user plants
// a symbolic link to a root-only file under the mailbox's name and a file of
// its own under the description's, and keeps swapping them while the
// service starts.  The service never changes the linked file, never uses the
// user's file, and always starts.
TEST(LocalUsers, AreaFolderRaceNeitherChangesAFileNorStopsTheService) {
  REQUIRE_ROOT();
  korvain::test::TempRoot root;
  ::chmod(root.path().c_str(), 0755);
  const std::string shm = root.path() + "/run/shm";
  fs::create_directories(shm);
  ::chmod((root.path() + "/run").c_str(), 0755);
  ::chmod(shm.c_str(), 01777);
  const std::string secret = root.path() + "/secret";
  std::ofstream(secret) << "root only";
  ::chmod(secret.c_str(), 0600);
  const std::string box = SharedArea::PathFor(korvain::wire::kMailboxAreaName);
  const std::string desc = SharedArea::PathFor(korvain::wire::kDescriptionAreaName);
  // The planted entries, as the other user.
  ASSERT_EQ(korvain::test::RunAsUser([&] {
              if (::symlink(secret.c_str(), box.c_str()) != 0) return 1;
              std::ofstream(desc) << std::string(1024, 'x');
              return ::chmod(desc.c_str(), 0666) == 0 ? 0 : 2;
            }),
            0);
  // The swapper, as the other user, until it is ended.
  const pid_t swapper = ::fork();
  if (swapper == 0) {
    if (!korvain::test::BecomeUser(korvain::test::kNobody, korvain::test::kNogroup)) ::_exit(126);
    const std::string mine = shm + "/.mine";
    for (int i = 0; i < 200000; ++i) {
      ::unlink(mine.c_str());
      const int fd = ::open(mine.c_str(), O_WRONLY | O_CREAT, 0666);
      if (fd >= 0) ::close(fd);
      ::rename(mine.c_str(), box.c_str());
      ::unlink(box.c_str());
      (void)!::symlink(secret.c_str(), box.c_str());
    }
    ::_exit(0);
  }
  ASSERT_GT(swapper, 0);
  int started = 0;
  for (int i = 0; i < 20; ++i) {
    korvain::service::VciDiscovery discovery;
    if (discovery.Ready()) ++started;
  }
  ::kill(swapper, SIGKILL);
  korvain::test::ReapChild(swapper, 5000);
  EXPECT_EQ(started, 20);
  struct stat st;
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(korvain::test::ReadFile(secret), "root only");
  ASSERT_EQ(::stat(shm.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  for (const std::string& area : {box, desc}) {
    ASSERT_EQ(::lstat(area.c_str(), &st), 0) << area;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << area;
    EXPECT_EQ(st.st_uid, 0u) << area;
    EXPECT_EQ(st.st_nlink, 1u) << area;
  }
}

// Readers and writers of the areas (the J2534 library, the relay libraries,
// the main program) refuse an area file that another user owns.
TEST(LocalUsers, AreaOfAnotherUserIsRefused) {
  REQUIRE_ROOT();
  korvain::test::TempRoot root;
  auto area = SharedArea::OpenOrCreate("Global\\Foreign", 1024, SharedArea::Writers::OwnerOnly);
  ASSERT_NE(area, nullptr);
  std::memcpy(area->data(), "vciIP = 6.6.6.6\r\n", 17);
  ASSERT_NE(SharedArea::Open("Global\\Foreign", 1024, SharedArea::Access::Read), nullptr);
  ASSERT_EQ(::chown(SharedArea::PathFor("Global\\Foreign").c_str(), korvain::test::kNobody,
                    korvain::test::kNogroup),
            0);
  EXPECT_EQ(SharedArea::Open("Global\\Foreign", 1024, SharedArea::Access::Read), nullptr);
  EXPECT_EQ(SharedArea::Open("Global\\Foreign", 1024, SharedArea::Access::ReadWrite), nullptr);
  EXPECT_EQ(SharedArea::OpenOrCreate("Global\\Foreign", 1024, SharedArea::Writers::OwnerOnly),
            nullptr);
}

// Only the members of the service's group (and root) write the mailbox.
TEST(LocalUsers, MailboxIsWritableByTheServiceGroupOnly) {
  REQUIRE_ROOT();
  korvain::test::TempRoot root;
  ::chmod(root.path().c_str(), 0755);
  auto box = SharedArea::Create("Global\\Box", 1024, SharedArea::Writers::Group, 0);
  ASSERT_NE(box, nullptr);
  auto tryAsNobody = [] {
    auto rw = SharedArea::Open("Global\\Box", 1024, SharedArea::Access::ReadWrite);
    auto ro = SharedArea::Open("Global\\Box", 1024, SharedArea::Access::Read);
    return (rw ? 1 : 0) + (ro ? 2 : 0);
  };
  EXPECT_EQ(korvain::test::RunAsUser(tryAsNobody), 2);  // reads, cannot write
  box =
      SharedArea::Create("Global\\Box", 1024, SharedArea::Writers::Group, korvain::test::kNogroup);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(korvain::test::RunAsUser(tryAsNobody), 3);  // a member of the area's group

  ::setenv("KORVAIN_SETTING_SERVICEGROUP", "korvain-no-such-group", 1);
  EXPECT_TRUE(LocalUsers::MayDriveService(0));
  EXPECT_FALSE(LocalUsers::MayDriveService(korvain::test::kNobody));
  ::setenv("KORVAIN_SETTING_SERVICEGROUP", "nogroup", 1);
  EXPECT_EQ(LocalUsers::ServiceGroupId(), korvain::test::kNogroup);
  EXPECT_TRUE(LocalUsers::MayDriveService(korvain::test::kNobody));
  ::unsetenv("KORVAIN_SETTING_SERVICEGROUP");
}
