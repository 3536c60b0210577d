#include <gtest/gtest.h>
#include <sys/stat.h>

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
  auto box = SharedArea::OpenOrCreate("Global\\Box", 1024, SharedArea::Writers::AllLocalUsers);
  ASSERT_TRUE(desc && box);
  struct stat st;
  ASSERT_EQ(::stat(SharedArea::PathFor("Global\\Desc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(SharedArea::PathFor("Global\\Box").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}
