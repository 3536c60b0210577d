// The registry store and the INI files.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "AclEntries.h"
#include "OtherUser.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/FileUtil.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/RootPath.h"
#include "support/HiveLock.h"
#include "support/PrivateMounts.h"
#include "support/ScopedEnv.h"

using korvain::platform::IniFile;
using korvain::platform::RegHive;
using korvain::platform::Registry;
using korvain::platform::RegType;
using korvain::test::ReadFile;

namespace {
constexpr RegHive HKLM = RegHive::LocalMachine;

void WriteFile(const std::string& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}
}  // namespace

TEST(RegistryStore, ValuesRoundTripWithWindowsNameRules) {
  korvain::test::TempRoot root;
  const std::string key = "SOFTWARE\\Korvain\\DrivceApp\\BMW\\";
  EXPECT_FALSE(Registry::SetString(HKLM, key, "InstallPath", "x")) << "no key, no value";
  ASSERT_TRUE(Registry::CreateKey(HKLM, key));
  EXPECT_EQ(Registry::KeyFolder(HKLM, key),
            root.path() + "/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Korvain/DrivceApp/BMW");

  const std::string odd = "C:\\a b\\c\td\ne\\\\f";
  ASSERT_TRUE(Registry::SetString(HKLM, key, "InstallPath", odd));
  ASSERT_TRUE(Registry::SetString(HKLM, key, "IsDisable", "0"));
  ASSERT_TRUE(Registry::SetString(HKLM, key, "isdisable", "1"));  // same value, any case
  ASSERT_TRUE(Registry::SetDword(HKLM, key, "Count", 0xA1B2C3D4u));

  std::string text;
  // Key and value names ignore case; the key keeps its first spelling.
  ASSERT_TRUE(Registry::GetString(HKLM, "software\\KORVAIN\\drivceapp\\bmw", "INSTALLPATH", text));
  EXPECT_EQ(text, odd);
  ASSERT_TRUE(Registry::GetString(HKLM, key, "IsDisable", text));
  EXPECT_EQ(text, "1");
  uint32_t n = 0;
  ASSERT_TRUE(Registry::GetDword(HKLM, key, "count", n));
  EXPECT_EQ(n, 0xA1B2C3D4u);
  EXPECT_FALSE(Registry::GetString(HKLM, key, "Count", text)) << "a DWORD is no text";
  EXPECT_EQ(Registry::Values(HKLM, key).size(), 3u);
  EXPECT_EQ(Registry::SubKeys(HKLM, "SOFTWARE\\korvain\\DrivceApp"),
            std::vector<std::string>{"BMW"});

  // Several values set and deleted in one change; a missing one to delete
  // is skipped.
  ASSERT_TRUE(Registry::SetValues(
      HKLM, key, {{"installpath", RegType::Sz, "C:\\x"}, {"New", RegType::Sz, "n"}},
      {"COUNT", "NoSuchValue"}));
  std::vector<korvain::platform::RegValue> values;
  ASSERT_TRUE(Registry::ReadValues(HKLM, key, values));
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].name, "InstallPath") << "keeps its first spelling";
  EXPECT_EQ(values[0].data, "C:\\x");
  EXPECT_EQ(values[1].name, "IsDisable");
  EXPECT_EQ(values[2].name, "New");
  errno = 0;
  EXPECT_FALSE(Registry::ReadValues(HKLM, key + "\\Missing", values));
  EXPECT_EQ(errno, ENOENT) << "a missing key is told as missing";
  EXPECT_TRUE(values.empty());

  ASSERT_TRUE(Registry::DeleteValue(HKLM, key, "ISDISABLE"));
  EXPECT_FALSE(Registry::GetString(HKLM, key, "IsDisable", text));
  ASSERT_TRUE(Registry::DeleteTree(HKLM, "SOFTWARE\\Korvain\\DrivceApp\\bmw"));
  EXPECT_FALSE(Registry::KeyExists(HKLM, key));
  EXPECT_TRUE(Registry::KeyExists(HKLM, "SOFTWARE\\Korvain\\DrivceApp"));
  EXPECT_FALSE(Registry::DeleteTree(HKLM, "")) << "the hive itself is never deleted";
}

