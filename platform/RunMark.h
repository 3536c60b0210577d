// A running program's mark in the run-time folder, which every local user
// can test.
//
// The mark is a file (mode 0644) on which the program holds a write lock
// (an open-file-description lock, fcntl F_OFD_SETLK) for as long as it
// runs; the lock goes with the program, however it ends.  Anyone who can
// read the folder opens the file read-only and asks for the lock
// (F_OFD_GETLK): no rights on the program's process (its /proc entries) are
// needed.
//
// Only the file's owner can take a write lock; a read lock that another user
// takes on the file neither counts as the mark nor keeps the program from
// marking itself: the program makes its mark as a new file that nobody else
// may open (mode 0600), locks it, only then opens it to readers (0644) and
// puts it at its name (rename), so the name always holds either a locked
// mark or a file nobody holds, and no other user ever holds a lock on a mark
// before its program does.
//
// Two programs of the owner that mark themselves at the same moment meet
// first on a lock file beside the mark ("<mark>.lock", mode 0600, which no
// other user can open): the one that holds it marks itself and keeps it
// while it runs; the other one fails with EEXIST.  So at most one program
// holds the mark at a time, however their starts interleave.
#pragma once

#include <sys/types.h>

#include <string>

namespace korvain::platform {

class RunMark {
 public:
  RunMark() = default;
  ~RunMark() { Release(); }
  RunMark(const RunMark&) = delete;
  RunMark& operator=(const RunMark&) = delete;

  // Marks this process as running at `path` (its folder must exist and be
  // writable by its owner only).  False (errno set) when another process
  // holds the mark there or is taking it at this moment (EEXIST), or a file
  // cannot be made or locked.
  bool Take(const std::string& path);
  // Gives the mark up (the file stays, held by nobody).
  void Release();
  bool Held() const { return fd_ >= 0; }

  // Whether some process holds the mark at `path`, in a regular file of
  // `owner` or of root.  Needs only the right to read the file.
  static bool HeldBy(const std::string& path, uid_t owner);

 private:
  int fd_ = -1;     // the mark, write-locked
  int guard_ = -1;  // the owners' lock file, write-locked
};

}  // namespace korvain::platform
