#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TempRoot.h"
#include "platform/RootPath.h"
#include "service/ServiceLog.h"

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