TEST(RegistryStore, NamesNeverLeaveTheHive) {
  korvain::test::TempRoot root;
  for (const std::string key : {"..\\..\\etc", "a/../../b", ".values", ".lock\\x", "%2E%2E"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(Registry::CreateKey(HKLM, key));
    const std::string folder = Registry::KeyFolder(HKLM, key);
    EXPECT_EQ(folder.rfind(root.path() + "/registry/HKEY_LOCAL_MACHINE/", 0), 0u);
    EXPECT_EQ(folder.find("/../"), std::string::npos);
    ASSERT_TRUE(Registry::SetString(HKLM, key, "v", key));
    std::string back;
    ASSERT_TRUE(Registry::GetString(HKLM, key, "v", back));
    EXPECT_EQ(back, key);
  }
  // Every key above is a subkey of the hive, under its own name.
  auto keys = Registry::SubKeys(HKLM, "");
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_FALSE(korvain::platform::PathExists(root.path() + "/etc"));
}

TEST(RegistryStore, DamagedValueFileReadsWhatItCan) {
  korvain::test::TempRoot root;
  ASSERT_TRUE(Registry::CreateKey(HKLM, "SOFTWARE\\X"));
  const std::string file = Registry::KeyFolder(HKLM, "SOFTWARE\\X") + "/.values";
  WriteFile(file, "garbage\n1\tGood\tyes\n99999999999\tBig\tno\n1\tBad\\q\tx\n1\tTail");
  std::string v;
  EXPECT_TRUE(Registry::GetString(HKLM, "SOFTWARE\\X", "Good", v));
  EXPECT_EQ(v, "yes");
  EXPECT_FALSE(Registry::GetString(HKLM, "SOFTWARE\\X", "Tail", v));
  // Writing keeps the good value.
  ASSERT_TRUE(Registry::SetString(HKLM, "SOFTWARE\\X", "New", "1"));
  EXPECT_TRUE(Registry::GetString(HKLM, "SOFTWARE\\X", "Good", v));
  // An oversized file reads as empty and is never grown further.
  WriteFile(file, std::string(Registry::kMaxValueFileBytes + 1, 'x'));
  EXPECT_TRUE(Registry::Values(HKLM, "SOFTWARE\\X").empty());
}

// A link in the store (one an older version let another user plant, say) to
// a folder of root's: no read or change goes through it (the link is no
// key), and what it leads to stays as it was.
TEST(RegistryStore, ChangesNeverFollowALinkInTheStore) {
  korvain::test::TempRoot root;
  ASSERT_TRUE(Registry::CreateKey(HKLM, "SOFTWARE"));
  const std::string software = Registry::KeyFolder(HKLM, "SOFTWARE");
  const std::string target = root.path() + "/elsewhere";
  const std::string bmw = target + "/DrivceApp/BMW";
  ASSERT_TRUE(korvain::platform::MakeDirs(bmw + "/Sub"));
  const std::string values = "1\tInstallPath\troot's\n";
  WriteFile(bmw + "/.values", values);
  WriteFile(bmw + "/Sub/.values", values);
  ASSERT_EQ(::symlink(target.c_str(), (software + "/Korvain").c_str()), 0);
  const std::string key = "SOFTWARE\\Korvain\\DrivceApp\\BMW";
  std::string text;
  EXPECT_FALSE(Registry::GetString(HKLM, key, "InstallPath", text));
  EXPECT_FALSE(Registry::SetString(HKLM, key, "InstallPath", "another user's"));
  EXPECT_FALSE(Registry::DeleteValue(HKLM, key, "InstallPath"));
  EXPECT_FALSE(Registry::CreateKey(HKLM, key + "\\New"));
  EXPECT_FALSE(Registry::DeleteTree(HKLM, key + "\\Sub"));
  EXPECT_FALSE(Registry::DeleteTree(HKLM, key));
  EXPECT_EQ(ReadFile(bmw + "/.values"), values);
  EXPECT_EQ(ReadFile(bmw + "/Sub/.values"), values);
  EXPECT_FALSE(korvain::platform::PathExists(bmw + "/New"));
  // The link itself is no key either: deleting "Korvain" leaves it.
  EXPECT_FALSE(Registry::DeleteTree(HKLM, "SOFTWARE\\Korvain"));
  EXPECT_TRUE(korvain::platform::PathExists(bmw + "/.values"));
}

// A key or value file that is there but is not what the store keeps (a
// link, root's own, to an intact copy; a file in a folder's place; a
// folder in the value file's place), at any level and in any case of its
// name, cannot be read: the read fails with the place and an errno that is
// not ENOENT, and no change goes through it.  Only a name that is absent
// is a missing key.
TEST(RegistryStore, AKeyThatIsThereButNoFolderCannotBeRead) {
  enum class Stands { kLink, kFile, kFolder };
  const std::string key = "SOFTWARE\\Korvain\\DrivceApp\\BMW";
  const struct {
    const char* label;
    const char* key;   // the key whose entry is replaced ("" the value file)
    const char* name;  // its entry's name, when it differs from the key's
    Stands what;       // in the entry's place
  } cases[] = {
      {"the key a link", "SOFTWARE\\Korvain\\DrivceApp\\BMW", nullptr, Stands::kLink},
      {"the key a link, named in another case", "SOFTWARE\\Korvain\\DrivceApp\\BMW", "bmw",
       Stands::kLink},
      {"a folder above it a link", "SOFTWARE\\Korvain\\DrivceApp", nullptr, Stands::kLink},
      {"the key a file", "SOFTWARE\\Korvain\\DrivceApp\\BMW", nullptr, Stands::kFile},
      {"a folder above it a file", "SOFTWARE\\Korvain\\DrivceApp", nullptr, Stands::kFile},
      {"the value file a link", "", nullptr, Stands::kLink},
      {"the value file a folder", "", nullptr, Stands::kFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    korvain::test::TempRoot root;
    ASSERT_TRUE(Registry::CreateKey(HKLM, key));
    ASSERT_TRUE(Registry::SetString(HKLM, key, "InstallPath", "/opt/bmw"));
    const std::string folder =
        *c.key ? Registry::KeyFolder(HKLM, c.key) : Registry::KeyFolder(HKLM, key) + "/.values";
    const std::string at = c.name ? folder.substr(0, folder.rfind('/') + 1) + c.name : folder;
    const std::string copy = root.path() + "/copy";
    ASSERT_EQ(::rename(folder.c_str(), copy.c_str()), 0);
    switch (c.what) {
      case Stands::kLink:
        ASSERT_EQ(::symlink(copy.c_str(), at.c_str()), 0);
        break;
      case Stands::kFile:
        WriteFile(at, "1\tInstallPath\t/opt/bmw\n");
        break;
      case Stands::kFolder:
        ASSERT_EQ(::mkdir(at.c_str(), 0755), 0);
        break;
    }
    std::vector<korvain::platform::RegValue> values;
    errno = 0;
    EXPECT_FALSE(Registry::ReadValues(HKLM, key, values));
    EXPECT_NE(errno, ENOENT) << "not a missing key";
    EXPECT_NE(errno, 0);
    EXPECT_NE(Registry::LastError().find(at), std::string::npos) << Registry::LastError();
    EXPECT_TRUE(values.empty());
    std::string text;
    EXPECT_FALSE(Registry::GetString(HKLM, key, "InstallPath", text));
    EXPECT_FALSE(Registry::SetString(HKLM, key, "InstallPath", "/var/log"));
    if (*c.key) {
      EXPECT_FALSE(Registry::CreateKey(HKLM, key));
      EXPECT_FALSE(Registry::DeleteTree(HKLM, key));
    }
    struct stat st {};
    EXPECT_EQ(::lstat(at.c_str(), &st), 0) << "left where it stands";
    if (c.what == Stands::kLink) {
      EXPECT_TRUE(korvain::platform::PathExists(copy)) << "nor is the copy touched";
    }
    // Once the name is absent, the key is missing, and told so.
    ASSERT_TRUE(::unlink(at.c_str()) == 0 || ::rmdir(at.c_str()) == 0);
    errno = 0;
    const bool read = Registry::ReadValues(HKLM, key, values);
    if (*c.key) {
      EXPECT_FALSE(read);
      EXPECT_EQ(errno, ENOENT);
    } else {
      EXPECT_TRUE(read) << "a key without a value file has no values";
    }
  }
}

namespace {

const std::string kBmw = "SOFTWARE\\Korvain\\DrivceApp\\BMW";

// Runs `fn` in a child process and waits up to `ms` for its end: fn's
// result, -1 when the child had to be killed (it hung).
int RunWithin(const std::function<int()>& fn, int ms) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  return pid < 0 ? -1 : korvain::test::ExitCode(korvain::test::ReapChild(pid, ms));
}

// Opens every file and folder below `path` that the caller can open and
// takes an exclusive flock on each; the descriptors stay open.  The paths
// held, one a line.
std::string HoldEverything(const std::string& path) {
  std::string held;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) held += path + "\n";
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") held += HoldEverything(path + "/" + name);
    }
    ::closedir(dir);
  }
  return held;
}

}  // namespace

