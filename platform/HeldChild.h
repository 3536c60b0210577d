// A program this process started and keeps hold of, so that what it asks
// of it (does it still run, end it) reaches that very process and never
// another one found by its name.
//
// The program starts as Process::Spawn starts a checked one: through the
// descriptor that was checked (a script through its checked interpreter),
// in a session of its own, in `workDir` ("/" when empty), with the caller's
// descriptors 0 to 2 (/dev/null for any that is closed) and no other.
// Unlike Spawn's children it is not reaped in the background: it stays
// this object's child, held by a process descriptor (pidfd), and is reaped
// here once it is seen to have ended (Running, End), so its process id
// passes to no other process while it is held.  The object also keeps the
// identity (device and inode) of the program file it was started from.
//
// Letting it go (Release, the destructor, a move over it) leaves the
// program running; it is then reaped in the background when it ends
// (Process::ReapWhenEnded).  One owner uses it at a time: nothing here is
// locked.  Nothing here throws.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/PathGuard.h"

namespace korvain::platform {

class HeldChild {
 public:
  HeldChild() = default;
  ~HeldChild() { Release(); }
  HeldChild(HeldChild&& other) noexcept;
  HeldChild& operator=(HeldChild&& other) noexcept;
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;

  // Starts the checked `program` with `args` after its argv[0]; one that is
  // not held (errno set) when it could not be started.
  static HeldChild Start(const CheckedFile& program, const std::vector<std::string>& args,
                         const std::string& workDir = std::string());

  // A program is held (started, not yet seen to end, not let go).
  bool held() const { return pidfd_ >= 0; }
  // Its process id while held, else 0.
  int pid() const { return held() ? pid_ : 0; }
  // Whether it still runs; once it ended it is reaped and no longer held.
  bool Running();
  // Whether `path` names the very file it was started from (device and
  // inode, a link at `path` followed): false once that file was deleted,
  // or another took its name (a package folder swapped for a new one).
  bool StartedFrom(const std::string& path) const;
  // Ends it (SIGKILL through its process descriptor) and waits up to
  // `waitMs` for it to end, reaping it then; one that has not ended by
  // then is let go.  True when it still ran and was signalled.
  bool End(int waitMs);
  // Lets it go, running or not.
  void Release();

 private:
  int pid_ = 0;
  int pidfd_ = -1;
  dev_t dev_ = 0;  // of the program file it was started from
  ino_t ino_ = 0;
};

}  // namespace korvain::platform
