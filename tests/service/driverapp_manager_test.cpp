// The driver-application manager over the registry store, with the packages'
// programs and XENTRY played by the stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "AclEntries.h"
#include "OtherUser.h"
#include "TempRoot.h"
#include "companion_test_util.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "service/DriverAppManager.h"
#include "service/DriverPackageRemoval.h"
#include "service/StopSignal.h"
#include "support/PrivateMounts.h"

namespace fs = std::filesystem;
using korvain::platform::Process;
using korvain::platform::RegHive;
using korvain::platform::Registry;
using korvain::service::DriverAppManager;
using korvain::service::DriverPackageRemoval;
using korvain::test::PollUntil;
using korvain::test::ReadFile;

namespace {

constexpr const char* kBmw = "BMW_Probewell.exe";
constexpr const char* kBenz = "QuintorTCP_korvain.exe";
const std::string kDataFolder = "C:\\ProgramData\\Korvain\\";
const std::string kBmwKey = "SOFTWARE\\Korvain\\DrivceApp\\BMW";

// The state letter of a process ('Z' for a zombie); 0 once it is gone.
char StateOf(int pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

class DriverAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = root_.path() + "/standin.log";
    ::setenv("KORVAIN_STANDIN_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    for (const char* p : {kBmw, kBenz, "xentry64.exe", "xentry.exe"}) Process::KillAll(p);
    ::unsetenv("KORVAIN_STANDIN_LOG");
  }
  // Installs a package as the main program records it.
  void Register(const std::string& brand, const std::string& program,
                const std::string& isDisable = "0") {
    const std::string key = "SOFTWARE\\Korvain\\DrivceApp\\" + brand;
    const std::string folder = kDataFolder + brand;
    ASSERT_TRUE(Registry::CreateKey(RegHive::LocalMachine, key));
    ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, key, "InstallPath", folder));
    ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, key, "IsDisable", isDisable));
    const std::string path = DriverAppManager::ProgramPath(folder, program);
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(korvain::test::StandInPath(), path, fs::copy_options::overwrite_existing);
  }
  int StartOutside(const std::string& name) {
    const std::string path = root_.path() + "/outside/" + name;
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(korvain::test::StandInPath(), path, fs::copy_options::overwrite_existing);
    return Process::Spawn(path, {});
  }
  std::unique_ptr<DriverAppManager> MakeManager() {
    DriverAppManager::Ops ops;
    ops.currentSerialNumber = [this] {
      std::lock_guard<std::mutex> g(lock_);
      return serial_;
    };
    ops.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> g(lock_);
      lines_.push_back(line);
    };
    return std::make_unique<DriverAppManager>(ops);
  }
  void SetSerial(const std::string& sn) {
    std::lock_guard<std::mutex> g(lock_);
    serial_ = sn;
  }
  size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> g(lock_);
    return std::count(lines_.begin(), lines_.end(), line);
  }
  bool Running(const char* p) { return Process::IsRunning(p); }

  korvain::test::TempRoot root_;
  std::string log_;
  std::mutex lock_;
  std::string serial_;
  std::vector<std::string> lines_;
};

}  // namespace

