// scripts/uninstall.sh run as root removes what the records of a build
// folder list, and only when nobody but root can have written or replaced
// those records: another user's build folder, records, link or a folder
// above them is refused before anything is removed, and no record is
// written through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "AclEntries.h"
#include "TempRoot.h"
#include "TestProcess.h"

namespace {

using korvain::test::CommandOutput;
using korvain::test::ReadFile;

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr const char* kRootsOwn = "root's own\n";

// One build folder with the records of an install into base/dest, and a
// file of root's that no record lists.
struct Layout {
  std::string base;                // root's, 0755
  std::string build;               // base/build, root's, 0755
  std::string manifest;            // build/install_manifest.txt
  std::string record;              // build/install_folders.txt
  std::string installed;           // base/dest/opt/prog, listed in the manifest
  std::string victim;              // base/victim, root's, listed nowhere
  std::string argument = "build";  // the script's argument, from base

  explicit Layout(const std::string& folder)
      : base(folder),
        build(folder + "/build"),
        manifest(build + "/install_manifest.txt"),
        record(build + "/install_folders.txt"),
        installed(folder + "/dest/opt/prog"),
        victim(folder + "/victim") {}

  bool Make() const {
    if (::mkdir(base.c_str(), 0755) != 0 || ::mkdir(build.c_str(), 0755) != 0 ||
        ::mkdir((base + "/dest").c_str(), 0755) != 0 ||
        ::mkdir((base + "/dest/opt").c_str(), 0755) != 0)
      return false;
    std::ofstream(installed) << "installed\n";
    std::ofstream(victim) << kRootsOwn;
    std::ofstream(manifest) << installed << "\n";
    std::ofstream(record) << base << "/dest/opt\n";
    return ::chmod(manifest.c_str(), 0644) == 0 && ::chmod(record.c_str(), 0644) == 0;
  }
  // Another user's line at the manifest's end, naming root's file.
  void AppendVictim() const { std::ofstream(manifest, std::ios::app) << victim << "\n"; }
};

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(Uninstall, RemovesOnlyWhatRecordsOfRootsOwnList) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  const std::string script = KORVAIN_SOURCE_DIR "/scripts/uninstall.sh";
  korvain::test::TempRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);

  const auto chown = [](const std::string& path) {
    return ::lchown(path.c_str(), kOtherUser, kOtherUser) == 0;
  };
  const struct {
    const char* name;
    std::function<bool(Layout&)> setUp;  // false: the case cannot be made here
    bool refused;
  } cases[] = {
      {"records of root's in root's folders", [](Layout&) { return true; }, false},
      {"a build folder of another user, with a line appended",
       [&](Layout& l) { return l.AppendVictim(), chown(l.build); }, true},
      {"a manifest of another user, with a line appended",
       [&](Layout& l) { return l.AppendVictim(), chown(l.manifest); }, true},
      {"a manifest others may write",
       [](Layout& l) { return l.AppendVictim(), ::chmod(l.manifest.c_str(), 0646) == 0; }, true},
      {"a manifest its group may write",
       [](Layout& l) { return l.AppendVictim(), ::chmod(l.manifest.c_str(), 0664) == 0; }, true},
      {"a manifest whose access list lets another user write",
       [](Layout& l) {
         l.AppendVictim();
         return korvain::test::AddAclEntry(l.manifest, ACL_USER, kOtherUser, "rw");
       },
       true},
      {"a folder record of another user",
       [&](Layout& l) {
         std::ofstream(l.record, std::ios::app) << l.base << "\n";
         return chown(l.record);
       },
       true},
      {"a build folder others may write",
       [](Layout& l) { return l.AppendVictim(), ::chmod(l.build.c_str(), 0777) == 0; }, true},
      {"a sticky build folder others may add to",
       [](Layout& l) { return l.AppendVictim(), ::chmod(l.build.c_str(), 01777) == 0; }, true},
      {"a build folder whose access list lets another user write",
       [](Layout& l) {
         l.AppendVictim();
         return korvain::test::AddAclEntry(l.build, ACL_USER, kOtherUser, "rwx");
       },
       true},
      {"a folder above the build folder of another user",
       [&](Layout& l) { return l.AppendVictim(), chown(l.base); }, true},
      {"the build folder reached through another user's link",
       [&](Layout& l) {
         l.AppendVictim();
         l.argument = "link";
         return ::symlink("build", (l.base + "/link").c_str()) == 0 && chown(l.base + "/link");
       },
       true},
      {"the folder record replaced by a link to a file of root's",
       [](Layout& l) {
         return ::unlink(l.record.c_str()) == 0 &&
                ::symlink(l.victim.c_str(), l.record.c_str()) == 0;
       },
       true},
      {"a manifest that is a link",
       [](Layout& l) {
         std::ofstream(l.base + "/list") << l.victim << "\n";
         return ::unlink(l.manifest.c_str()) == 0 &&
                ::symlink((l.base + "/list").c_str(), l.manifest.c_str()) == 0;
       },
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l(root.path() + "/case" + std::to_string(n++));
    ASSERT_TRUE(l.Make());
    if (!c.setUp(l)) {
      ADD_FAILURE() << "the case could not be made (no ACL support in " << root.path() << "?)";
      continue;
    }
    const std::string out = CommandOutput("cd '" + l.base + "' && bash '" + script + "' " +
                                          l.argument + " 2>&1; echo \"exit $?\"");
    EXPECT_EQ(ReadFile(l.victim), kRootsOwn) << out;
    if (c.refused) {
      EXPECT_NE(out.find("uninstall: refused: "), std::string::npos) << out;
      EXPECT_NE(out.find("exit 1"), std::string::npos) << out;
      EXPECT_TRUE(Exists(l.installed)) << "removed before the refusal: " << out;
    } else {
      EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
      EXPECT_FALSE(Exists(l.installed)) << out;
      EXPECT_FALSE(Exists(l.base + "/dest/opt")) << out;
      // The record, written anew, keeps the folders still there: none.
      struct stat st {};
      ASSERT_EQ(::lstat(l.record.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      EXPECT_EQ(ReadFile(l.record), "");
    }
  }
}

}  // namespace