// Another local user (nobody) opens and flocks every file and folder of the
// machine hive it can open, a lock file left by an older version (mode
// 0644) among them, and keeps them: root's changes go through at once all
// the same, the lock file becomes one only root can open, and the other
// user still reads the hive.
TEST(RegistryStore, AnotherUsersLocksHoldUpNoChange) {
  korvain::test::TempRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  ASSERT_TRUE(Registry::CreateKey(HKLM, kBmw + "\\Sub"));
  ASSERT_TRUE(Registry::SetString(HKLM, kBmw, "InstallPath", "/opt/bmw"));
  const std::string lock = root.path() + "/registry/HKEY_LOCAL_MACHINE/.lock";
  ASSERT_EQ(::unlink(lock.c_str()), 0);
  WriteFile(lock, "");
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);

  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(report[0]);
    if (!korvain::test::BecomeUser(korvain::test::kNobody, korvain::test::kNogroup)) ::_exit(126);
    const std::string held = HoldEverything(root.path() + "/registry") + "done\n";
    (void)!::write(report[1], held.data(), held.size());
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  std::string held;
  char buf[4096];
  for (ssize_t n;
       held.find("done\n") == std::string::npos && (n = ::read(report[0], buf, sizeof buf)) > 0;)
    held.append(buf, static_cast<size_t>(n));
  ::close(report[0]);
  EXPECT_NE(held.find(lock + "\n"), std::string::npos) << held;
  EXPECT_NE(held.find(Registry::KeyFolder(HKLM, kBmw) + "/.values\n"), std::string::npos) << held;

  // Each change of root's ends well within the bound (a hung one is killed).
  const int changed = RunWithin(
      [&] {
        if (!Registry::SetString(HKLM, kBmw, "InstallPath", "/opt/new")) return 1;
        if (!Registry::SetString(HKLM, kBmw, "IsDisable", "0")) return 2;
        if (!Registry::DeleteValue(HKLM, kBmw, "InstallPath")) return 3;
        if (!Registry::CreateKey(HKLM, kBmw + "\\New")) return 4;
        if (!Registry::DeleteTree(HKLM, kBmw + "\\Sub")) return 5;
        return 0;
      },
      60000);
  ::kill(holder, SIGKILL);
  korvain::test::ReapChild(holder, 10000);
  EXPECT_EQ(changed, 0) << "-1: a change hung";

  std::string text;
  EXPECT_FALSE(Registry::GetString(HKLM, kBmw, "InstallPath", text));
  EXPECT_TRUE(Registry::KeyExists(HKLM, kBmw + "\\New"));
  EXPECT_FALSE(Registry::KeyExists(HKLM, kBmw + "\\Sub"));
  struct stat st {};
  ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(korvain::test::RunAsUser([&] {
              std::string v;
              if (::open(lock.c_str(), O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES) return 1;
              return Registry::GetString(HKLM, kBmw, "IsDisable", v) && v == "0" ? 0 : 2;
            }),
            0);
}

