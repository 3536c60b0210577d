// The clean-up of the diagnosis libraries' log folders, once per start of
// the main window: in "C:\ProgramData\passThru4log",
// "C:\ProgramData\passThru5log" and "C:\ProgramData\PDULogger" (in this
// order; the user's own, where the libraries of the user's programs write
// them: platform/UserFolder.h) every entry that is not a folder and was last
// used more than three whole days ago is deleted, and so are the subfolders
// this leaves empty.  The three folders themselves stay.
//
// The age: local midnight of the UTC date of the entry's last use (the newer
// of its access and modification times: a log being written counts as used,
// since Linux would delete a file still open), taken from the current time,
// cut to whole hours, then to whole days; more than 3 is old.
//
// The walk goes through descriptors (openat, fstatat without following,
// unlinkat): it never follows a symbolic link, so a link is an entry like a
// file (its own times decide) and the folder it points to is never entered.
// Failures are silent: whatever cannot be read or deleted stays.
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace korvain::app {

class LogCleanup {
 public:
  // The three folders as the program names them.
  static const char* const kFolders[3];
  // Entries older than this many whole days are deleted.
  static constexpr long kMaxAgeDays = 3;

  // Cleans the three folders in order; `stopRequested` ends the walk early.
  static void cleanLogFolders(const std::function<bool()>& stopRequested = nullptr);
  // Cleans one folder tree (a Windows path, mapped into the user's folders)
  // as of `now`.
  static void cleanOldLogs(const std::string& folder, std::time_t now = std::time(nullptr),
                           const std::function<bool()>& stopRequested = nullptr);
  // Whole days between local midnight of `lastUse`'s UTC date and `now`
  // (negative when that midnight lies ahead).
  static long ageInDays(std::time_t lastUse, std::time_t now);
};

}  // namespace korvain::app
