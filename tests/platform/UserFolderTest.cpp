// The user's own folders: where each kind lies with a root, with the XDG
// variables and with a home alone; which values of HOME, the XDG variables
// and TMPDIR count (only folders of the user's own, reached without another
// user's link, on a way nobody else may change); where the Windows folders
// kept per user are mapped; how they are made (private, never in a folder
// of someone else's or through another user's link); and how a file is
// opened in a checked folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "AclEntries.h"
#include "OtherUser.h"
#include "TempRoot.h"
#include "platform/FileUtil.h"
#include "platform/UserFolder.h"
#include "support/PrivateMounts.h"
#include "support/ScopedEnv.h"

namespace korvain::platform {
namespace {

using Kind = UserFolderKind;

constexpr uid_t kNobody = 65534;

unsigned ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string Read(const std::string& path) {
  std::string text;
  return ReadFileWhole(path, 1 << 20, 0, text) ? text : "(unreadable)";
}

bool MakeFolder(const std::string& path, mode_t mode, uid_t owner = ::geteuid()) {
  return ::mkdir(path.c_str(), mode) == 0 && ::chmod(path.c_str(), mode) == 0 &&
         (owner == ::geteuid() || ::chown(path.c_str(), owner, owner) == 0);
}

TEST(UserFolder, EachKindFollowsTheRootTheXdgVariablesOrTheHome) {
  test::TempRoot temp;
  const std::string uid = std::to_string(::geteuid());
  const std::string home = temp.path() + "/home", xdg = temp.path() + "/xdg";
  ASSERT_TRUE(MakeFolder(home, 0700));
  ASSERT_TRUE(MakeFolder(xdg, 0700));
  test::ScopedEnv env;
  env.Unset("KORVAIN_ROOT");
  env.Set("HOME", home);
  const struct {
    Kind kind;
    const char* variable;
    const char* belowHome;
  } kinds[] = {{Kind::kConfig, "XDG_CONFIG_HOME", "/.config/korvain"},
               {Kind::kData, "XDG_DATA_HOME", "/.local/share/korvain"},
               {Kind::kState, "XDG_STATE_HOME", "/.local/state/korvain"},
               {Kind::kCache, "XDG_CACHE_HOME", "/.cache/korvain"}};
  for (const auto& k : kinds) env.Unset(k.variable);
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.variable);
    EXPECT_EQ(UserFolder(k.kind), home + k.belowHome);
    env.Set(k.variable, "relative/path");  // not absolute: not taken
    EXPECT_EQ(UserFolder(k.kind), home + k.belowHome);
    env.Set(k.variable, xdg);
    EXPECT_EQ(UserFolder(k.kind), xdg + "/korvain");
  }
  EXPECT_EQ(UserDataDir(), xdg + "/korvain");

  // Made as it is opened, below the base the variable names.
  std::string why;
  const CheckedFile logs = OpenUserWindowsFolder("C:\\ProgramData\\Quorvex", true, &why);
  ASSERT_TRUE(logs.valid()) << why;
  EXPECT_EQ(logs.path(), xdg + "/korvain/Quorvex");
  EXPECT_EQ(ModeOf(xdg + "/korvain"), 0700u);

  // The desktop: the configuration base's user-dirs.dirs, else ~/Desktop.
  EXPECT_EQ(UserDesktopFolder(), home + "/Desktop");
  const struct {
    const char* line;
    std::string desktop;
  } desktops[] = {{"XDG_DESKTOP_DIR=\"$HOME/桌面\"", home + "/桌面"},
                  {"  XDG_DESKTOP_DIR=\"/srv/desk/\"\r", "/srv/desk"},
                  {"XDG_DESKTOP_DIR=\"desk\"", home + "/Desktop"},
                  {"XDG_DOWNLOAD_DIR=\"$HOME/dl\"", home + "/Desktop"}};
  for (const auto& d : desktops) {
    ASSERT_TRUE(WriteFileAtomic(xdg + "/user-dirs.dirs",
                                std::string("# written by xdg-user-dirs-update\n") + d.line + "\n",
                                0644));
    EXPECT_EQ(UserDesktopFolder(), d.desktop) << d.line;
  }