// A change waits for another writer's lock only so long, then fails and
// changes nothing.
TEST(RegistryStore, AChangeWaitsForTheHivesLockOnlySoLong) {
  korvain::test::TempRoot root;
  korvain::test::ScopedEnv env;
  env.Setting("RegistryLockWaitMs", "200");
  ASSERT_TRUE(Registry::CreateKey(HKLM, kBmw + "\\Sub"));
  ASSERT_TRUE(Registry::SetString(HKLM, kBmw, "InstallPath", "/opt/bmw"));
  const std::string values = ReadFile(Registry::KeyFolder(HKLM, kBmw) + "/.values");
  korvain::test::HeldHiveLock writer(root.path());
  ASSERT_TRUE(writer.ok());
  const std::function<bool()> changes[] = {
      [] { return Registry::SetString(HKLM, kBmw, "InstallPath", "/opt/new"); },
      [] { return Registry::DeleteValue(HKLM, kBmw, "InstallPath"); },
      [] { return Registry::CreateKey(HKLM, kBmw + "\\New"); },
      [] { return Registry::DeleteTree(HKLM, kBmw + "\\Sub"); },
      [] {
        return Registry::SetValues(HKLM, kBmw, {{"IsDisable", RegType::Sz, "1"}}, {"InstallPath"});
      },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(RunWithin(
                  [&] {
                    if (changes[i]()) return 1;
                    if (errno != ETIMEDOUT) return 2;
                    return Registry::LastError().find(".lock") != std::string::npos ? 0 : 3;
                  },
                  60000),
              0);
  }
  EXPECT_EQ(ReadFile(Registry::KeyFolder(HKLM, kBmw) + "/.values"), values);
  EXPECT_TRUE(Registry::KeyExists(HKLM, kBmw + "\\Sub"));
  EXPECT_FALSE(Registry::KeyExists(HKLM, kBmw + "\\New"));
  writer.Release();
  EXPECT_TRUE(Registry::SetString(HKLM, kBmw, "InstallPath", "/opt/new"));
}

