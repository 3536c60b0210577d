#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "OtherUser.h"
#include "TempRoot.h"
#include "platform/NamedMutex.h"
#include "platform/RootPath.h"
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

// A root reached through a link another user planted (in a folder anyone
// may write): the service makes no run-time folder there, and uses none.
TEST(SharedArea, NoRunTimeFolderBehindAnotherUsersLink) {
  korvain::test::TempRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  const std::string real = root.path() + "/real", open = root.path() + "/open";
  ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(korvain::test::RunAsUser(
                [&] { return ::symlink(real.c_str(), (open + "/root").c_str()) == 0 ? 0 : 1; }),
            0);
  for (const bool made : {false, true}) {
    SCOPED_TRACE(made ? "made before" : "missing");
    if (made) {
      ASSERT_TRUE(korvain::platform::MakeDirs(real + "/run/shm"));
    }
    ::setenv("KORVAIN_ROOT", (open + "/root").c_str(), 1);
    errno = 0;
    EXPECT_FALSE(SharedArea::MakeFolders());
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(SharedArea::Create("Global\\Desc", 1024, SharedArea::Writers::OwnerOnly), nullptr);
    ::setenv("KORVAIN_ROOT", root.path().c_str(), 1);
    EXPECT_EQ(korvain::platform::PathExists(real + "/run"), made);
    EXPECT_FALSE(korvain::platform::PathExists(real + "/run/shm/Desc"));
  }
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

// A named marker in the run-time folder, to which only its owner may add:
// once published there, another user's program holds it too, and publishing
// it again keeps the file a holder has open.
TEST(NamedMutex, APublishedMarkerIsHeldByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (another user)";
  korvain::test::TempRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  ASSERT_TRUE(MakeDirs(RunDir(), 0755));
  const char* name = "Global\\korvainW9VciLock";
  const auto holdAsNobody = [&] {
    return korvain::test::RunAsUser([&] {
      NamedMutex marker;
      return marker.Create(name) && NamedMutex::HeldByAnyone(name) ? 0 : 1;
    });
  };
  EXPECT_EQ(holdAsNobody(), 1);  // the file cannot be added by that user
  ASSERT_TRUE(NamedMutex::Publish(name));
  struct stat st {};
  ASSERT_EQ(::lstat(NamedMutex::PathFor(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(holdAsNobody(), 0);

  NamedMutex held;
  ASSERT_TRUE(held.Create(name));
  ASSERT_TRUE(NamedMutex::Publish(name));
  EXPECT_TRUE(NamedMutex::HeldByAnyone(name));
}
