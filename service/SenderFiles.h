// The request and the open files that a sender of the service's inbox
// passes (wire/ServiceInbox.h), held by a child process of the service's
// (the holder), never by the service itself.
//
// A file another user passes may lie on a file system that user serves
// (FUSE, perhaps under an overlay that hides it): each read waits for that
// user's answer, and so does each close, and so does the end of any process
// that still holds the file; a wait the kernel does not let even SIGKILL
// end.  So the service's own process never receives such a descriptor: the
// holder takes the request from the connection (descriptors and all), tells
// the service what arrived, and copies a file for it on request through a
// socket pair, chunk by chunk; the service writes the copy itself into its
// own folder.  The service judges every copy by its own clock (no byte for
// `stallMs`, a pace below `minBytesPerSecond`, the deadline, or the stop:
// given up at once) and never waits for the holder: ending it is a SIGKILL,
// and a holder that does not end (it sits in such a read, or closes such a
// file) is left to end when that user answers, then reaped.  The holder
// closes every descriptor of the service's that it inherited as it starts,
// so one left behind holds nothing of the service's (no lock, no socket),
// and it dies with the thread that started it (PR_SET_PDEATHSIG).
//
// Between fork and its end the holder only makes system calls (it is a
// copy of a process with several threads): its buffers are made before.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvain::service {

class SenderFiles {
 public:
  using Clock = std::chrono::steady_clock;
  // Reads like pread; run in the holder.  Tests put one in that stalls.
  using ReadAt = std::function<ssize_t(int fd, void* buffer, size_t length, off_t offset)>;

  struct Limits {
    int stallMs = 3000;                            // no byte for this long: stalled
    uint64_t minBytesPerSecond = 2 * 1024 * 1024;  // over the copy, once stallMs passed
  };

  enum class Copy {
    kCopied,      // all of the file, within its cap
    kTooLarge,    // longer than its cap
    kUnreadable,  // no regular file, on a file system a process serves, or a read failed
    kStalled,     // it stalled, came too slowly, or the deadline passed
    kNotStored,   // the copy could not be written
    kStopped,     // the service is stopping
  };

  // The request that arrived: its bytes (at most wire::kMaxInboxRequestBytes
  // + 1), the number of descriptors that came with it, and whether more
  // were attached than the inbox takes.
  struct Request {
    std::string bytes;
    size_t descriptors = 0;
    bool truncated = false;
  };

  // Starts the holder for the connection `connection`, whose request has
  // arrived (or whose sender closed it).  `readAt` empty: pread.
  SenderFiles(int connection, ReadAt readAt);
  // Ends the holder (End) when that was not done.
  ~SenderFiles();
  SenderFiles(const SenderFiles&) = delete;
  SenderFiles& operator=(const SenderFiles&) = delete;

  // False when the holder could not be started (errno set).
  bool Started() const { return pidfd_ >= 0; }
  // What the holder received; false when it told nothing before `deadline`
  // or `stopping` said so.
  bool ReadRequest(Request& request, Clock::time_point deadline,
                   const std::function<bool()>& stopping);
  // Copies the sender's descriptor `index` of the request, from its start,
  // to the new, empty file `out` (zeros left as holes), reading at most
  // `cap` + 1 bytes.
  // Gives up as soon as `stopping` says so or the copy stalls, comes too
  // slowly or passes `deadline`.  After any result but kCopied the holder
  // is done with: every later copy is kUnreadable.
  Copy CopyTo(size_t index, int out, uint64_t cap, const Limits& limits, Clock::time_point deadline,
              const std::function<bool()>& stopping);
  // Kills the holder without waiting for it.  Its process descriptor (the
  // caller reaps it, see Reap), or -1 when none was started.
  int End();
  // Reaps the ended holder open at `pidfd` (closed then); false while it
  // has not ended.
  static bool Reap(int pidfd);

 private:
  int control_ = -1;  // the service's end of the socket pair
  int pidfd_ = -1;
  bool broken_ = false;
  std::vector<char> buffer_;
};

}  // namespace korvain::service
