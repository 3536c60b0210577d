// Local stream sockets (AF_UNIX, at a path in the file system), through
// which local programs hand each other open files: a listener whose socket
// file only root, its owner and one group may connect to, a bounded connect,
// the peer's user, and messages that carry descriptors (SCM_RIGHTS).  Every
// descriptor made or received here is close-on-exec.  Nothing here logs;
// failures are results, with errno set.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace korvain::platform {

class LocalSocket {
 public:
  // Listens at `path`.  A socket left there (by a listener that ended) is
  // replaced; anything else at the path stays and the call fails (EEXIST).
  // The socket file is made with mode 0600 and, once it belongs to `group`,
  // opened to that group (0660): no other user can connect at any moment.
  // `group` LocalUsers::kNoGroup keeps it 0600.  The listening descriptor,
  // or -1.
  static int Listen(const std::string& path, gid_t group, int backlog = 4);
  // Connects to the listener at `path`; a connect that has to wait (the
  // listener's queue is full) gives up after `timeoutMs`.  -1 with errno
  // (ENOENT or ECONNREFUSED: nothing listens; EACCES: not allowed).
  static int Connect(const std::string& path, int timeoutMs);
  // The user of the connected peer, as it was when it connected.
  static bool PeerUser(int fd, uid_t& uid);
  // Sends `data` with `fds` attached, as one message; never raises SIGPIPE.
  static bool Send(int fd, const void* data, size_t length, const std::vector<int>& fds);
  // Receives one message of up to `length` bytes.  `fds` gets every
  // descriptor attached to it (the caller closes them); `truncated` tells
  // that more than `maxFds` were attached (those the kernel could not hand
  // over are closed).  The number of bytes, 0 at the end of the stream, -1
  // with errno.
  static ssize_t Receive(int fd, void* data, size_t length, std::vector<int>& fds, size_t maxFds,
                         bool& truncated);
  // Waits until `fd` can be read (or its peer closed it) for up to
  // `timeoutMs`; false on time-out or error.
  static bool WaitReadable(int fd, int timeoutMs);
};

}  // namespace korvain::platform
