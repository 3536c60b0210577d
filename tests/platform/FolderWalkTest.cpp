// Folder trees walked and removed through descriptors: what RemoveFolderTree
// reports for a missing path, a file, a link; a tree deeper than the walk
// goes, and mounts inside; a folder that passed the guard goes only as it
// was checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/FolderWalk.h"
#include "support/PrivateMounts.h"

namespace korvain::platform {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

struct Failure {
  std::string item;
  bool folder;
  int error;
};

TEST(FolderWalk, RemoveFolderTreeReportsWhatStays) {
  test::TempRoot root;
  const std::string base = root.path();
  std::vector<Failure> failures;
  const auto record = [&](const std::string& item, bool folder, int error) {
    failures.push_back({item, folder, error});
  };

  EXPECT_EQ(RemoveFolderTree(base + "/missing", record), RemoveTreeResult::kMissing);
  std::ofstream(base + "/file") << "f";
  EXPECT_EQ(RemoveFolderTree(base + "/file", record), RemoveTreeResult::kMissing);
  EXPECT_TRUE(Exists(base + "/file"));  // not a folder: left alone
  ASSERT_EQ(::symlink(base.c_str(), (base + "/link").c_str()), 0);
  EXPECT_EQ(RemoveFolderTree(base + "/link/", record), RemoveTreeResult::kRemoved);
  EXPECT_FALSE(Exists(base + "/link"));
  EXPECT_TRUE(Exists(base + "/file"));
  EXPECT_TRUE(failures.empty());

  failures.clear();
  const std::string tree = base + "/tree";
  ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
  std::ofstream(tree + "/x") << "x";
  EXPECT_EQ(RemoveFolderTree(tree, record), RemoveTreeResult::kRemoved);
  EXPECT_FALSE(Exists(tree));
  EXPECT_TRUE(failures.empty());
}

// A tree deeper than the walk goes is removed whole all the same, holding no
// more folders open than the walk's depth: what lies deeper is moved up and
// removed from there.
TEST(FolderWalk, ATreeDeeperThanTheWalkGoesWhole) {
  test::TempRoot root;
  const struct {
    int levels;
    int maxDepth;
  } cases[] = {{4, 2}, {4, 0}, {300, 128}, {300, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + " levels, walked " + std::to_string(c.maxDepth));
    const std::string tree = root.path() + "/tree";
    std::string deepest = tree;
    for (int level = 0; level <= c.levels; ++level) {
      ASSERT_EQ(::mkdir(deepest.c_str(), 0755), 0);
      std::ofstream(deepest + "/x") << "x";
      if (level % 3 == 0) {
        ASSERT_EQ(::symlink("/", (deepest + "/root").c_str()), 0);
      }
      deepest += "/d";
    }
    std::vector<std::string> failures;
    EXPECT_EQ(RemoveFolderTree(
                  tree, [&](const std::string& item, bool, int) { failures.push_back(item); },
                  c.maxDepth),
              RemoveTreeResult::kRemoved);
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ(failures, std::vector<std::string>());
  }
}

// What is mounted inside a folder (another file system, a folder or a file
// of the same one bound there), or at the folder itself, stays with all it
// holds, reported; the rest goes.  Mounted in a mount namespace of the
// test's own.
TEST(FolderWalk, ARemovalStaysOnItsFileSystem) {
  test::TempRoot root;
  const std::string tree = root.path() + "/tree";
  const std::string outside = root.path() + "/outside";
  for (const std::string& folder : {tree + "/sub/bound", tree + "/tmpfs", tree + "/mounted",
                                    outside + "/folder", outside + "/whole"}) {
    std::filesystem::create_directories(folder);
  }
  std::ofstream(tree + "/sub/file") << "f";
  std::ofstream(tree + "/boundfile") << "placeholder";
  std::ofstream(outside + "/folder/kept") << "outside";
  std::ofstream(outside + "/file") << "outside";
  std::ofstream(outside + "/whole/kept") << "outside";
  std::string out, why;
  if (!test::InPrivateMounts(
          [&] {
            std::string text;
            if (!test::BindMount(outside + "/folder", tree + "/sub/bound") ||
                !test::BindMount(outside + "/file", tree + "/boundfile") ||
                !test::MountTmpfs(tree + "/tmpfs") ||
                !test::BindMount(outside + "/whole", tree + "/mounted"))
              return std::string("mount failed");
            std::ofstream(tree + "/tmpfs/kept") << "tmpfs";
            std::string reported;
            const auto record = [&](const std::string& item, bool folder, int error) {
              reported += item.substr(tree.size()) + (folder ? " folder " : " ") +
                          std::to_string(error) + "\n";
            };
            // The tree, then the mount's root itself.
            text += std::to_string(static_cast<int>(RemoveFolderTree(tree, record)));
            text += std::to_string(static_cast<int>(RemoveFolderTree(tree + "/mounted", record)));
            text += Exists(tree + "/tmpfs/kept") ? " tmpfs kept\n" : " tmpfs lost\n";
            return text + reported;
          },
          out, why))
    GTEST_SKIP() << why;
  const std::string incomplete = std::to_string(static_cast<int>(RemoveTreeResult::kIncomplete));
  EXPECT_EQ(out.substr(0, out.find('\n')), incomplete + incomplete + " tmpfs kept");
  // Entries come in the order the folder lists them.
  const std::string x = std::to_string(EXDEV) + "\n";
  const std::string full = std::to_string(ENOTEMPTY) + "\n";
  for (const std::string& line :
       {"\n/sub/bound folder " + x, "\n/sub folder " + full, "\n/boundfile " + x,
        "\n/tmpfs folder " + x, "\n/mounted folder " + x})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7) << out;
  EXPECT_FALSE(Exists(tree + "/sub/file"));
  EXPECT_EQ(test::ReadFile(outside + "/folder/kept"), "outside");
  EXPECT_EQ(test::ReadFile(outside + "/file"), "outside");
  EXPECT_EQ(test::ReadFile(outside + "/whole/kept"), "outside");
  EXPECT_TRUE(Exists(tree + "/sub/bound"));
}