  {
    test::TempRoot root;  // a root of its own: everything below the user's folder there
    const std::string own = root.path() + "/users/" + uid;
    EXPECT_EQ(UserFolder(Kind::kConfig), own);
    EXPECT_EQ(UserFolder(Kind::kData), own + "/data");
    EXPECT_EQ(UserFolder(Kind::kState), own + "/state");
    EXPECT_EQ(UserFolder(Kind::kCache), own + "/cache");
  }
}

// Which values of the variables count, as root: another user's folder, a
// folder behind another user's link, a folder others may write (sticky or
// not) or one reached through such a folder, a folder of root's outside
// its home, /run/user/0 and /tmp (the machine's /etc, /var/cache,
// /var/log), relative paths and ".." do not; the caller's own folder does
// (in /tmp or below root's home), also through the caller's own link.  A
// folder not made yet counts for the XDG_*_HOME variables only, below a
// folder that counts.  What does not count leaves the user database's
// home, /run/user/UID and no temporary folder of the user's (the machine's
// folders replaced by temporary ones, in a mount namespace of the test's
// own).
TEST(UserFolder, AVariableCountsOnlyForAFolderOfTheUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folders and links need root to make";
  test::TempRoot temp;
  const std::string t = temp.path();
  const std::string own = t + "/own", foreign = t + "/foreign", open = t + "/open";
  ASSERT_TRUE(MakeFolder(own, 0700));
  ASSERT_TRUE(MakeFolder(foreign, 0700, kNobody));
  ASSERT_TRUE(MakeFolder(open, 0777));
  ASSERT_TRUE(MakeFolder(open + "/sub", 0700));
  const std::string sticky = t + "/sticky";
  ASSERT_TRUE(MakeFolder(sticky, 01777));
  ASSERT_EQ(::symlink(own.c_str(), (t + "/ownlink").c_str()), 0);
  ASSERT_EQ(::symlink(own.c_str(), (t + "/foreignlink").c_str()), 0);
  ASSERT_EQ(::lchown((t + "/foreignlink").c_str(), kNobody, kNobody), 0);
  const std::string machine = t + "/machine";
  ASSERT_TRUE(MakeFolder(machine, 0700));
  ASSERT_TRUE(MakeFolder(machine + "/root", 0700));
  ASSERT_TRUE(MakeFolder(machine + "/root/sub", 0700));

  std::string out, why;
  if (!test::InPrivateMounts(
          [&]() -> std::string {
            if (!test::ReplaceMachineFolders(machine, why)) return why;
            const struct {
              const char* what;
              std::string value;
              bool used;           // by every variable
              bool usedByXdgHome;  // by XDG_*_HOME (a folder not made yet)
            } values[] = {
                {"the caller's own folder", own, true, true},
                {"the caller's own folder, a slash after it", own + "/", true, true},
                {"through the caller's own link", t + "/ownlink", true, true},
                {"another user's folder", foreign, false, false},
                {"through another user's link", t + "/foreignlink", false, false},
                {"a folder others may write", open, false, false},
                {"a folder of the caller's below one others may write", open + "/sub", false,
                 false},
                {"a relative path", "own", false, false},
                {"a path with \"..\"", own + "/../own", false, false},
                {"not made yet, below the caller's own", own + "/new", false, true},
                {"not made yet, below another user's", foreign + "/new", false, false},
                {"a sticky folder of the caller's that others may write", sticky, false, false},
                {"not made yet, in a sticky folder others may write", sticky + "/new", false,
                 false},
                {"a folder below root's home", "/root/sub", true, true},
                {"not made yet, below root's home", "/root/new", false, true},
                {"the machine's /etc", "/etc", false, false},
                {"the machine's /var/cache", "/var/cache", false, false},
                {"the machine's /var/log", "/var/log", false, false},
                {"not made yet, below the machine's /var/cache", "/var/cache/korvain-none/new",
                 false, false},
                {"not made yet, below the machine's /", "/korvain-none/new", false, false},
            };
            const struct {
              const char* variable;
              UserBase base;
              bool xdgHome;
              std::string otherwise;
            } variables[] = {
                {"HOME", UserBase::kHome, false, "/root"},
                {"XDG_CONFIG_HOME", UserBase::kConfig, true, "/root/.config"},
                {"XDG_DATA_HOME", UserBase::kData, true, "/root/.local/share"},
                {"XDG_STATE_HOME", UserBase::kState, true, "/root/.local/state"},
                {"XDG_CACHE_HOME", UserBase::kCache, true, "/root/.cache"},
                {"XDG_RUNTIME_DIR", UserBase::kRuntime, false, "/run/user/0"},
                {"TMPDIR", UserBase::kTemp, false, ""},
            };
            std::string failures;
            for (const auto& v : variables) ::unsetenv(v.variable);
            for (const auto& v : variables) {
              for (const auto& value : values) {
                ::setenv(v.variable, value.value.c_str(), 1);
                const bool used = value.used || (v.xdgHome && value.usedByXdgHome);
                std::string expected = used ? value.value : v.otherwise;
                while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
                const std::string got = UserBaseFolder(v.base);
                if (got != expected)
                  failures += std::string(v.variable) + " = " + value.what + ": \"" + got +
                              "\", not \"" + expected + "\"\n";
              }
              ::unsetenv(v.variable);
            }
            return failures;
          },
          out, why))
    GTEST_SKIP() << why;
  EXPECT_EQ(out, "");
}