// A folder of the store that another user owns or may write is not entered,
// root's reads find nothing there and root's changes fail and change
// nothing: a hive a member owns or a group may write, a member's key folder,
// a key folder a member may write by ACL, a sticky folder anyone may write.
TEST(RegistryStore, FoldersAnotherUserOwnsOrMayWriteAreNotEntered) {
  const struct {
    const char* name;
    const char* key;  // the folder changed
    std::function<bool(const std::string&)> change;
  } cases[] = {
      {"hive owned by a member", "",
       [](const std::string& f) { return ::chown(f.c_str(), 65534, 65534) == 0; }},
      {"hive the member's group may write", "",
       [](const std::string& f) {
         return ::chown(f.c_str(), 0, 65534) == 0 && ::chmod(f.c_str(), 0775) == 0;
       }},
      {"key folder owned by a member", "SOFTWARE\\Korvain\\DrivceApp\\BMW",
       [](const std::string& f) { return ::chown(f.c_str(), 65534, 65534) == 0; }},
      {"key folder a member may write by ACL", "SOFTWARE\\Korvain",
       [](const std::string& f) { return korvain::test::AddAclEntry(f, ACL_USER, 65534); }},
      {"sticky folder anyone may write", "SOFTWARE",
       [](const std::string& f) { return ::chmod(f.c_str(), 01777) == 0; }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    korvain::test::TempRoot root;
    ASSERT_TRUE(Registry::CreateKey(HKLM, kBmw + "\\Sub"));
    ASSERT_TRUE(Registry::SetString(HKLM, kBmw, "InstallPath", "/opt/bmw"));
    const std::string folder = Registry::KeyFolder(HKLM, kBmw);
    const std::string values = ReadFile(folder + "/.values");
    const std::string changed =
        *c.key ? Registry::KeyFolder(HKLM, c.key) : root.path() + "/registry/HKEY_LOCAL_MACHINE";
    if (!c.change(changed)) GTEST_SKIP() << "cannot change " << changed;

    std::string text;
    EXPECT_FALSE(Registry::GetString(HKLM, kBmw, "InstallPath", text));
    EXPECT_FALSE(Registry::KeyExists(HKLM, kBmw));
    EXPECT_TRUE(Registry::SubKeys(HKLM, "SOFTWARE\\Korvain\\DrivceApp").empty());
    errno = 0;
    EXPECT_FALSE(Registry::SetString(HKLM, kBmw, "InstallPath", "/var/log"));
    EXPECT_EQ(errno, EACCES);
    EXPECT_NE(Registry::LastError().find(changed), std::string::npos) << Registry::LastError();
    EXPECT_FALSE(Registry::DeleteValue(HKLM, kBmw, "InstallPath"));
    EXPECT_FALSE(Registry::CreateKey(HKLM, kBmw + "\\New"));
    EXPECT_FALSE(Registry::DeleteTree(HKLM, kBmw + "\\Sub"));
    EXPECT_FALSE(Registry::DeleteTree(HKLM, kBmw));
    EXPECT_EQ(ReadFile(folder + "/.values"), values);
    EXPECT_TRUE(korvain::platform::IsDirectory(folder + "/Sub"));
    EXPECT_FALSE(korvain::platform::PathExists(folder + "/New"));
  }
}

// The machine hive's folders are made 0755 whatever the umask, and those
// left unreadable to other users (0700, value files 0600) are opened to
// readers again: only what is the caller's and what the store may use,
// never through a link, nothing taken away (the lock file stays 0600).
// Before, another user reads nothing there and is told why (EACCES, not a
// missing key); after, it reads the values.
TEST(RegistryStore, TheMachineHiveIsMadeReadableByEveryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (reads as another user)";
  korvain::test::TempRoot root;
  ::chmod(root.path().c_str(), 0755);
  const mode_t old = ::umask(077);
  const bool made =
      Registry::CreateKey(HKLM, kBmw) && Registry::SetString(HKLM, kBmw, "InstallPath", "/opt/bmw");
  ::umask(old);
  ASSERT_TRUE(made);
  const std::string store = root.path() + "/registry";
  const std::string hive = store + "/HKEY_LOCAL_MACHINE";
  const std::string key = Registry::KeyFolder(HKLM, kBmw);
  auto mode = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  EXPECT_EQ(mode(store), 0755u);
  EXPECT_EQ(mode(key), 0755u);
  EXPECT_EQ(mode(key + "/.values"), 0644u);
  // Another user reads the value, with errno telling why not.
  auto read = [] {
    return korvain::test::RunAsUser([] {
      std::vector<korvain::platform::RegValue> values;
      if (Registry::ReadValues(HKLM, kBmw, values)) return values.empty() ? 1 : 0;
      return errno == EACCES ? 2 : errno == ENOENT ? 3 : 4;
    });
  };
  EXPECT_EQ(read(), 0);

  // Left unreadable; a folder the store refuses (a member's) with a folder
  // of root's inside; a link to a folder outside.
  for (const std::string& folder : {store, hive, key}) ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod((key + "/.values").c_str(), 0600), 0);
  ASSERT_TRUE(Registry::CreateKey(HKLM, "SOFTWARE\\Member\\Inner"));
  const std::string member = Registry::KeyFolder(HKLM, "SOFTWARE\\Member");
  const std::string inner = member + "/Inner";
  ASSERT_EQ(::chmod(inner.c_str(), 0700), 0);
  ASSERT_EQ(::chown(member.c_str(), 65534, 65534), 0);
  const std::string outside = root.path() + "/outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (hive + "/SOFTWARE/Linked").c_str()), 0);
  ASSERT_TRUE(Registry::SetString(HKLM, kBmw, "IsDisable", "0"));  // makes the lock file
  ASSERT_EQ(::chmod((key + "/.values").c_str(), 0600), 0);
  EXPECT_EQ(read(), 2) << "refused, not missing";

  EXPECT_EQ(Registry::MakeMachineHiveReadable(), 4);
  for (const std::string& folder : {store, hive, key}) {
    EXPECT_EQ(mode(folder), 0755u) << folder;
  }
  EXPECT_EQ(mode(key + "/.values"), 0644u);
  EXPECT_EQ(mode(inner), 0700u) << "below a folder the store refuses";
  EXPECT_EQ(mode(outside), 0700u) << "a link is not followed";
  EXPECT_EQ(mode(hive + "/.lock"), 0600u);
  EXPECT_EQ(read(), 0);
  EXPECT_EQ(Registry::MakeMachineHiveReadable(), 0) << "nothing left to change";
}