// A mount deeper than the walk goes stays too: the folder holding it is
// moved up with it, and stays under its fresh name, reported there.
TEST(FolderWalk, AMountBelowTheWalksDepthStaysToo) {
  test::TempRoot root;
  const std::string tree = root.path() + "/tree";
  const std::string outside = root.path() + "/outside";
  std::filesystem::create_directories(tree + "/a/b/bound");
  std::filesystem::create_directories(outside);
  std::ofstream(tree + "/a/b/file") << "f";
  std::ofstream(outside + "/kept") << "outside";
  std::string out, why;
  if (!test::InPrivateMounts(
          [&] {
            if (!test::BindMount(outside, tree + "/a/b/bound")) return std::string("mount failed");
            std::string text;
            const auto record = [&](const std::string& item, bool, int error) {
              text += item.substr(tree.size()) + " " + std::to_string(error) + "\n";
            };
            const RemoveTreeResult result = RemoveFolderTree(tree, record, 1);
            return std::to_string(static_cast<int>(result)) + "\n" + text;
          },
          out, why))
    GTEST_SKIP() << why;
  // Where it was, then the folder it stays in now.
  const std::string expected = std::to_string(static_cast<int>(RemoveTreeResult::kIncomplete)) +
                               "\n/a/b/bound " + std::to_string(EXDEV) + "\n/.removing-";
  EXPECT_EQ(out.compare(0, expected.size(), expected), 0) << out;
  EXPECT_EQ(out.substr(out.rfind(' ')), " " + std::to_string(ENOTEMPTY) + "\n") << out;
  EXPECT_EQ(test::ReadFile(outside + "/kept"), "outside");
  EXPECT_FALSE(Exists(tree + "/a"));
}

// A checked folder is removed only while its name still holds the very
// folder checked: one put in its place after the check stays, and so does
// everything when the guard refused the folder.
TEST(FolderWalk, ACheckedFolderGoesOnlyAsItWasChecked) {
  test::TempRoot root;
  const std::string folder = root.path() + "/pkg";
  ::mkdir(folder.c_str(), 0755);
  std::ofstream(folder + "/file") << "f";
  CheckedFile checked = GuardPath(folder, GuardKind::kFolder);
  ASSERT_TRUE(checked.valid()) << checked.refusal().Describe();
  // Moved away, another folder in its place.
  ASSERT_EQ(::rename(folder.c_str(), (root.path() + "/moved").c_str()), 0);
  ::mkdir(folder.c_str(), 0755);
  std::ofstream(folder + "/other") << "o";
  GuardRefusal refusal;
  EXPECT_EQ(RemoveCheckedFolderTree(checked, &refusal), RemoveTreeResult::kRefused);
  EXPECT_EQ(refusal.Describe(), folder + ": changed while it was checked");
  EXPECT_TRUE(Exists(folder + "/other"));
  EXPECT_TRUE(Exists(root.path() + "/moved/file"));

  checked = GuardPath(folder, GuardKind::kFolder);
  EXPECT_EQ(RemoveCheckedFolderTree(checked, &refusal), RemoveTreeResult::kRemoved);
  EXPECT_FALSE(Exists(folder));

  ::chmod((root.path() + "/moved").c_str(), 0777);
  checked = GuardPath(root.path() + "/moved", GuardKind::kFolder);
  EXPECT_EQ(RemoveCheckedFolderTree(checked, &refusal), RemoveTreeResult::kRefused);
  EXPECT_EQ(refusal.Describe(), root.path() + "/moved: other users may write to it");
  EXPECT_TRUE(Exists(root.path() + "/moved/file"));
}

}  // namespace
}  // namespace korvain::platform
