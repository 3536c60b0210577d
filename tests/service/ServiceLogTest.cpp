#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "AclEntries.h"
#include "OtherUser.h"
#include "TempRoot.h"
#include "platform/RootPath.h"
#include "service/ServiceLog.h"
#include "support/ScopedEnv.h"

using namespace korvain::service;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(ServiceLog, LinesStartEmptyAndCutLongMessages) {
  korvain::test::TempRoot root;
  const std::string path = ServiceLog::DefaultPath();
  ASSERT_TRUE(korvain::platform::MakeDirs(path.substr(0, path.rfind('/'))));
  { std::ofstream(path) << "left from the previous run\n"; }
  ServiceLog log;
  log.Open(path);
  log.Write("boradcast error=%s", "Network is unreachable");
  log.Write("%s", std::string(2000, 'm').c_str());
  const std::string text = ReadAll(path);
  EXPECT_EQ(text.find("previous run"), std::string::npos);
  std::istringstream lines(text);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  // "[hh:mm:ss:mmm] " is 15 characters.
  ASSERT_EQ(first.size(), 15u + std::string("boradcast error=Network is unreachable").size());
  EXPECT_EQ(first[0], '[');
  EXPECT_EQ(first[3], ':');
  EXPECT_EQ(first[9], ':');
  EXPECT_EQ(first.substr(13, 2), "] ");
  EXPECT_EQ(second.size(), 15u + 1023u);
  EXPECT_EQ(second.substr(15), std::string(1023, 'm'));
  EXPECT_EQ(log.Count(), text.size());
}

TEST(ServiceLog, EmptiedAfterTheLineThatPassesOneMebibyte) {
  korvain::test::TempRoot root;
  const std::string path = root.path() + "/service.log";
  ServiceLog log;
  log.Open(path);
  const std::string msg(1000, 'a');  // 1016 bytes per line
  size_t written = 0;
  while (written + 1016 <= ServiceLog::kEmptyAbove) {
    log.Write("%s", msg.c_str());
    written += 1016;
  }
  EXPECT_EQ(ReadAll(path).size(), written);
  log.Write("%s", std::string(1000, 'z').c_str());  // this line passes the limit
  EXPECT_EQ(ReadAll(path).size(), 0u);
  EXPECT_EQ(log.Count(), 0u);
  log.Write("after");
  const std::string after = ReadAll(path);
  EXPECT_EQ(after.size(), 21u);
  EXPECT_EQ(after.substr(15), "after\n");
}

TEST(ServiceLog, MissingFolderMeansNoLog) {
  korvain::test::TempRoot root;
  ServiceLog log;
  log.Open(root.path() + "/no/such/folder/service.log");
  EXPECT_FALSE(log.IsOpen());
  log.Write("ignored %d", 1);  // must not crash
  EXPECT_FALSE(korvain::platform::PathExists(root.path() + "/no"));
}

// Another user who may write the log's folder (or a sticky one) puts a link
// to a file of root's, or a file of their own, at the log's name: the
// service neither empties nor writes that file.
TEST(ServiceLog, NeverEmptiesAFileAnotherUserPointedItAt) {
  korvain::test::TempRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  const struct {
    const char* name;
    mode_t folderMode;
    bool ownFile;  // a file of theirs rather than a link to root's
  } cases[] = {
      {"open folder, link", 0777, false},
      {"sticky folder, link", 01777, false},
      {"sticky folder, their file", 01777, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = root.path() + "/" + std::to_string(&c - cases);
    const std::string path = dir + "/service.log";
    const std::string target = c.ownFile ? path : dir + ".target";
    ASSERT_TRUE(korvain::platform::MakeDirs(dir));
    ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
    if (!c.ownFile) std::ofstream(target) << "root's";
    ASSERT_EQ(korvain::test::RunAsUser([&] {
                if (!c.ownFile) return ::symlink(target.c_str(), path.c_str()) == 0 ? 0 : 1;
                std::ofstream(path) << "root's";  // as the other user sees it
                return 0;
              }),
              0);
    ServiceLog log;
    log.Open(path);
    EXPECT_FALSE(log.IsOpen());
    log.Write("line");
    EXPECT_EQ(ReadAll(target), "root's");
  }
}

// The log names members, packages and reasons: root's and the service
// group's only, whether the service makes it or finds an older one open to
// everyone (by its mode, or an ACL entry); a member reads it, another user
// does not.
TEST(ServiceLog, ReadableByTheServiceGroupAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the log its group";
  korvain::test::TempRoot root;
  korvain::test::ScopedEnv env;
  env.Setting("ServiceGroup", "nogroup");
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  const std::string path = root.path() + "/service.log";
  constexpr uid_t kOther = 65533;
  const struct {
    const char* name;
    bool older;     // a log left from before, 0644
    bool aclEntry;  // with an entry that lets another user read it
  } cases[] = {
      {"made by the service", false, false},
      {"an older log open to all", true, false},
      {"an older log with another user's ACL entry", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());
    if (c.older) {
      std::ofstream(path) << "left from the previous run\n";
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      if (c.aclEntry && !korvain::test::AddAclEntry(path, ACL_USER, kOther, "r--")) continue;
    }
    ServiceLog log;
    log.Open(path);
    ASSERT_TRUE(log.IsOpen());
    log.Write("driver package uninstall from uid 65534 done: BMW");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, korvain::test::kNogroup);
    const auto reads = [&](uid_t uid, gid_t gid) {
      return korvain::test::RunAsUser([&] { return std::ifstream(path).good() ? 0 : 1; }, uid,
                                      gid) == 0;
    };
    EXPECT_TRUE(reads(korvain::test::kNobody, korvain::test::kNogroup)) << "a member";
    EXPECT_FALSE(reads(kOther, kOther)) << "another user";
    const std::string text = ReadAll(path);
    EXPECT_NE(text.find("uid 65534 done: BMW"), std::string::npos);
    EXPECT_EQ(text.find("previous run"), std::string::npos);
  }
}