// A FIFO at a value file or an INI file is refused at once: no read or
// write of the stores waits on it.
TEST(RegistryStore, AFifoIsRefusedAtOnce) {
  korvain::test::TempRoot root;
  ASSERT_TRUE(Registry::CreateKey(HKLM, kBmw));
  const std::string values = Registry::KeyFolder(HKLM, kBmw) + "/.values";
  const std::string ini = root.path() + "/VCIINFO.ini";
  ASSERT_EQ(::mkfifo(values.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(ini.c_str(), 0644), 0);
  EXPECT_EQ(RunWithin(
                [&] {
                  std::string text;
                  errno = 0;
                  if (Registry::GetString(HKLM, kBmw, "InstallPath", text) || errno != EINVAL)
                    return 1;
                  errno = 0;
                  if (Registry::SetString(HKLM, kBmw, "InstallPath", "x") || errno != EINVAL)
                    return 2;
                  if (Registry::DeleteValue(HKLM, kBmw, "InstallPath")) return 3;
                  if (IniFile::GetString(ini, "General", "Name", "none") != "none") return 4;
                  if (IniFile::WriteString(ini, "General", "Name", "x")) return 5;
                  return 0;
                },
                60000),
            0)
      << "-1: a call hung";
  struct stat st {};
  ASSERT_EQ(::lstat(values.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it was";
}

// The current-user hive is each user's own, in the user's folder: root's
// choice is not another user's, another user's is not root's, and the
// shared hive older versions kept under the root is read by nobody.  A user
// whose folder setting names another user's folder (root's here) neither
// reads nor writes it.
TEST(RegistryStore, EachUserHasACurrentUserHiveOfItsOwn) {
  korvain::test::TempRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  constexpr RegHive HKCU = RegHive::CurrentUser;
  const std::string key = "Software\\Settings\\Korvain";
  const std::string shared = root.path() + "/registry/HKEY_CURRENT_USER/Software/Settings/Korvain";
  ASSERT_TRUE(korvain::platform::MakeDirs(shared));
  WriteFile(shared + "/.values", "1\tlanguage\tfr\n");
  std::string text;
  EXPECT_FALSE(Registry::GetString(HKCU, key, "language", text));

  ASSERT_TRUE(Registry::CreateKey(HKCU, key));
  ASSERT_TRUE(Registry::SetString(HKCU, key, "language", "zh"));
  const std::string mine = root.path() + "/users/0";
  EXPECT_EQ(Registry::KeyFolder(HKCU, key),
            mine + "/registry/HKEY_CURRENT_USER/Software/Settings/Korvain");
  struct stat st {};
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((Registry::KeyFolder(HKCU, key) + "/.values").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The other user's folder, as "users" is root's here.
  const std::string theirs = root.path() + "/users/65534";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(
      korvain::test::RunAsUser([&] {
        std::string v;
        if (Registry::GetString(HKCU, key, "language", v)) return 1;
        if (!Registry::CreateKey(HKCU, key) || !Registry::SetString(HKCU, key, "language", "en"))
          return 2;
        return Registry::GetString(HKCU, key, "language", v) && v == "en" ? 0 : 3;
      }),
      0);
  ASSERT_TRUE(Registry::GetString(HKCU, key, "language", text));
  EXPECT_EQ(text, "zh");

  // Root's folder open to reading, named by the other user's setting: the
  // folders of a user without a root of the tests' own, in a mount
  // namespace where the machine's default root is a fresh folder.
  std::string out, why;
  if (!korvain::test::InPrivateMounts(
          [&] {
            if (!korvain::test::CoverMachineFolders())
              return std::string("the machine's folders not covered");
            korvain::test::ScopedEnv env;
            env.Unset("KORVAIN_ROOT");
            env.Set("XDG_CONFIG_HOME", mine);
            if (!Registry::CreateKey(HKCU, key) ||
                !Registry::SetString(HKCU, key, "language", "zh"))
              return std::string("root's value not stored");
            for (const std::string& folder : {mine, mine + "/korvain"})
              if (::chmod(folder.c_str(), 0755) != 0) return "cannot open " + folder;
            const int theirs = korvain::test::RunAsUser([&] {
              std::string v;
              if (Registry::GetString(HKCU, key, "language", v)) return 1;
              return Registry::SetString(HKCU, key, "language", "en") ? 2 : 0;
            });
            std::string v;
            return "other user " + std::to_string(theirs) + ", root's " +
                   (Registry::GetString(HKCU, key, "language", v) ? v : "(none)");
          },
          out, why))
    GTEST_SKIP() << why;
  EXPECT_EQ(out, "other user 0, root's zh");
}

TEST(IniProfile, ReadsAsWindowsDoes) {
  korvain::test::TempRoot root;
  const std::string ini = root.path() + "/VCIINFO.ini";
  WriteFile(ini,
            "; comment\r\n[General]\r\n  Name = \" quoted \"  \r\nnum= 42abc\r\nneg=-7\r\n"
            "plain=a = b\r\nnoequals\r\n[general]\r\nName=second\r\n[Other]\r\nName='x'\r\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expect;
  } cases[] = {
      {"GENERAL", "name", " quoted "}, {"General", "plain", "a = b"},
      {"General", "missing", "dflt"},  {"Other", "NAME", "x"},
      {"None", "Name", "dflt"},        {"General", "noequals", "dflt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(IniFile::GetString(ini, c.section, c.key, "dflt  "), c.expect);
  }
  EXPECT_EQ(IniFile::GetInt(ini, "General", "num", -1), 42);
  EXPECT_EQ(IniFile::GetInt(ini, "General", "neg", -1), -7);
  EXPECT_EQ(IniFile::GetInt(ini, "General", "plain", -1), 0);
  EXPECT_EQ(IniFile::GetInt(ini, "General", "none", -1), -1);
  EXPECT_EQ(IniFile::SectionNames(ini).size(), 3u);
  EXPECT_EQ(IniFile::GetString(root.path() + "/missing.ini", "a", "b", "d"), "d");
}

TEST(IniProfile, WritesKeepOtherLines) {
  korvain::test::TempRoot root;
  const std::string ini = root.path() + "/longTimeCode.ini";
  ASSERT_TRUE(IniFile::WriteString(ini, "Code", "Value", "123456"));
  EXPECT_EQ(ReadFile(ini), "[Code]\r\nValue=123456\r\n");
  WriteFile(ini, "; keep me\n[Code]\nValue=1\n\n[Next]\nA=1\n");
  ASSERT_TRUE(IniFile::WriteString(ini, "code", "VALUE", "2"));
  ASSERT_TRUE(IniFile::WriteString(ini, "Code", "Added", "3"));
  ASSERT_TRUE(IniFile::WriteString(ini, "New", "K", "v"));
  EXPECT_EQ(ReadFile(ini), "; keep me\n[Code]\nVALUE=2\nAdded=3\n\n[Next]\nA=1\n[New]\nK=v\n");
  ASSERT_TRUE(IniFile::DeleteKey(ini, "CODE", "added"));
  ASSERT_TRUE(IniFile::DeleteSection(ini, "next"));
  EXPECT_EQ(ReadFile(ini), "; keep me\n[Code]\nVALUE=2\n\n[New]\nK=v\n");
  // A value may not smuggle in lines or keys.
  EXPECT_FALSE(IniFile::WriteString(ini, "Code", "VALUE", "1\r\n[Evil]"));
  EXPECT_FALSE(IniFile::WriteString(ini, "Code", "a=b", "1"));
  EXPECT_EQ(IniFile::GetString(ini, "Code", "VALUE", ""), "2");
}

TEST(IniProfile, ConcurrentWritersNeverMixTheirFiles) {
  korvain::test::TempRoot root;
  const std::string path = root.path() + "/shared.ini";
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i) texts.push_back(std::string(64 * 1024, static_cast<char>('a' + i)));
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (const auto& text : texts)
    writers.emplace_back([&, text] {
      for (int n = 0; n < 50; ++n)
        if (!korvain::platform::WriteFileAtomic(path, text, 0644)) ++failures;
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_NE(std::find(texts.begin(), texts.end(), ReadFile(path)), texts.end())
      << "the file holds one writer's whole text";
}