TEST_F(DriverAppTest, BmwRunsWhileAVciIsCurrent) {
  Register("BMW", kBmw);
  auto m = MakeManager();
  m->Pass();
  EXPECT_FALSE(Running(kBmw)) << "no VCI, nothing to start";

  SetSerial("W9CC2024ABC00001");
  m->Pass();
  EXPECT_EQ(Count("start driver: BMW_Probewell.exe, error code: 42"), 1u);
  ASSERT_TRUE(PollUntil([&] { return Running(kBmw); }));
  // Started by absolute path in its install folder.
  const std::string folder = DriverAppManager::ProgramPath(kDataFolder + "BMW", "");
  const std::string line = std::string(kBmw) + "\t" + folder.substr(0, folder.size() - 1) + "\n";
  EXPECT_TRUE(PollUntil([&] { return ReadFile(log_).find(line) != std::string::npos; }))
      << ReadFile(log_);
  m->Pass();
  EXPECT_EQ(Count("start driver: BMW_Probewell.exe, error code: 42"), 1u) << "started once";

  // Ended in the second pass without a VCI, not in the first.
  SetSerial("");
  m->Pass();
  EXPECT_TRUE(Running(kBmw));
  EXPECT_EQ(m->passesWithoutVci(0), 1);
  m->Pass();
  EXPECT_EQ(Count("kill driver: BMW_Probewell.exe, error code: 42"), 1u);
  EXPECT_TRUE(PollUntil([&] { return !Running(kBmw); }));

  // A VCI in between resets the count.
  SetSerial("W9CC2024ABC00001");
  m->Pass();
  ASSERT_TRUE(PollUntil([&] { return Running(kBmw); }));
  SetSerial("");
  m->Pass();
  SetSerial("W9CC2024ABC00001");
  m->Pass();
  SetSerial("");
  m->Pass();
  EXPECT_TRUE(Running(kBmw));

  // Switched off: ended in the next pass, VCI or not.
  SetSerial("W9CC2024ABC00001");
  ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, "SOFTWARE\\Korvain\\DrivceApp\\BMW",
                                  "IsDisable", "1"));
  m->Pass();
  EXPECT_TRUE(PollUntil([&] { return !Running(kBmw); }));
  m->Pass();
  EXPECT_FALSE(Running(kBmw));
}

// The pass counts and ends only the program it started itself: processes
// of that name started otherwise (root's own, from elsewhere or from the
// package's folder) neither stand in for it nor are ended.  Its own
// program, once its file is no longer the installed one (the package's
// folder replaced under it), is ended and the installed one started.
TEST_F(DriverAppTest, APassCountsAndEndsOnlyTheProgramItStarted) {
  Register("BMW", kBmw);
  const std::string program = DriverAppManager::ProgramPath(kDataFolder + "BMW", kBmw);
  std::set<int> others{StartOutside(kBmw), Process::Spawn(program, {})};
  ASSERT_TRUE(PollUntil([&] {
    return std::all_of(others.begin(), others.end(),
                       [](int pid) { return Process::ImageName(pid) == kBmw; });
  }));
  // Its own program: one of that name that is none of `known`, running the
  // installed file.
  const auto own = [&](const std::set<int>& known) {
    struct stat installed {};
    struct stat running {};
    for (const auto& p : Process::List())
      if (p.imageName == kBmw && !known.count(p.pid) && ::stat(program.c_str(), &installed) == 0 &&
          ::stat(("/proc/" + std::to_string(p.pid) + "/exe").c_str(), &running) == 0 &&
          running.st_ino == installed.st_ino)
        return p.pid;
    return 0;
  };
  auto m = MakeManager();
  SetSerial("W9CC2024ABC00001");
  m->Pass();
  EXPECT_EQ(Count("start driver: BMW_Probewell.exe, error code: 42"), 1u)
      << "another process of its name does not stand in for its own";
  int first = 0;
  ASSERT_TRUE(PollUntil([&] { return (first = own(others)) > 0; }));

  fs::copy_file(program, program + ".new");
  fs::rename(program + ".new", program);
  m->Pass();
  EXPECT_EQ(Count("kill driver: BMW_Probewell.exe, error code: 42"), 1u);
  EXPECT_EQ(Count("start driver: BMW_Probewell.exe, error code: 42"), 2u);
  EXPECT_FALSE(Process::Alive(first));
  others.insert(first);
  int second = 0;
  EXPECT_TRUE(PollUntil([&] { return (second = own(others)) > 0; })) << "the installed one";

  SetSerial("");
  m->Pass();
  m->Pass();
  EXPECT_EQ(Count("kill driver: BMW_Probewell.exe, error code: 42"), 2u);
  EXPECT_FALSE(Process::Alive(second));
  others.erase(first);
  for (const int pid : others) EXPECT_TRUE(Process::Alive(pid)) << pid << " is not its own";
}

