// One main program per user: the show-window byte "KorvainAppShowWindowShareMemory"
// and the lock that makes its holder the running instance.
//
// Both live in a folder of the user's own (0700): "$KORVAIN_ROOT/run/user-UID"
// when KORVAIN_ROOT is set, else "korvain" in the user's run-time folder
// ($XDG_RUNTIME_DIR, else /run/user/UID, when it is the user's own:
// platform/UserFolder.h), else the user's cache folder -- never a shared
// folder such as /tmp, where another user could make the folder first.  A
// folder that exists but is not a folder of the user's own is an error,
// reported as one, never taken for a running instance.  The folder is held
// open once checked and both files are opened in it (OpenOwnFileAt: never
// through a link, only a regular file of the user's own).  The lock is an
// flock on "<name>.lock", which the kernel drops when the holder dies, so a
// crashed instance never blocks the next start.  The holder keeps the
// one-byte file "<name>" mapped; a second start writes 1 into it (the
// running instance shows its window and writes 0).
//
// A restarted program (exit code 100) is started before the old process has
// ended; it names the old process in KORVAIN_RESTART_OF and waits for the
// old process to let go of the lock instead of taking itself for a second
// start.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace korvain::app {

class SingleInstance {
 public:
  static constexpr const char* kSegmentName = "KorvainAppShowWindowShareMemory";
  static constexpr const char* kRestartEnv = "KORVAIN_RESTART_OF";

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the running instance (the byte zeroed and mapped), or null when
  // another instance holds the lock (after `waitMs` of trying; `error`
  // empty) or the folder or its files cannot be used (`error` says why).
  static std::unique_ptr<SingleInstance> Acquire(int waitMs = 0, std::string* error = nullptr);
  // A second start: writes 1 into the running instance's byte; false when
  // there is no byte to write.
  static bool RequestShow();

  // How long a restarted program waits for the old one (KORVAIN_RESTART_OF
  // set): 10 s, else 0.
  static int RestartWaitMs();
  // Starts this program (or `program`) again, detached and without
  // arguments, as a restart: KORVAIN_RESTART_OF is in the environment it is
  // given at its start, never set in this process's own.
  static bool StartRestart(const std::string& program = std::string());

  // The folder; empty when there is none to use (no run-time folder, no home).
  static std::string Folder();
  uint8_t* showWindowByte() { return byte_; }

 private:
  SingleInstance(int lockFd, uint8_t* byte) : lockFd_(lockFd), byte_(byte) {}
  int lockFd_;
  uint8_t* byte_;
};

}  // namespace korvain::app
