// Every test runs with a root, a home and XDG folders of its own
// (tests/support/own-folders.sh): this test's own run shows what the
// launcher gives it, and CTest's list shows that every test -- GoogleTest
// cases, scripts, the sanitized trees' programs -- goes through it.
#include <gtest/gtest.h>
#include <json/json.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "TestProcess.h"
#include "platform/RootPath.h"
#include "platform/Settings.h"
#include "platform/UserFolder.h"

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

}  // namespace
}  // namespace korvain::platform
