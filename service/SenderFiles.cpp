#include "service/SenderFiles.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/FileUtil.h"
#include "wire/ServiceInbox.h"

#ifndef P_PIDFD
#define P_PIDFD static_cast<idtype_t>(3)
#endif

namespace korvain::service {

namespace {

using Clock = SenderFiles::Clock;

constexpr size_t kChunk = 64 * 1024;  // one message of file bytes
constexpr int kSliceMs = 100;         // how often a wait looks at the stop and the clock
// The holder's wait for a request that the service saw arrive.
constexpr int kHolderRequestWaitMs = 2000;

// Messages between the holder and the service (SOCK_SEQPACKET: one message
// each), a tag byte first.
// The holder's:
constexpr char kRequestTag = 'R';     // + descriptors (1 byte), truncated (1 byte), request bytes
constexpr char kDataTag = 'D';        // + file bytes
constexpr char kEndTag = 'E';         // the file ended within its cap
constexpr char kUnreadableTag = 'U';  // no regular file, on FUSE, or a read failed
constexpr char kTooLargeTag = 'L';    // longer than its cap
// The service's:
constexpr char kCopyTag = 'C';  // + index (1 byte), cap (8 bytes)
constexpr size_t kCopyCommandBytes = 1 + 1 + sizeof(uint64_t);

constexpr size_t kBufferBytes = std::max(kChunk + 1, 3 + wire::kMaxInboxRequestBytes + 1);

// Process descriptors, through the system calls themselves (glibc's
// header for them declares no C linkage for C++).
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
void PidfdKill(int pidfd) { ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

int MsUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, kSliceMs));
}

bool IsZero(const char* data, size_t length) {
  return length > 0 && data[0] == 0 && std::memcmp(data, data + 1, length - 1) == 0;
}

// --- The holder: system calls only from here to the end of Holder. ---

void CloseAbove(int from, int to) {
  if (from > to) return;
  if (::close_range(static_cast<unsigned>(from), static_cast<unsigned>(to), 0) == 0) return;
  for (int fd = from; fd <= to; ++fd) ::close(fd);
}

// Closes every descriptor but the standard ones and `a` and `b`, up to
// `maxFd` where close_range is missing.
void CloseAllBut(int a, int b, int maxFd) {
  const int low = std::min(a, b), high = std::max(a, b);
  CloseAbove(3, low - 1);
  CloseAbove(low + 1, high - 1);
  if (::close_range(static_cast<unsigned>(high + 1), ~0U, 0) != 0) CloseAbove(high + 1, maxFd);
}

bool SendTag(int control, char tag) { return ::send(control, &tag, 1, MSG_NOSIGNAL) == 1; }

void CopyOut(int control, int fd, uint64_t cap, const SenderFiles::ReadAt& readAt, char* buffer) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    SendTag(control, kUnreadableTag);
    return;
  }
  // A file that a process serves (FUSE) answers each read at that process's
  // pace: refused at once when it shows as one.
  struct statfs where;
  if (::fstatfs(fd, &where) != 0 || where.f_type == FUSE_SUPER_MAGIC) {
    SendTag(control, kUnreadableTag);
    return;
  }
  if (static_cast<uint64_t>(st.st_size) > cap) {
    SendTag(control, kTooLargeTag);
    return;
  }
  uint64_t offset = 0;
  for (;;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, cap + 1 - offset));
    const ssize_t n = readAt ? readAt(fd, buffer + 1, want, static_cast<off_t>(offset))
                             : ::pread(fd, buffer + 1, want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SendTag(control, kUnreadableTag);
      return;
    }
    if (n == 0) {
      SendTag(control, kEndTag);
      return;
    }
    offset += static_cast<uint64_t>(n);
    if (offset > cap) {  // it grew since it was looked at
      SendTag(control, kTooLargeTag);
      return;
    }
    buffer[0] = kDataTag;
    if (::send(control, buffer, static_cast<size_t>(n) + 1, MSG_NOSIGNAL) != n + 1) _exit(0);
  }
}

[[noreturn]] void Holder(int connection, int control, const SenderFiles::ReadAt& readAt,
                         char* buffer, pid_t service, int maxFd) {
  // Ends with the thread that started it (the service's worker).
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != service) _exit(1);
  CloseAllBut(connection, control, maxFd);

  pollfd arrived{connection, POLLIN, 0};
  (void)::poll(&arrived, 1, kHolderRequestWaitMs);
  alignas(cmsghdr) char ancillary[CMSG_SPACE(sizeof(int) * wire::kMaxInboxDescriptors)];
  iovec iov{buffer + 3, wire::kMaxInboxRequestBytes + 1};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = ancillary;
  msg.msg_controllen = sizeof ancillary;
  ssize_t n;
  do {
    n = ::recvmsg(connection, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  int fds[wire::kMaxInboxDescriptors];
  size_t count = 0;
  bool truncated = n >= 0 && (msg.msg_flags & MSG_CTRUNC) != 0;
  if (n >= 0) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const size_t got = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < got; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        if (count < wire::kMaxInboxDescriptors)
          fds[count++] = fd;
        else
          truncated = true;  // kept to the end, as every one received
      }
    }
  }
  ::close(connection);
  buffer[0] = kRequestTag;
  buffer[1] = static_cast<char>(count);
  buffer[2] = truncated ? 1 : 0;
  if (::send(control, buffer, 3 + static_cast<size_t>(std::max<ssize_t>(n, 0)), MSG_NOSIGNAL) < 0)
    _exit(0);

  for (;;) {
    char command[kCopyCommandBytes];
    const ssize_t got = ::recv(control, command, sizeof command, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(kCopyCommandBytes) || command[0] != kCopyTag) _exit(0);
    const size_t index = static_cast<unsigned char>(command[1]);
    uint64_t cap;
    std::memcpy(&cap, command + 2, sizeof cap);
    if (index >= count)
      SendTag(control, kUnreadableTag);
    else
      CopyOut(control, fds[index], cap, readAt, buffer);
  }
}