// The manager's end (the service stops) ends the programs it started and
// reaps them: none runs on, none is left a zombie.
TEST_F(DriverAppTest, TheManagersEndEndsAndReapsItsPrograms) {
  Register("BMW", kBmw);
  auto m = MakeManager();
  SetSerial("W9CC2024ABC00001");
  m->Pass();
  int pid = 0;
  ASSERT_TRUE(PollUntil([&] { return (pid = Process::FindId(kBmw)) > 0; }));
  m.reset();
  EXPECT_EQ(Count("kill driver: BMW_Probewell.exe, error code: 42"), 1u);
  EXPECT_TRUE(PollUntil([&] { return StateOf(pid) == 0; })) << "state " << StateOf(pid);
}

TEST_F(DriverAppTest, BenzRunsOnlyWithXentry) {
  Register("BENZ", kBenz);
  Register("BMW", kBmw);
  auto m = MakeManager();
  SetSerial("W9DC2024ABC00002");
  m->Pass();
  ASSERT_TRUE(PollUntil([&] { return Running(kBmw); }));
  EXPECT_FALSE(Running(kBenz)) << "XENTRY does not run";

  for (const char* xentry : {"xentry64.exe", "xentry.exe"}) {
    SCOPED_TRACE(xentry);
    const int pid = StartOutside(xentry);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(PollUntil([&] { return Running(xentry); }));
    m->Pass();
    ASSERT_TRUE(PollUntil([&] { return Running(kBenz); }));
    Process::Kill(pid);
    Process::KillAll(kBenz);
    ASSERT_TRUE(PollUntil([&] { return !Running(kBenz) && !Running(xentry); }));
  }

  // Both count their own passes and both end in the same second pass.
  ASSERT_GT(StartOutside("XENTRY64.EXE"), 0);  // names are compared without regard to case
  ASSERT_TRUE(PollUntil([&] { return Running("xentry64.exe"); }));
  m->Pass();
  ASSERT_TRUE(PollUntil([&] { return Running(kBenz); }));
  SetSerial("");
  m->Pass();
  EXPECT_TRUE(Running(kBmw) && Running(kBenz));
  m->Pass();
  EXPECT_TRUE(PollUntil([&] { return !Running(kBmw) && !Running(kBenz); }));
}

TEST_F(DriverAppTest, BmwPackageIsRemovedForVcisThatMustNotUseIt) {
  Register("BMW", kBmw);
  const std::string folder = DriverPackageRemoval::PackageFolder("BMW");
  ASSERT_EQ(folder, root_.path() + "/C/ProgramData/Korvain/BMW");
  fs::copy_file(korvain::test::BinPath("pivotane-standin.so"), folder + "/Pivotane.so");
  const std::string switchLog = root_.path() + "/switch.log";
  ::setenv("KORVAIN_SWITCH_LOG", switchLog.c_str(), 1);
  auto m = MakeManager();
  SetSerial("W9CC2024ABC00001");
  m->Pass();
  ASSERT_TRUE(PollUntil([&] { return Running(kBmw); }));
  EXPECT_TRUE(fs::exists(folder)) << "other VCIs keep the package";

  SetSerial("W9CC202458R00001");
  m->Pass();
  EXPECT_EQ(ReadFile(switchLog), "SetModeOriginal\tPivotane.so\n");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(Registry::KeyExists(RegHive::LocalMachine, kBmwKey));
  EXPECT_EQ(Count("remove driver: BMW, folder: " + folder), 1u);
  EXPECT_TRUE(PollUntil([&] { return !Running(kBmw); })) << "no longer installed";
  ::unsetenv("KORVAIN_SWITCH_LOG");
}

