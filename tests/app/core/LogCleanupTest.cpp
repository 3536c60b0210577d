// The log folders' clean-up: the age in whole days from local midnight of
// the UTC date of last use, and the walk that deletes old entries and
// emptied subfolders without ever following a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "TempRoot.h"
#include "app/core/LogCleanup.h"
#include "platform/RootPath.h"
#include "platform/UserFolder.h"

using korvain::app::LogCleanup;

namespace {

// Central European time, summer time in July: local midnight of 2024-07-10
// is 2024-07-09 22:00 UTC.
class CentralEuropeanTime {
 public:
  CentralEuropeanTime() {
    if (const char* tz = std::getenv("TZ")) old_ = tz, hadOld_ = true;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
  }
  ~CentralEuropeanTime() {
    if (hadOld_)
      ::setenv("TZ", old_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

constexpr std::time_t kNoonJuly10 = 1720612800;     // 2024-07-10 12:00 UTC
constexpr std::time_t kLocalMidnight = 1720562400;  // 2024-07-09 22:00 UTC
constexpr std::time_t kHour = 3600;

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void MakeFile(const std::string& path, std::time_t atime, std::time_t mtime) {
  std::ofstream(path) << "trace\n";
  const timespec times[2] = {{atime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace

TEST(LogCleanup, AgeCountsWholeDaysFromLocalMidnightOfTheUtcDate) {
  CentralEuropeanTime tz;
  const struct {
    std::time_t now;
    long days;
  } cases[] = {
      {kLocalMidnight + 95 * kHour + 3599, 3},  // 3 days 23 h 59 min 59 s: kept
      {kLocalMidnight + 96 * kHour, 4},         // 96 hours: old
      {kLocalMidnight + 24 * kHour - 1, 0},
      {kLocalMidnight - 1, 0},  // a clock set back: not old
  };
  for (const auto& c : cases)
    EXPECT_EQ(LogCleanup::ageInDays(kNoonJuly10, c.now), c.days) << c.now - kLocalMidnight;
  EXPECT_LT(LogCleanup::ageInDays(kNoonJuly10 + 10 * 24 * kHour, kNoonJuly10), 0);
}

TEST(LogCleanup, DeletesOldEntriesAndEmptiedFoldersButNeverFollowsALink) {
  CentralEuropeanTime tz;
  korvain::test::TempRoot root;
  const std::string logs = korvain::platform::UserWindowsPath("C:\\ProgramData\\passThru4log");
  const std::string other = korvain::platform::UserWindowsPath("C:\\ProgramData\\PDULogger");
  const std::string outside = root.path() + "/outside";
  for (const std::string& dir :
       {logs + "/only-old/deeper", logs + "/mixed", logs + "/empty", other, outside})
    ASSERT_TRUE(korvain::platform::MakeDirs(dir)) << dir;

  const std::time_t now = kLocalMidnight + 96 * kHour;  // files of July 10 are 4 days old
  const std::time_t recent = now - kHour;
  MakeFile(logs + "/old.log", kNoonJuly10, kNoonJuly10);
  MakeFile(logs + "/written-lately.log", kNoonJuly10, recent);  // modified: in use
  MakeFile(logs + "/read-lately.log", recent, kNoonJuly10);
  MakeFile(logs + "/kept-until-96-hours.log", kNoonJuly10 + 24 * kHour, kNoonJuly10 + 24 * kHour);
  MakeFile(logs + "/from-the-future.log", now + 48 * kHour, now + 48 * kHour);
  MakeFile(logs + "/only-old/a.log", kNoonJuly10, kNoonJuly10);
  MakeFile(logs + "/only-old/deeper/b.log", kNoonJuly10, kNoonJuly10);
  MakeFile(logs + "/mixed/c.log", kNoonJuly10, kNoonJuly10);
  MakeFile(logs + "/mixed/d.log", recent, recent);
  MakeFile(other + "/e.log", kNoonJuly10, kNoonJuly10);
  MakeFile(outside + "/f.log", kNoonJuly10, kNoonJuly10);
  ASSERT_EQ(::symlink(outside.c_str(), (logs + "/linked").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/f.log").c_str(), (logs + "/linked-file.log").c_str()), 0);

  for (const char* folder : LogCleanup::kFolders) LogCleanup::cleanOldLogs(folder, now);

  for (const char* gone : {"/old.log", "/only-old", "/mixed/c.log", "/empty"})
    EXPECT_FALSE(Exists(logs + gone)) << gone;
  for (const char* kept : {"/written-lately.log", "/read-lately.log", "/kept-until-96-hours.log",
                           "/from-the-future.log", "/mixed/d.log", "/linked", "/linked-file.log"})
    EXPECT_TRUE(Exists(logs + kept)) << kept;
  EXPECT_FALSE(Exists(other + "/e.log"));
  EXPECT_TRUE(Exists(other));               // the top folders stay, also when emptied
  EXPECT_TRUE(Exists(outside + "/f.log"));  // behind a link: never looked at
  // A folder that does not exist (passThru5log) was passed over.
  EXPECT_FALSE(Exists(korvain::platform::UserWindowsPath("C:\\ProgramData\\passThru5log")));
}
