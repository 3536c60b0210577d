/*
 * Deletes old entries from the three log folders and removes the subfolders this empties.
 * cleanLogFolders visits kFolders in order, taking the current time afresh for each, and calls
 * cleanOldLogs. That opens the folder through OpenUserWindowsFolder and walks it with WalkFolder,
 * judging each entry's age with ageInDays. A stop callback, checked before each folder and each
 * entry, ends the work early.
 */
#include "app/core/LogCleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "app/core/Logging.h"
#include "platform/FolderWalk.h"
#include "platform/UserFolder.h"

namespace korvain::app {

const char* const LogCleanup::kFolders[3] = {
    "C:\\ProgramData\\passThru4log",
    "C:\\ProgramData\\passThru5log",
    "C:\\ProgramData\\PDULogger",
};

namespace {

// Folders deeper than this are left as they are.
constexpr int kMaxDepth = 32;

}  // namespace

// Example: last use on the 10th (UTC) and now 97 hours after local midnight of the 10th gives 97
// hours, then 4 days. That is more than kMaxAgeDays, so the entry is deleted. Both divisions
// truncate toward zero.
long LogCleanup::ageInDays(std::time_t lastUse, std::time_t now) {
  std::tm utc{};
  // A time that cannot be converted ages to 0 days, so the entry stays.
  if (!::gmtime_r(&lastUse, &utc)) return 0;
  std::tm midnight{};
  midnight.tm_year = utc.tm_year;
  midnight.tm_mon = utc.tm_mon;
  midnight.tm_mday = utc.tm_mday;
  midnight.tm_isdst = -1;  // whatever daylight-saving time that date has locally
  const std::time_t start = std::mktime(&midnight);
  // A midnight that mktime cannot form also gives 0, so the entry stays.
  if (start == static_cast<std::time_t>(-1)) return 0;
  const long long hours = static_cast<long long>(now - start) / 3600;
  return static_cast<long>(hours / 24);
}

void LogCleanup::cleanOldLogs(const std::string& folder, std::time_t now,
                              const std::function<bool()>& stopRequested) {
  // The user's own folder, held open (none: nothing to trim).
  const platform::CheckedFile logs = platform::OpenUserWindowsFolder(folder, false);
  if (!logs.valid()) return;
  const std::string& path = logs.path();
  int deleted = 0;
  platform::WalkFolder(
      logs.fd(), path,
      [&](const platform::FolderEntry& e) {
        // Returning false stops the whole walk, so nothing further is deleted.
        if (stopRequested && stopRequested()) return false;
        // Only non-folder entries are aged; a finished folder gets an AT_REMOVEDIR unlink, which
        // succeeds only once the folder is empty.
        if (e.kind == platform::FolderEntry::kItem) {
          const std::time_t lastUse = std::max(e.st.st_atime, e.st.st_mtime);
          // Only successful unlinks are counted.
          if (ageInDays(lastUse, now) > kMaxAgeDays &&
              ::unlinkat(e.folderFd, e.name.c_str(), 0) == 0)
            ++deleted;
        } else if (e.kind == platform::FolderEntry::kFolderDone) {
          (void)::unlinkat(e.folderFd, e.name.c_str(), AT_REMOVEDIR);  // only when emptied
        }
        // True lets the walk go on to the next entry.
        return true;
      },
      kMaxDepth);
  // Nothing is logged when nothing was deleted.
  if (deleted > 0)
    qCInfo(lcFiles).noquote() << "log clean-up:" << deleted << "old entries removed from"
                              << QString::fromStdString(path);
}

void LogCleanup::cleanLogFolders(const std::function<bool()>& stopRequested) {
  for (const char* folder : kFolders) {
    if (stopRequested && stopRequested()) return;
    cleanOldLogs(folder, std::time(nullptr), stopRequested);
  }
}

}  // namespace korvain::app