// Whatever "InstallPath" names (another folder below the data folder, the
// service's own log folder, a folder too shallow to be a package's), only
// the package's own folder below the data folder goes; a package deeper
// than the walk goes whole, and then its key.
TEST_F(DriverAppTest, ARetiredPackageRemovesOnlyItsOwnFolderWhateverItsRecordNames) {
  const std::string data = root_.path() + "/C/ProgramData/Korvain";
  const struct {
    const char* installPath;
    std::string named;  // the folder it names, kept with its file
    int levels;         // of the package's own folder, when there is one
  } cases[] = {
      {"C:\\ProgramData\\Korvain\\Log", data + "/Log", 0},
      {"C:\\ProgramData\\Korvain\\Log", data + "/Log", 1},
      {"C:\\Windows\\System32\\LogFiles", root_.path() + "/C/Windows/System32/LogFiles", 300},
      {"C:\\Drivers", root_.path() + "/C/Drivers", 2},
  };
  auto m = MakeManager();
  SetSerial("W9CC202458R00001");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.installPath) + ", " + std::to_string(c.levels) + " levels");
    fs::create_directories(c.named);
    std::ofstream(c.named + "/service.log") << "kept";
    const std::string own = DriverPackageRemoval::PackageFolder("BMW");
    std::string deepest = own;
    for (int level = 0; level < c.levels; ++level) {
      fs::create_directory(deepest);  // one level at a time: no path gets long
      std::ofstream(deepest + "/file") << "package";
      deepest += "/d";
    }
    ASSERT_TRUE(Registry::CreateKey(RegHive::LocalMachine, kBmwKey));
    ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, kBmwKey, "InstallPath", c.installPath));
    m->RetireBmwPackage();
    EXPECT_EQ(ReadFile(c.named + "/service.log"), "kept");
    EXPECT_FALSE(fs::exists(own));
    EXPECT_FALSE(Registry::KeyExists(RegHive::LocalMachine, kBmwKey));
    EXPECT_EQ(Count("remove driver: BMW, folder: " + own + (c.levels ? "" : " (not there)")), 1u);
    std::lock_guard<std::mutex> g(lock_);
    lines_.clear();
  }
}

// A file system mounted inside the retired package (a bind mount, in a
// mount namespace of the test's own) is kept with its files while the rest
// goes, and the key stays while anything of the folder is left: once what
// stays is gone too, the next pass deletes it.
TEST_F(DriverAppTest, ARetiredPackageKeepsItsKeyWhileAnyOfItsFolderStays) {
  Register("BMW", kBmw);
  const std::string folder = DriverPackageRemoval::PackageFolder("BMW");
  const std::string outside = root_.path() + "/outside";
  fs::create_directories(outside);
  std::ofstream(outside + "/kept") << "outside";
  fs::create_directories(folder + "/sub/bound");
  std::ofstream(folder + "/sub/file") << "package";
  auto m = MakeManager();
  std::string out, why;
  if (!korvain::test::InPrivateMounts(
          [&] {
            if (!korvain::test::BindMount(outside, folder + "/sub/bound"))
              return std::string("mount failed");
            m->RetireBmwPackage();
            m->RetireBmwPackage();
            std::lock_guard<std::mutex> g(lock_);
            std::string text;
            for (const std::string& line : lines_) text += line + "\n";
            return text;
          },
          out, why))
    GTEST_SKIP() << why;
  EXPECT_EQ(out, "remove driver: BMW, folder: " + folder + " (not all of it removed, key kept: " +
                     folder + "/sub/bound: on another file system)\n")
      << "logged once while it stays";
  EXPECT_EQ(ReadFile(outside + "/kept"), "outside");
  EXPECT_FALSE(fs::exists(folder + "/sub/file"));
  EXPECT_FALSE(fs::exists(folder + "/" + kBmw));
  EXPECT_TRUE(Registry::KeyExists(RegHive::LocalMachine, kBmwKey));

  m->RetireBmwPackage();  // nothing mounted here: the empty folders go
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(Registry::KeyExists(RegHive::LocalMachine, kBmwKey));
  EXPECT_EQ(ReadFile(outside + "/kept"), "outside");
}

