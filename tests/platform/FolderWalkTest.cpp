// Folder trees walked and removed through descriptors: what RemoveFolderTree
// reports for a missing path, a file, a link, and a tree deeper than the
// walk goes; a folder that passed the guard goes only as it was checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "platform/FolderWalk.h"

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

  // Four levels, walked two deep: the third stays, reported once as not
  // entered, and so do the folders above it.
  const std::string tree = base + "/tree";
  ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
  std::string deepest = tree;
  for (const char* level : {"/a", "/b", "/c", "/d"}) {
    deepest += level;
    ASSERT_EQ(::mkdir(deepest.c_str(), 0755), 0);
    std::ofstream(deepest + "/x") << "x";
  }
  EXPECT_EQ(RemoveFolderTree(tree, record, 2), RemoveTreeResult::kIncomplete);
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].item, tree + "/a/b/c");
  EXPECT_EQ(failures[0].error, ENAMETOOLONG);
  EXPECT_EQ(failures[1].item, tree + "/a/b");
  EXPECT_EQ(failures[1].error, ENOTEMPTY);
  EXPECT_EQ(failures[2].item, tree + "/a");
  for (const Failure& f : failures) EXPECT_TRUE(f.folder) << f.item;
  EXPECT_TRUE(Exists(tree + "/a/b/c/x"));
  EXPECT_FALSE(Exists(tree + "/a/b/x"));  // the rest of what the walk reached went

  failures.clear();
  EXPECT_EQ(RemoveFolderTree(tree, record), RemoveTreeResult::kRemoved);
  EXPECT_FALSE(Exists(tree));
  EXPECT_TRUE(failures.empty());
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
