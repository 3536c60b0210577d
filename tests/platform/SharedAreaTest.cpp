#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "TempRoot.h"
#include "platform/SharedArea.h"

using namespace korvain::platform;

TEST(SharedArea, CreatorAndOpenersShareBytes) {
  korvain::test::TempRoot root;
  EXPECT_EQ(SharedArea::Open("Global\\Area", 1024, SharedArea::Access::Read), nullptr);
  auto owner = SharedArea::OpenOrCreate("Global\\Area", 1024, SharedArea::Writers::OwnerOnly);
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(owner->created());
  owner->data()[5] = 42;
  auto reader = SharedArea::Open("Global\\Area", 1024, SharedArea::Access::Read);
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(reader->writable());
  EXPECT_EQ(reader->data()[5], 42);
  auto again = SharedArea::OpenOrCreate("Global\\Area", 1024, SharedArea::Writers::OwnerOnly);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->created());
  // Asking for more than the area holds fails instead of mapping past its end.
  EXPECT_EQ(SharedArea::Open("Global\\Area", 4096, SharedArea::Access::Read), nullptr);
}

TEST(SharedArea, WriterModes) {
  korvain::test::TempRoot root;
  auto desc = SharedArea::OpenOrCreate("Global\\Desc", 1024, SharedArea::Writers::OwnerOnly);
  auto box = SharedArea::OpenOrCreate("Global\\Box", 1024, SharedArea::Writers::Group);
  ASSERT_TRUE(desc && box);
  struct stat st;
  ASSERT_EQ(::stat(SharedArea::PathFor("Global\\Desc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(SharedArea::PathFor("Global\\Box").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
}

// The service's start: folders of an older, world-writable layout get their
// safe mode back, and a leftover area is replaced by a fresh, zeroed one.
TEST(SharedArea, CreateMakesTheAreaAfreshInGuardedFolders) {
  korvain::test::TempRoot root;
  const std::string shm = root.path() + "/run/shm";
  ASSERT_EQ(::mkdir((root.path() + "/run").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(shm.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shm.c_str(), 01777), 0);
  {
    std::ofstream old(shm + "/Desc", std::ios::binary);
    old << "SN = W9CC2412A0000001\r\nvciIP = 10.0.0.9\r\n" << std::string(1000, 'x');
  }
  ::chmod((shm + "/Desc").c_str(), 0666);
  auto desc = SharedArea::Create("Global\\Desc", 1024, SharedArea::Writers::OwnerOnly);
  ASSERT_NE(desc, nullptr);
  EXPECT_TRUE(desc->created());
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(desc->data()[i], 0) << i;
  struct stat st;
  for (const std::string& dir : {root.path() + "/run", shm}) {
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
  }
  ASSERT_EQ(::stat(SharedArea::PathFor("Global\\Desc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_size, 1024);
  auto reader = SharedArea::Open("Global\\Desc", 1024, SharedArea::Access::Read);
  ASSERT_NE(reader, nullptr);
  desc->data()[0] = 'S';
  EXPECT_EQ(reader->data()[0], 'S');

  // A folder in place of the area is not removed: the area cannot be made.
  ASSERT_EQ(::mkdir((shm + "/Dir").c_str(), 0755), 0);
  EXPECT_EQ(SharedArea::Create("Global\\Dir", 1024, SharedArea::Writers::OwnerOnly), nullptr);
  // Nor is an area opened through a symbolic link or a second hard link.
  ASSERT_EQ(::symlink((shm + "/Desc").c_str(), (shm + "/Link").c_str()), 0);
  EXPECT_EQ(SharedArea::Open("Global\\Link", 1024, SharedArea::Access::Read), nullptr);
  ASSERT_EQ(::link((shm + "/Desc").c_str(), (shm + "/Hard").c_str()), 0);
  EXPECT_EQ(SharedArea::Open("Global\\Hard", 1024, SharedArea::Access::Read), nullptr);
}