// The BMW folder is reached by the guard's walk: behind a link another user
// planted on its path (in a sticky folder anyone may write, or in one anyone
// may write) the service removes nothing of root's folder the link leads to,
// calls no switch library there, keeps the key and logs the reason once.
TEST_F(DriverAppTest, RetiredBmwFolderBehindAnotherUsersLinkIsKept) {
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  const std::string switchLog = root_.path() + "/switch.log";
  ::setenv("KORVAIN_SWITCH_LOG", switchLog.c_str(), 1);
  struct Case {
    const char* name;
    mode_t mode;          // of the folder above the data folder
    const char* refused;  // where the walk stops, below the root, and why
  } cases[] = {
      {"sticky", 01777, "/C/ProgramData/Korvain: a symbolic link that another user owns"},
      {"open", 0777, "/C/ProgramData: other users may write to it"},
  };
  auto m = MakeManager();
  SetSerial("W9CC202458R00001");
  const std::string above = root_.path() + "/C/ProgramData";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Root's folder with its files, elsewhere under the root.
    const std::string target = root_.path() + "/kept/" + c.name + "/BMW";
    fs::create_directories(target + "/sub");
    std::ofstream(target + "/sub/file") << "root's";
    fs::copy_file(korvain::test::BinPath("pivotane-standin.so"), target + "/Pivotane.so");
    fs::remove_all(above);
    fs::create_directories(above);
    ASSERT_EQ(::chmod(above.c_str(), c.mode), 0);
    const std::string leadsTo = fs::path(target).parent_path();
    ASSERT_EQ(korvain::test::RunAsUser([&] {
                return ::symlink(leadsTo.c_str(), (above + "/Korvain").c_str()) == 0 ? 0 : 1;
              }),
              0);
    ASSERT_TRUE(Registry::CreateKey(RegHive::LocalMachine, kBmwKey));
    ASSERT_TRUE(
        Registry::SetString(RegHive::LocalMachine, kBmwKey, "InstallPath", kDataFolder + "BMW"));
    const std::string line = "remove driver: BMW, folder refused: " + root_.path() + c.refused;
    m->Pass();
    m->Pass();
    EXPECT_EQ(Count(line), 1u) << "logged once while it stays";
    EXPECT_EQ(ReadFile(target + "/sub/file"), "root's");
    EXPECT_TRUE(fs::exists(target + "/Pivotane.so"));
    EXPECT_FALSE(fs::exists(switchLog)) << "no switch library through the link";
    EXPECT_TRUE(Registry::KeyExists(RegHive::LocalMachine, kBmwKey));
    Registry::DeleteTree(RegHive::LocalMachine, kBmwKey);
  }
  ::unsetenv("KORVAIN_SWITCH_LOG");
}

