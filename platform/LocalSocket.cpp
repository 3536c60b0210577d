/*
 * Wraps the AF_UNIX calls behind LocalSocket. Address builds the absolute-path address that Listen
 * and Connect share, and Fail closes a half-made descriptor without losing errno. Send and Receive
 * move one message at a time, with its descriptors attached as SCM_RIGHTS control data. Every call
 * the kernel can interrupt is retried on EINTR, so a signal never turns into a failure. Other
 * errors come back as -1 or false, with errno as the failing call left it.
 */
#include "platform/LocalSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/LocalUsers.h"

namespace korvain::platform {

namespace {

// Only an absolute path fits. An empty or relative one is refused with ENAMETOOLONG, and so is one
// whose length plus its terminating zero would not fit in sun_path. The >= check leaves room for
// that zero in the copy below.
bool Address(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path[0] != '/' || path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Keeps the errno of the call that failed across close, which may set its own. It returns -1, so
// callers can write return Fail(fd).
int Fail(int fd) {
  const int error = errno;
  if (fd >= 0) ::close(fd);
  errno = error;
  return -1;
}

}  // namespace

int LocalSocket::Listen(const std::string& path, gid_t group, int backlog) {
  sockaddr_un address;
  if (!Address(path, address)) return -1;
  struct stat st;
  // lstat, not stat: a symbolic link at the path is not a socket, so it is refused rather than
  // followed.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      errno = EEXIST;
      return -1;
    }
    if (::unlink(path.c_str()) != 0) return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The socket file takes the socket's own mode (less the umask) when it is
  // bound: owner only until its group is set.
  if (::fchmod(fd, 0600) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return Fail(fd);
  // The file is handed to the group before it is opened to 0660, so the group bit only ever lets
  // that group in. Any failure here or in listen removes the socket file again, so no file is left
  // that nothing listens on.
  const bool shared = group != LocalUsers::kNoGroup;
  if ((shared && (::lchown(path.c_str(), static_cast<uid_t>(-1), group) != 0 ||
                  ::chmod(path.c_str(), 0660) != 0)) ||
      ::listen(fd, backlog) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int LocalSocket::Connect(const std::string& path, int timeoutMs) {
  sockaddr_un address;
  if (!Address(path, address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A local connect waits only while the listener's queue is full; the
  // send time-out bounds that wait.
  const timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0) return Fail(fd);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(fd);
  return fd;
}

bool LocalSocket::PeerUser(int fd, uid_t& uid) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // A length other than a full ucred counts as failure, and uid is left untouched.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
    return false;
  uid = peer.uid;
  return true;
}

bool LocalSocket::Send(int fd, const void* data, size_t length, const std::vector<int>& fds) {
  iovec part{const_cast<void*>(data), length};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  std::vector<char> control;
  if (!fds.empty()) {
    // One SCM_RIGHTS header carries all the descriptors. CMSG_SPACE adds the alignment padding,
    // and the buffer is zero-filled so those bytes are defined.
    control.assign(CMSG_SPACE(sizeof(int) * fds.size()), 0);
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return false;
  // A stream socket may take only part of the data. A short send is reported as EIO rather than
  // completed, so a message either goes whole or the call fails.
  if (static_cast<size_t>(sent) != length) {
    errno = EIO;
    return false;
  }
  return true;
}

ssize_t LocalSocket::Receive(int fd, void* data, size_t length, std::vector<int>& fds,
                             size_t maxFds, bool& truncated) {
  fds.clear();
  truncated = false;
  iovec part{data, length};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // Room for one more than expected, to see that more came.
  std::vector<char> control(CMSG_SPACE(sizeof(int) * (maxFds + 1)), 0);
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  ssize_t got;
  do {
    // MSG_CMSG_CLOEXEC marks each received descriptor close-on-exec as it is installed, so none
    // leaks into a child started meanwhile.
    got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return -1;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // The descriptor count comes from the header's own length: a cmsg_len of CMSG_LEN(0) plus 12
    // holds three. Every SCM_RIGHTS header found is added to fds.
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof received);
      fds.push_back(received);
    }
  }
  // Either the kernel dropped some for lack of room (MSG_CTRUNC), or the spare slot was used; both
  // mean more than maxFds were sent. Descriptors already in fds stay there for the caller to
  // close.
  truncated = (message.msg_flags & MSG_CTRUNC) != 0 || fds.size() > maxFds;
  return got;
}

bool LocalSocket::WaitReadable(int fd, int timeoutMs) {
  pollfd one{fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&one, 1, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  // 0 means the time-out passed and a negative value means an error other than EINTR; both give
  // false. POLLHUP or POLLERR alone also make rc positive, so a closed peer counts as readable.
  return rc > 0;
}

}  // namespace korvain::platform