// A folder others may write -- by its mode, sticky or not, or by its ACL --
// is no user's base, whoever the user (here a member): its variable does
// not count, and is told to be open to others (the program's environment
// drops it, OwnEnvironment.h); the member's own closed folders count, and a
// folder that is not the member's (the shared /tmp) is not open to others
// as the member's own.
TEST(UserFolder, AFolderOthersMayWriteIsNoUsersBase) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folders need root to make";
  test::TempRoot temp;
  const std::string t = temp.path();
  ASSERT_EQ(::chmod(t.c_str(), 0755), 0);
  const std::string home = t + "/home", sticky = t + "/sticky", open = t + "/open",
                    acl = t + "/acl";
  ASSERT_TRUE(MakeFolder(home, 0700, kNobody));
  ASSERT_TRUE(MakeFolder(sticky, 01777, kNobody));
  ASSERT_TRUE(MakeFolder(open, 0777, kNobody));
  ASSERT_TRUE(MakeFolder(acl, 0700, kNobody));
  const bool acls = test::AddAclEntry(acl, ACL_USER, 1);
  const std::string machine = t + "/machine";
  ASSERT_TRUE(MakeFolder(machine, 0700));

  std::string out, why;
  if (!test::InPrivateMounts(
          [&]() -> std::string {
            if (!test::ReplaceMachineFolders(machine, why)) return why;
            if (!test::BecomeUser(kNobody, kNobody)) return "not the member";
            const struct {
              const char* what;
              UserBase base;
              std::string value;
              std::string used;  // what UserBaseFolder gives
              bool openToOthers;
            } cases[] = {
                {"the member's home", UserBase::kHome, home, home, false},
                {"a sticky home", UserBase::kHome, sticky, "", true},
                {"a home others may write", UserBase::kHome, open, "", true},
                {"a home whose ACL lets another user write", UserBase::kHome, acl, acls ? "" : acl,
                 acls},
                {"a configuration base not made yet, in a sticky folder", UserBase::kConfig,
                 sticky + "/new", home + "/.config", true},
                {"a cache base not made yet, in the member's home", UserBase::kCache, home + "/new",
                 home + "/new", false},
                {"a sticky run-time folder", UserBase::kRuntime, sticky, "", true},
                {"a sticky temporary folder", UserBase::kTemp, sticky, "", true},
                {"the shared temporary folder", UserBase::kTemp, "/tmp", "", false},
            };
            std::string failures;
            for (const auto& c : cases) {
              ::setenv("HOME", home.c_str(), 1);
              ::setenv(UserBaseVariable(c.base), c.value.c_str(), 1);
              const std::string got = UserBaseFolder(c.base);
              const bool open = UserBaseOpenToOthers(c.base);
              if (got != c.used || open != c.openToOthers)
                failures += std::string(c.what) + ": \"" + got + "\"" +
                            (open ? " open to others" : "") + "\n";
              ::unsetenv(UserBaseVariable(c.base));
            }
            return failures;
          },
          out, why))
    GTEST_SKIP() << why;
  EXPECT_EQ(out, "");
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