TEST_F(DriverAppTest, RegistryValuesAndUnsafeFolders) {
  const std::string key = "SOFTWARE\\Korvain\\DrivceApp\\BMW";
  ASSERT_TRUE(Registry::CreateKey(RegHive::LocalMachine, key));
  ASSERT_TRUE(
      Registry::SetString(RegHive::LocalMachine, key, "InstallPath", std::string(1023, 'a')));
  EXPECT_EQ(DriverAppManager::ReadHklmText(key, "InstallPath").size(), 1023u);
  ASSERT_TRUE(
      Registry::SetString(RegHive::LocalMachine, key, "InstallPath", std::string(1024, 'a')));
  EXPECT_EQ(DriverAppManager::ReadHklmText(key, "InstallPath"), "") << "does not fit 1024 bytes";
  ASSERT_TRUE(
      Registry::SetString(RegHive::LocalMachine, key, "InstallPath", std::string("ab\0cd", 5)));
  EXPECT_EQ(DriverAppManager::ReadHklmText(key, "InstallPath"), "ab");
  EXPECT_EQ(DriverAppManager::ReadHklmText(key, "Missing"), "");
  EXPECT_EQ(DriverAppManager::ReadHklmText("SOFTWARE\\Nothing", "InstallPath"), "");

  struct Case {
    std::string folder;
    int code;
  } cases[] = {
      {"C:\\Drivers\\..\\..\\..\\usr\\bin", DriverAppManager::kShellNotFound},  // leaves the root
      {"C:\\Drivers\\Missing", DriverAppManager::kShellNotFound},
      {"C:\\Drivers\\Open", DriverAppManager::kShellAccessDenied},  // anyone could write there
      // A guarded folder inside one that anyone could write: its content
      // could be swapped between the check and the start.
      {"C:\\Drivers\\Above\\Pkg", DriverAppManager::kShellAccessDenied},
      // An ACL entry lets another user write the folder, or the program.
      {"C:\\Drivers\\Acl", DriverAppManager::kShellAccessDenied},
      {"C:\\Drivers\\AclProgram", DriverAppManager::kShellAccessDenied},
  };
  const std::string open = DriverAppManager::ProgramPath("C:\\Drivers\\Open", kBmw);
  fs::create_directories(fs::path(open).parent_path());
  fs::copy_file(korvain::test::StandInPath(), open);
  fs::permissions(fs::path(open).parent_path(), fs::perms(0777));
  const std::string below = DriverAppManager::ProgramPath("C:\\Drivers\\Above\\Pkg", kBmw);
  fs::create_directories(fs::path(below).parent_path());
  fs::copy_file(korvain::test::StandInPath(), below);
  fs::permissions(fs::path(below).parent_path().parent_path(), fs::perms(0777));
  const std::string acl = DriverAppManager::ProgramPath("C:\\Drivers\\Acl", kBmw);
  fs::create_directories(fs::path(acl).parent_path());
  fs::copy_file(korvain::test::StandInPath(), acl);
  ASSERT_TRUE(
      korvain::test::AddAclEntry(fs::path(acl).parent_path(), ACL_USER, korvain::test::kNobody));
  const std::string aclProgram = DriverAppManager::ProgramPath("C:\\Drivers\\AclProgram", kBmw);
  fs::create_directories(fs::path(aclProgram).parent_path());
  fs::copy_file(korvain::test::StandInPath(), aclProgram);
  ASSERT_TRUE(korvain::test::AddAclEntry(aclProgram, ACL_GROUP, korvain::test::kNogroup));
  auto m = MakeManager();
  SetSerial("W9CC2024ABC00001");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, key, "InstallPath", c.folder));
    m->Pass();
    std::lock_guard<std::mutex> g(lock_);
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_.back(),
              "start driver: BMW_Probewell.exe, error code: " + std::to_string(c.code));
    lines_.clear();
    EXPECT_FALSE(Running(kBmw));
  }
}

TEST_F(DriverAppTest, ThreadPassesUntilStopped) {
  Register("BMW", kBmw);
  SetSerial("W9CC2024ABC00001");
  korvain::service::StopSignal stop;
  DriverAppManager::Ops ops;
  ops.currentSerialNumber = [this] {
    std::lock_guard<std::mutex> g(lock_);
    return serial_;
  };
  std::atomic<int> waits{0};
  ops.wait = [&](uint32_t ms) {
    EXPECT_EQ(ms, 3000u);
    ++waits;
    return stop.WaitFor(20);  // a short pass interval for the test
  };
  DriverAppManager m(ops);
  std::thread t([&] { m.DriverAppLoop(); });
  EXPECT_TRUE(PollUntil([&] { return Running(kBmw); }));
  SetSerial("");
  EXPECT_TRUE(PollUntil([&] { return !Running(kBmw); }));
  stop.Request();
  t.join();
  EXPECT_GE(waits.load(), 3);
}
