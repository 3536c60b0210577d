// The user's own folders: where each kind lies with a root, with the XDG
// variables and with a home alone; where the Windows folders kept per user
// are mapped; and how they are made (private, never through a link or in a
// folder of someone else's).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TempRoot.h"
#include "platform/UserFolder.h"
#include "support/ScopedEnv.h"

namespace korvain::platform {
namespace {

using Kind = UserFolderKind;

unsigned ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(UserFolder, EachKindFollowsTheRootTheXdgVariablesOrTheHome) {
  const std::string uid = std::to_string(::geteuid());
  test::ScopedEnv env;
  env.Set("HOME", "/home/tech");
  for (const char* variable :
       {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
    env.Unset(variable);
  env.Unset("KORVAIN_ROOT");
  const struct {
    Kind kind;
    const char* variable;
    const char* belowHome;
  } kinds[] = {{Kind::kConfig, "XDG_CONFIG_HOME", "/.config/korvain"},
               {Kind::kData, "XDG_DATA_HOME", "/.local/share/korvain"},
               {Kind::kState, "XDG_STATE_HOME", "/.local/state/korvain"},
               {Kind::kCache, "XDG_CACHE_HOME", "/.cache/korvain"}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.variable);
    EXPECT_EQ(UserFolder(k.kind), std::string("/home/tech") + k.belowHome);
    env.Set(k.variable, "relative/path");  // not absolute: not taken
    EXPECT_EQ(UserFolder(k.kind), std::string("/home/tech") + k.belowHome);
    env.Set(k.variable, "/xdg/own");
    EXPECT_EQ(UserFolder(k.kind), "/xdg/own/korvain");
  }
  EXPECT_EQ(UserDataDir(), "/xdg/own/korvain");

  {
    test::TempRoot root;  // a root of its own: everything below the user's folder there
    const std::string own = root.path() + "/users/" + uid;
    EXPECT_EQ(UserFolder(Kind::kConfig), own);
    EXPECT_EQ(UserFolder(Kind::kData), own + "/data");
    EXPECT_EQ(UserFolder(Kind::kState), own + "/state");
    EXPECT_EQ(UserFolder(Kind::kCache), own + "/cache");
  }

  for (const auto& k : kinds) env.Unset(k.variable);
  env.Unset("HOME");
  for (const auto& k : kinds) EXPECT_EQ(UserFolder(k.kind), "");
  EXPECT_EQ(UserWindowsPath("C:\\ProgramData\\Quorvex"), "");
  std::string why;
  EXPECT_EQ(MakeUserWindowsFolder("C:\\ProgramData\\Quorvex", &why), "");
  EXPECT_NE(why, "");
}

TEST(UserFolder, WindowsFoldersKeptPerUserMapIntoTheirKind) {
  test::TempRoot root;
  const std::string own = root.path() + "/users/" + std::to_string(::geteuid());
  const struct {
    const char* windows;
    std::string local;
  } cases[] = {
      {"C:\\ProgramData\\Quorvex", own + "/state/Quorvex"},
      {"C:/ProgramData/passThru4log", own + "/state/passThru4log"},
      {"c:\\programdata\\PASSTHRU5LOG\\", own + "/state/passThru5log"},
      {"C:\\ProgramData\\PDULogger\\sub\\a.log", own + "/state/PDULogger/sub/a.log"},
      {"C:\\ProgramData\\Mirelda\\Korvain\\AdVer", own + "/cache/AdVer"},
      {"C:\\ProgramData\\Korvain\\Diagnosis\\Tarnuvo\\DLL\\Wirepal.dll",
       own + "/data/Diagnosis/Tarnuvo/DLL/Wirepal.dll"},
      {"C:\\ProgramData\\Korvain\\Tarnuvo", own + "/data/Tarnuvo"},
      // Only whole folder names match; anything else keeps its shape below data.
      {"C:\\ProgramData\\QuorvexOld", own + "/data/C/ProgramData/QuorvexOld"},
      {"d:\\Bench\\Diagnosis", own + "/data/D/Bench/Diagnosis"},
  };
  for (const auto& c : cases) EXPECT_EQ(UserWindowsPath(c.windows), c.local) << c.windows;
}

TEST(UserFolder, FoldersAreMadePrivateAndNeverInAnotherUsersOrThroughALink) {
  test::TempRoot root;
  const std::string own = root.path() + "/users/" + std::to_string(::geteuid());
  std::string why;
  const std::string logs = MakeUserWindowsFolder("C:\\ProgramData\\Quorvex", &why);
  ASSERT_EQ(logs, own + "/state/Quorvex") << why;
  for (const std::string& folder : {own, own + "/state", logs}) EXPECT_EQ(ModeOf(folder), 0700u);

  // A state folder opened to others is closed again when it is used.
  ASSERT_EQ(::chmod((own + "/state").c_str(), 0755), 0);
  EXPECT_EQ(PrivateUserFolder(Kind::kState, &why), own + "/state") << why;
  EXPECT_EQ(ModeOf(own + "/state"), 0700u);

  // A link in place of the cache folder is no folder of the user's: nothing
  // is made behind it.
  const std::string elsewhere = root.path() + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (own + "/cache").c_str()), 0);
  EXPECT_EQ(MakeUserWindowsFolder("C:\\ProgramData\\Mirelda\\Korvain\\AdVer", &why), "");
  EXPECT_NE(why.find("not a folder"), std::string::npos) << why;
  EXPECT_EQ(::access((elsewhere + "/AdVer").c_str(), F_OK), -1);

  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
  const std::string data = own + "/data";
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
  EXPECT_EQ(MakeUserWindowsFolder("C:\\ProgramData\\Korvain\\Diagnosis", &why), "");
  EXPECT_NE(why.find("another user"), std::string::npos) << why;
  EXPECT_EQ(::access((data + "/Diagnosis").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace korvain::platform