TEST(UserFolder, FoldersAreMadePrivateAndNeverInAnotherUsersOrThroughAnotherUsersLink) {
  test::TempRoot root;
  const std::string own = root.path() + "/users/" + std::to_string(::geteuid());
  std::string why;
  const std::string logs = MakeUserWindowsFolder("C:\\ProgramData\\Quorvex", &why);
  ASSERT_EQ(logs, own + "/state/Quorvex") << why;
  for (const std::string& folder : {own, own + "/state", logs}) EXPECT_EQ(ModeOf(folder), 0700u);

  // A state folder opened to others is closed again when it is used; one
  // opened only as it is keeps its mode.
  ASSERT_EQ(::chmod((own + "/state").c_str(), 0755), 0);
  EXPECT_TRUE(OpenUserFolder(Kind::kState, false, &why).valid()) << why;
  EXPECT_EQ(ModeOf(own + "/state"), 0755u);
  EXPECT_EQ(PrivateUserFolder(Kind::kState, &why), own + "/state") << why;
  EXPECT_EQ(ModeOf(own + "/state"), 0700u);
  // Not made when only opened.
  EXPECT_FALSE(OpenUserWindowsFolder("C:\\ProgramData\\PDULogger", false, &why).valid());
  EXPECT_EQ(::access((own + "/state/PDULogger").c_str(), F_OK), -1);

  // The user's own link in place of the cache folder is followed to a
  // folder of the user's, made private there.
  const std::string elsewhere = root.path() + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (own + "/cache").c_str()), 0);
  EXPECT_EQ(MakeUserWindowsFolder("C:\\ProgramData\\Mirelda\\Korvain\\AdVer", &why),
            elsewhere + "/AdVer")
      << why;
  EXPECT_EQ(ModeOf(elsewhere), 0700u);

  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder or link needs root to make";
  // Another user's link in place of a folder: nothing is made or changed
  // behind it.
  const std::string theirs = root.path() + "/theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::unlink((own + "/cache").c_str()), 0);
  ASSERT_EQ(::symlink(theirs.c_str(), (own + "/cache").c_str()), 0);
  ASSERT_EQ(::lchown((own + "/cache").c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(MakeUserWindowsFolder("C:\\ProgramData\\Mirelda\\Korvain\\AdVer", &why), "");
  EXPECT_NE(why.find("link that another user owns"), std::string::npos) << why;
  EXPECT_EQ(::access((theirs + "/AdVer").c_str(), F_OK), -1);
  EXPECT_EQ(ModeOf(theirs), 0755u);

  // Another user's folder: nothing made in it, its mode kept.
  const std::string data = own + "/data";
  ASSERT_TRUE(MakeFolder(data, 0755, kNobody));
  EXPECT_EQ(MakeUserWindowsFolder("C:\\ProgramData\\Korvain\\Diagnosis", &why), "");
  EXPECT_NE(why.find("another user"), std::string::npos) << why;
  EXPECT_EQ(::access((data + "/Diagnosis").c_str(), F_OK), -1);
  EXPECT_EQ(ModeOf(data), 0755u);

  // A root folder of the caller's reached through another user's link (the
  // configuration base a link to a folder holding one): not made private.
  test::ScopedEnv env;
  env.Unset("KORVAIN_ROOT");
  const std::string shared = root.path() + "/shared", home = root.path() + "/home";
  ASSERT_TRUE(MakeFolder(shared, 0755));
  ASSERT_TRUE(MakeFolder(shared + "/korvain", 0755));
  ASSERT_TRUE(MakeFolder(home, 0755, kNobody));
  ASSERT_EQ(::symlink(shared.c_str(), (home + "/.config").c_str()), 0);
  ASSERT_EQ(::lchown((home + "/.config").c_str(), kNobody, kNobody), 0);
  const std::string rootHome = root.path() + "/roothome";
  ASSERT_TRUE(MakeFolder(rootHome, 0700));
  env.Set("HOME", rootHome);
  env.Set("XDG_CONFIG_HOME", home + "/.config");
  EXPECT_EQ(PrivateUserDataDir(&why), rootHome + "/.config/korvain") << why;
  EXPECT_EQ(ModeOf(shared + "/korvain"), 0755u);
}

// Folders made get the mode asked for whatever the umask: "users" under a
// root stays enterable by every user, and a part made by OpenOwnFolder or
// OpenOwnFolderAt gets its `mode`.
TEST(UserFolder, FoldersMadeGetTheirModeWhateverTheUmask) {
  test::TempRoot root;
  struct UmaskKept {
    const mode_t old = ::umask(077);
    ~UmaskKept() { ::umask(old); }
  } umaskKept;
  std::string why;
  ASSERT_TRUE(OpenUserFolder(Kind::kConfig, true, &why).valid()) << why;
  EXPECT_EQ(ModeOf(root.path() + "/users"), 0755u);
  EXPECT_EQ(ModeOf(root.path() + "/users/" + std::to_string(::geteuid())), 0700u);

  const std::string base = root.path() + "/own";
  ASSERT_TRUE(MakeFolder(base, 0700));
  const CheckedFile made = OpenOwnFolder(base + "/a/b", true, 0755, &why);
  ASSERT_TRUE(made.valid()) << why;
  EXPECT_EQ(ModeOf(base + "/a"), 0755u);
  EXPECT_EQ(ModeOf(base + "/a/b"), 0755u);
  ASSERT_TRUE(OpenOwnFolderAt(made, "c/d", true, 0750, &why).valid()) << why;
  EXPECT_EQ(ModeOf(base + "/a/b/c"), 0750u);
  EXPECT_EQ(ModeOf(base + "/a/b/c/d"), 0750u);
}

// A file opened in a checked folder: made with its mode, a wider one
// narrowed, and only a regular file of the user's own; never a link at the
// name (its target untouched, even when asked to empty it), never another
// user's file, and a pipe never holds the call.
TEST(UserFolder, AFileInACheckedFolderIsOnlyTheUsersOwnRegularFile) {
  test::TempRoot root;
  const std::string dir = root.path();
  const CheckedFile folder = OpenOwnFolder(dir, false, 0700);
  ASSERT_TRUE(folder.valid());
  std::string why;

  int fd = OpenOwnFileAt(folder.fd(), "new.log", O_WRONLY | O_CREAT | O_EXCL, 0600, &why);
  ASSERT_GE(fd, 3) << why;
  ASSERT_TRUE(WriteAll(fd, "log", 3));
  ::close(fd);
  EXPECT_EQ(ModeOf(dir + "/new.log"), 0600u);
  ASSERT_EQ(::chmod((dir + "/new.log").c_str(), 0664), 0);
  fd = OpenOwnFileAt(folder.fd(), "new.log", O_WRONLY | O_TRUNC, 0644, &why);
  ASSERT_GE(fd, 0) << why;
  ::close(fd);
  EXPECT_EQ(ModeOf(dir + "/new.log"), 0644u);
  EXPECT_EQ(Read(dir + "/new.log"), "");

  const std::string target = dir + "/target";
  ASSERT_TRUE(WriteFileAtomic(target, "kept", 0600));
  ASSERT_EQ(::symlink(target.c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0700), 0);
  const struct {
    const char* name;
    int flags;
    int error;
  } refused[] = {
      {"link", O_WRONLY | O_TRUNC, ELOOP},
      {"link", O_WRONLY | O_CREAT, ELOOP},
      {"link", O_RDWR | O_CREAT | O_EXCL, EEXIST},
      {"pipe", O_WRONLY | O_TRUNC, ENXIO},
      {"pipe", O_RDONLY, EACCES},
      {"sub", O_RDONLY, EACCES},
      {"../target", O_RDONLY, EINVAL},
      {"missing", O_WRONLY, ENOENT},
  };
  for (const auto& r : refused) {
    errno = 0;
    EXPECT_EQ(OpenOwnFileAt(folder.fd(), r.name, r.flags, 0600, &why), -1) << r.name;
    EXPECT_EQ(errno, r.error) << r.name << ": " << why;
  }
  EXPECT_EQ(Read(target), "kept");

  if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs root to make";
  ASSERT_TRUE(WriteFileAtomic(dir + "/theirs", "theirs", 0666));
  ASSERT_EQ(::chown((dir + "/theirs").c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(OpenOwnFileAt(folder.fd(), "theirs", O_WRONLY | O_TRUNC, 0600, &why), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(Read(dir + "/theirs"), "theirs");
  EXPECT_EQ(ModeOf(dir + "/theirs"), 0666u);
}

}  // namespace
}  // namespace korvain::platform
