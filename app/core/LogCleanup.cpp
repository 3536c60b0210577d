#include "app/core/LogCleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/core/Logging.h"
#include "platform/RootPath.h"

namespace korvain::app {

const char* const LogCleanup::kFolders[3] = {
    "C:\\ProgramData\\passThru4log",
    "C:\\ProgramData\\passThru5log",
    "C:\\ProgramData\\PDULogger",
};

namespace {

// Folders deeper than this are left as they are.
constexpr int kMaxDepth = 32;

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Walk {
  std::time_t now;
  const std::function<bool()>& stopRequested;
  int deleted = 0;

  bool stopping() const { return stopRequested && stopRequested(); }

  // The names in the folder, read whole before anything is removed.
  static std::vector<std::string> Names(int folderFd) {
    std::vector<std::string> names;
    const int fd = ::dup(folderFd);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return names;
    }
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }

  void deleteOldLogFile(int folderFd, const std::string& name, const struct stat& st) {
    const std::time_t lastUse = st.st_atime > st.st_mtime ? st.st_atime : st.st_mtime;
    if (LogCleanup::ageInDays(lastUse, now) <= LogCleanup::kMaxAgeDays) return;
    if (::unlinkat(folderFd, name.c_str(), 0) == 0) ++deleted;
  }

  void cleanOldLogs(int folderFd, int depth) {
    for (const std::string& name : Names(folderFd)) {
      if (stopping()) return;
      struct stat st;
      if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISDIR(st.st_mode)) {
        deleteOldLogFile(folderFd, name, st);
        continue;
      }
      if (depth >= kMaxDepth) continue;
      const int sub = ::openat(folderFd, name.c_str(), kOpenFolder);
      if (sub < 0) continue;  // replaced by a link meanwhile, or unreadable
      cleanOldLogs(sub, depth + 1);
      ::close(sub);
      (void)::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);  // only when emptied
    }
  }
};

}  // namespace

long LogCleanup::ageInDays(std::time_t lastUse, std::time_t now) {
  std::tm utc{};
  if (!::gmtime_r(&lastUse, &utc)) return 0;
  std::tm midnight{};
  midnight.tm_year = utc.tm_year;
  midnight.tm_mon = utc.tm_mon;
  midnight.tm_mday = utc.tm_mday;
  midnight.tm_isdst = -1;  // whatever daylight-saving time that date has locally
  const std::time_t start = std::mktime(&midnight);
  if (start == static_cast<std::time_t>(-1)) return 0;
  const long long hours = static_cast<long long>(now - start) / 3600;
  return static_cast<long>(hours / 24);
}

void LogCleanup::cleanOldLogs(const std::string& folder, std::time_t now,
                              const std::function<bool()>& stopRequested) {
  const std::string path = platform::MapWindowsPath(folder);
  const int fd = ::open(path.c_str(), kOpenFolder);
  if (fd < 0) return;  // no such folder (or a link in its place)
  Walk walk{now, stopRequested};
  walk.cleanOldLogs(fd, 0);
  ::close(fd);
  if (walk.deleted > 0)
    qCInfo(lcFiles).noquote() << "log clean-up:" << walk.deleted << "old entries removed from"
                              << QString::fromStdString(path);
}

void LogCleanup::cleanLogFolders(const std::function<bool()>& stopRequested) {
  for (const char* folder : kFolders) {
    if (stopRequested && stopRequested()) return;
    cleanOldLogs(folder, std::time(nullptr), stopRequested);
  }
}

}  // namespace korvain::app
