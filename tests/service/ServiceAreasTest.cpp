// The service's shared areas at its start: made afresh, before any cycle,
// by the one service of a root.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/RootPath.h"
#include "platform/RunMark.h"
#include "platform/SharedArea.h"
#include "service/VciDiscovery.h"
#include "wire/ProgramNames.h"
#include "wire/SharedAreas.h"

using namespace korvain;

// A service that was killed (or a machine that lost power) left a VCI in
// the description: the next service's start empties it before its first
// cycle, so no reader connects to a stale address meanwhile.
TEST(ServiceAreas, StartEmptiesALeftoverDescriptionBeforeTheFirstCycle) {
  test::TempRoot root;
  ASSERT_TRUE(platform::MakeDirs(root.path() + "/run/shm"));
  const std::string desc = platform::SharedArea::PathFor(wire::kDescriptionAreaName);
  const std::string box = platform::SharedArea::PathFor(wire::kMailboxAreaName);
  {
    std::string stale = "SN = W9CC2412A0000042\r\nvciIP = 10.9.9.9\r\n";
    stale.resize(1024, '\0');
    std::ofstream(desc, std::ios::binary) << stale;
    std::ofstream(box, std::ios::binary) << std::string(1024, '\x10');
  }
  // The mailbox's writers are the members of the service's group.
  const group* own = ::getgrgid(::getegid());
  ASSERT_NE(own, nullptr);
  ::setenv("KORVAIN_SETTING_SERVICEGROUP", own->gr_name, 1);
  {
    service::VciDiscovery discovery;
    ASSERT_TRUE(discovery.Ready());
    EXPECT_EQ(test::ReadFile(desc), std::string(1024, '\0'));
    EXPECT_EQ(test::ReadFile(box), std::string(1024, '\0'));
    struct stat st;
    ASSERT_EQ(::stat(desc.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(box.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(st.st_gid, ::getegid());
  }
  ::unsetenv("KORVAIN_SETTING_SERVICEGROUP");
}

// The running service holds its mark, which any user can test; a second
// service of the same root sees it and starts nothing: the first one's
// areas stay as they are.
TEST(ServiceAreas, ARunningServiceIsMarkedAndASecondOneDoesNotStart) {
  test::TempRoot root;
  const group* own = ::getgrgid(::getegid());
  ASSERT_NE(own, nullptr);
  ::setenv("KORVAIN_SETTING_SERVICEGROUP", own->gr_name, 1);
  const std::string mark = platform::RunDir() + "/" + wire::kServiceMarkFile;
  const std::string desc = platform::SharedArea::PathFor(wire::kDescriptionAreaName);
  {
    service::VciDiscovery first;
    ASSERT_TRUE(first.Ready());
    EXPECT_FALSE(first.AnotherServiceRuns());
    EXPECT_TRUE(platform::RunMark::HeldBy(mark, ::geteuid()));
    struct stat before;
    ASSERT_EQ(::stat(desc.c_str(), &before), 0);

    service::VciDiscovery second;
    EXPECT_FALSE(second.Ready());
    EXPECT_TRUE(second.AnotherServiceRuns());
    struct stat after;
    ASSERT_EQ(::stat(desc.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not made afresh
  }
  EXPECT_FALSE(platform::RunMark::HeldBy(mark, ::geteuid()));
  service::VciDiscovery next;
  EXPECT_TRUE(next.Ready());
  ::unsetenv("KORVAIN_SETTING_SERVICEGROUP");
}