// --- Back in the service. ---

int MaxDescriptor() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65535;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 1;
}

}  // namespace

SenderFiles::SenderFiles(int connection, ReadAt readAt) : buffer_(kBufferBytes) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
  const int maxFd = MaxDescriptor();
  const pid_t service = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) Holder(connection, pair[1], readAt, buffer_.data(), service, maxFd);
  const int saved = errno;
  ::close(pair[1]);
  if (pid < 0) {
    ::close(pair[0]);
    errno = saved;
    return;
  }
  pidfd_ = PidfdOpen(pid);
  if (pidfd_ < 0) {
    // Not yet holding anything of the sender's that could hold it.
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(pair[0]);
    return;
  }
  control_ = pair[0];
}

SenderFiles::~SenderFiles() {
  const int pidfd = End();
  if (pidfd >= 0 && !Reap(pidfd)) ::close(pidfd);  // left to the service's end
}

bool SenderFiles::ReadRequest(Request& request, Clock::time_point deadline,
                              const std::function<bool()>& stopping) {
  if (control_ < 0 || broken_) return false;
  for (;;) {
    if (stopping && stopping()) break;
    const Clock::time_point now = Clock::now();
    pollfd p{control_, POLLIN, 0};
    if (::poll(&p, 1, MsUntil(deadline, now)) < 0 && errno != EINTR) break;
    if (p.revents == 0) {
      if (now >= deadline) break;
      continue;
    }
    const ssize_t n = ::recv(control_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 3 || buffer_[0] != kRequestTag) break;
    request.descriptors = static_cast<unsigned char>(buffer_[1]);
    request.truncated = buffer_[2] != 0;
    request.bytes.assign(buffer_.data() + 3, static_cast<size_t>(n) - 3);
    return true;
  }
  broken_ = true;
  return false;
}

SenderFiles::Copy SenderFiles::CopyTo(size_t index, int out, uint64_t cap, const Limits& limits,
                                      Clock::time_point deadline,
                                      const std::function<bool()>& stopping) {
  if (control_ < 0 || broken_ || index >= wire::kMaxInboxDescriptors) return Copy::kUnreadable;
  const auto fail = [this](Copy result) {
    broken_ = true;
    return result;
  };
  char command[kCopyCommandBytes];
  command[0] = kCopyTag;
  command[1] = static_cast<char>(index);
  std::memcpy(command + 2, &cap, sizeof cap);
  if (::send(control_, command, sizeof command, MSG_NOSIGNAL | MSG_DONTWAIT) !=
      static_cast<ssize_t>(sizeof command))
    return fail(Copy::kUnreadable);

  const std::chrono::milliseconds stall(std::max(limits.stallMs, 1));
  const Clock::time_point start = Clock::now();
  Clock::time_point lastByte = start;
  uint64_t total = 0;
  for (;;) {
    if (stopping && stopping()) return fail(Copy::kStopped);
    const Clock::time_point now = Clock::now();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    // The pace counts from the start, with the first stallMs given free.
    const uint64_t paceMs = elapsedMs > stall.count() ? elapsedMs - stall.count() : 0;
    if (now >= deadline || now - lastByte >= stall ||
        total < limits.minBytesPerSecond / 1000 * paceMs)
      return fail(Copy::kStalled);
    pollfd p{control_, POLLIN, 0};
    if (::poll(&p, 1, MsUntil(std::min(deadline, lastByte + stall), now)) < 0 && errno != EINTR)
      return fail(Copy::kUnreadable);
    if (p.revents == 0) continue;
    const ssize_t n = ::recv(control_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return fail(Copy::kUnreadable);  // the holder ended
    switch (buffer_[0]) {
      case kDataTag:
        total += static_cast<uint64_t>(n) - 1;
        if (total > cap) return fail(Copy::kTooLarge);
        // Zeros are left as a hole: what costs the sender nothing (a sparse
        // file) costs the service's disk nothing either.
        if (IsZero(buffer_.data() + 1, static_cast<size_t>(n) - 1)
                ? ::lseek(out, n - 1, SEEK_CUR) < 0
                : !platform::WriteAll(out, buffer_.data() + 1, static_cast<size_t>(n) - 1))
          return fail(Copy::kNotStored);
        lastByte = Clock::now();
        break;
      case kEndTag:
        // Its length, holes at its end included.
        if (::ftruncate(out, static_cast<off_t>(total)) != 0) return fail(Copy::kNotStored);
        return Copy::kCopied;
      case kTooLargeTag:
        return fail(Copy::kTooLarge);
      default:
        return fail(Copy::kUnreadable);
    }
  }
}

int SenderFiles::End() {
  if (control_ >= 0) ::close(control_);
  control_ = -1;
  broken_ = true;
  const int pidfd = pidfd_;
  pidfd_ = -1;
  if (pidfd >= 0) PidfdKill(pidfd);
  return pidfd;
}

bool SenderFiles::Reap(int pidfd) {
  siginfo_t info{};
  if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0 &&
      info.si_pid == 0)
    return false;  // not yet
  ::close(pidfd);
  return true;
}

}  // namespace korvain::service
