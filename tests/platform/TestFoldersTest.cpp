// Every test runs with a root, a home and XDG folders of its own
// (tests/support/own-folders.sh): this test's own run shows what the
// launcher gives it, and CTest's list shows that every test -- GoogleTest
// cases, scripts, the sanitized trees' programs -- goes through it.
#include <gtest/gtest.h>
#include <json/json.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "OtherUser.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/RootPath.h"
#include "platform/Settings.h"
#include "platform/UserFolder.h"
#include "support/ScopedEnv.h"

namespace korvain::platform {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool Below(const std::string& path, const std::string& folder) {
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

// A folder only this user may enter.
bool Private(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

TEST(TestFolders, ThisTestHasARootAndAHomeOfItsOwn) {
  // CTest names the programs' folder; a run by hand has the caller's folders.
  if (Env("KORVAIN_BIN_DIR").empty()) GTEST_SKIP() << "not run by CTest";
  const std::string root = Env("KORVAIN_ROOT");
  const std::string home = Env("HOME");
  ASSERT_FALSE(root.empty());
  ASSERT_FALSE(home.empty());
  EXPECT_FALSE(Below(root, kDefaultRootDir)) << root;
  EXPECT_EQ(RootDir(), root);
  EXPECT_EQ(Settings::FilePath(), root + "/etc/korvain.conf");
  EXPECT_TRUE(Below(UserDataDir(), root)) << UserDataDir();
  // Both in one fresh folder of this run's, which no other user may enter.
  const std::string run = root.substr(0, root.rfind('/'));
  EXPECT_EQ(home.substr(0, home.rfind('/')), run);
  EXPECT_TRUE(Private(run)) << run;

  // Not the home of the user who runs the tests, nor below it.
  const passwd* user = ::getpwuid(::geteuid());
  ASSERT_NE(user, nullptr);
  const std::string realHome = user->pw_dir ? user->pw_dir : "";
  if (!realHome.empty() && realHome != "/") {
    EXPECT_FALSE(Below(home, realHome)) << home;
  }
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
    EXPECT_TRUE(Below(Env(name), home)) << name << "=" << Env(name);
  EXPECT_TRUE(Below(Env("XDG_RUNTIME_DIR"), run)) << Env("XDG_RUNTIME_DIR");
  EXPECT_TRUE(Private(Env("XDG_RUNTIME_DIR")));
  // The programs take them as this user's own, also as root (whose own
  // folders lie in its home and /tmp alone), so none reaches for the real
  // user's.
  EXPECT_EQ(UserBaseFolder(UserBase::kHome), home);
  EXPECT_EQ(UserBaseFolder(UserBase::kConfig), Env("XDG_CONFIG_HOME"));
  EXPECT_EQ(UserBaseFolder(UserBase::kRuntime), Env("XDG_RUNTIME_DIR"));
}

TEST(TestFolders, EveryTestRunsThroughTheLauncher) {
  const test::RunResult listed = test::RunCaptured(
      {KORVAIN_CTEST_COMMAND, "--test-dir", KORVAIN_BUILD_DIR, "--show-only=json-v1"});
  ASSERT_EQ(listed.exitCode, 0);
  Json::Value list;
  std::string errors;
  std::istringstream in(listed.out);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &list, &errors)) << errors;
  const Json::Value& tests = list["tests"];
  ASSERT_TRUE(tests.isArray());
  bool self = false;
  std::string outside;
  for (const Json::Value& t : tests) {
    const std::string name = t["name"].asString();
    self = self || name == "TestFolders.EveryTestRunsThroughTheLauncher";
    const Json::Value& command = t["command"];
    if (!command.isArray() || command.empty() || command[0].asString() != KORVAIN_TEST_LAUNCHER)
      outside += "\n  " + name;
  }
  EXPECT_TRUE(self) << "this test is not in the list";
  EXPECT_GT(tests.size(), 100u);
  EXPECT_EQ(outside, "") << "run without their own folders:";
}

// A launcher running `args` in a process group of its own, as CTest starts
// a test; the whole group is killed when the object goes.
class Launcher {
 public:
  explicit Launcher(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"sh", KORVAIN_TEST_LAUNCHER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawnp(&pid_, "sh", nullptr, &attr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
  }
  ~Launcher() { End(SIGKILL); }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;
  pid_t pid() const { return pid_; }
  // Sends `signal` to the group; the launcher's wait status (-1: it had to
  // be killed).
  int End(int signal) {
    if (pid_ <= 0) return -1;
    ::kill(-pid_, signal);
    const int status = test::ReapChild(pid_, 20000);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// The names in `folder` starting with "korvain-run-".
std::set<std::string> RunFolders(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("korvain-run-", 0) == 0) names.insert(name);
  }
  return names;
}

// The start time of process `pid` as /proc/PID/stat gives it (field 22).
std::string StartTime(pid_t pid) {
  std::istringstream stat(test::ReadFile("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  std::getline(stat, field, ')');  // the id and the program's name
  for (int i = 3; i <= 22 && stat >> field;) ++i;
  return field;
}

// A launcher killed outright (CTest ends a test past its time-out with
// SIGKILL to its process group) leaves its folder behind: the next run
// removes it and the folders of other gone launchers, while the folder of
// a launcher still running, a link or a file in such a name, another
// user's folder and names of another pattern stay.  A launcher stopped by
// SIGTERM removes its own folder.
TEST(TestFolders, TheNextRunRemovesTheFoldersOfKilledLaunchers) {
  test::TempRoot temp;
  const std::string tmp = temp.path();
  test::ScopedEnv env;
  env.Set("TMPDIR", tmp);

  // A process that is gone, and this one under another start time (its id
  // taken again by a later process).
  const pid_t gone = test::Spawn({"true"});
  ASSERT_GT(gone, 0);
  test::ReapChild(gone, -1);
  const std::string goneTag = "korvain-run-" + std::to_string(gone) + "-1234-";
  const std::string self = "korvain-run-" + std::to_string(::getpid()) + "-";
  const std::string own = self + StartTime(::getpid()) + "-abcdef";
  ASSERT_NE(own, self + "-abcdef");
  for (const std::string& name :
       {goneTag + "abcdef", self + "1-abcdef", own, std::string("korvain-run-abcdef"),
        std::string("korvain-run-x-1-abcdef")})
    ASSERT_EQ(::mkdir((tmp + "/" + name).c_str(), 0700), 0) << name;
  std::ofstream(tmp + "/" + goneTag + "abcdef/file") << "x";
  ASSERT_EQ(::symlink(own.c_str(), (tmp + "/" + goneTag + "link00").c_str()), 0);
  std::ofstream(tmp + "/" + goneTag + "file00") << "x";
  std::set<std::string> stay = {own, "korvain-run-abcdef", "korvain-run-x-1-abcdef",
                                goneTag + "link00", goneTag + "file00"};
  if (::geteuid() == 0) {
    const std::string others = tmp + "/" + goneTag + "nobody";
    ASSERT_EQ(::mkdir(others.c_str(), 0700), 0);
    ASSERT_EQ(::chown(others.c_str(), test::kNobody, test::kNogroup), 0);
    stay.insert(goneTag + "nobody");
  }

  // One launcher killed as CTest kills it, one still running.
  std::string killed, running;
  Launcher first({"sleep", "600"});
  Launcher second({"sleep", "600"});
  for (const auto& [launcher, name] : {std::pair(&first, &killed), std::pair(&second, &running)}) {
    ASSERT_GT(launcher->pid(), 0);
    const std::string prefix = "korvain-run-" + std::to_string(launcher->pid()) + "-";
    ASSERT_TRUE(test::PollUntil([&] {
      for (const std::string& made : RunFolders(tmp))
        if (made.rfind(prefix, 0) == 0) *name = made;
      return !name->empty();
    }));
  }
  first.End(SIGKILL);
  ASSERT_EQ(RunFolders(tmp).count(killed), 1u) << "SIGKILL leaves the folder";
  stay.insert(running);

  EXPECT_EQ(test::RunCaptured({"sh", KORVAIN_TEST_LAUNCHER, "true"}).exitCode, 0);
  EXPECT_EQ(RunFolders(tmp), stay);
  EXPECT_EQ(test::ReadFile(tmp + "/" + goneTag + "file00"), "x");

  EXPECT_NE(second.End(SIGTERM), -1);
  stay.erase(running);
  EXPECT_EQ(RunFolders(tmp), stay) << "SIGTERM: the launcher removes its own folder";
}

}  // namespace
}  // namespace korvain::platform
