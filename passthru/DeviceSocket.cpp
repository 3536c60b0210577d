/*
 * Wraps one IPv4 TCP descriptor to the VCI. Connect opens it non-blocking so poll can bound the
 * connect, then sets the options and turns blocking back on. Each read and send then chooses per
 * call whether to wait, through poll, MSG_DONTWAIT or the receive time-out slice. Moves and Close
 * keep fd_ at -1 whenever no descriptor is owned.
 */
#include "passthru/DeviceSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SysInfo.h"

namespace korvain::passthru {

DeviceSocket& DeviceSocket::operator=(DeviceSocket&& o) noexcept {
  // Without the self check, Close would close the very descriptor being kept.
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void DeviceSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void DeviceSocket::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool DeviceSocket::Connect(uint32_t addressNbo, uint16_t port, uint32_t timeoutMs) {
  // Any earlier connection is released first, so a failed Connect leaves the object closed.
  Close();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A receive buffer that holds a burst of received messages while the
  // receive thread delivers the previous one (set before connecting, so the
  // window is offered from the start; the system may cap it).
  const int receiveBuffer = 4 * 1024 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = addressNbo;
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (rc != 0 && errno == EINPROGRESS) {
    // A signal that interrupts the wait does not end it early.
    const uint64_t start = platform::MonotonicMs();
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
      const uint64_t spent = platform::MonotonicMs() - start;
      // The remaining time is recomputed after each interrupted poll: with 3000 ms allowed and
      // 1200 spent, the next poll waits 1800 ms.
      const int left = spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
      rc = ::poll(&p, 1, left);
      if (rc >= 0 || errno != EINTR) break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // Being writable is not enough; SO_ERROR tells whether the connect succeeded or was refused.
    if (rc == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
      rc = 0;
    else
      rc = -1;
  }
  if (rc != 0) {
    ::close(fd);
    return false;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A waiting read (ReceiveWait) sleeps in the read call itself, a slice at
  // a time.
  const timeval slice{0, kReceiveSliceMs * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
  const int flags = ::fcntl(fd, F_GETFL);
  // Blocking is turned back on last so ReceiveWait can sleep in recv, with SO_RCVTIMEO bounding
  // that sleep.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  return true;
}

DeviceSocket::Io DeviceSocket::Receive(uint8_t* buffer, size_t capacity, int waitMs,
                                       size_t& received) {
  received = 0;
  if (fd_ < 0) return Io::Error;
  pollfd p{fd_, POLLIN, 0};
  const int rc = ::poll(&p, 1, waitMs);
  // An interrupted wait counts as no data rather than as an error.
  if (rc < 0) return errno == EINTR ? Io::None : Io::Error;
  if (rc == 0) return Io::None;
  return ReceiveNow(buffer, capacity, received);
}

DeviceSocket::Io DeviceSocket::ReceiveNow(uint8_t* buffer, size_t capacity, size_t& received) {
  return Read(buffer, capacity, MSG_DONTWAIT, received);
}

DeviceSocket::Io DeviceSocket::ReceiveWait(uint8_t* buffer, size_t capacity, size_t& received) {
  return Read(buffer, capacity, 0, received);
}

DeviceSocket::Io DeviceSocket::Read(uint8_t* buffer, size_t capacity, int flags, size_t& received) {
  received = 0;
  if (fd_ < 0) return Io::Error;
  const ssize_t n = ::recv(fd_, buffer, capacity, flags);
  if (n > 0) {
    received = static_cast<size_t>(n);
    return Io::Data;
  }
  if (n == 0) return Io::Closed;
  // A blocking recv that ran out its SO_RCVTIMEO slice also ends here as None.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Io::None;
  return Io::Error;
}

bool DeviceSocket::SendNow(const uint8_t* data, size_t length, size_t& sent) {
  sent = 0;
  if (fd_ < 0) return false;
  while (sent < length) {
    const ssize_t n = ::send(fd_, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Would-block ends the loop as success with a partial `sent`; any other error, or a zero
    // return, is a failure.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

bool DeviceSocket::SendAll(const uint8_t* data, size_t length, uint32_t timeoutMs) {
  if (fd_ < 0) return false;
  size_t sent = 0;
  uint64_t lastProgress = platform::MonotonicMs();
  while (sent < length) {
    const ssize_t n = ::send(fd_, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      lastProgress = platform::MonotonicMs();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const uint64_t now = platform::MonotonicMs();
    // The time-out counts from the last progress, not from the start: with 1000 ms, a send that
    // moves a few bytes every 500 ms never times out.
    if (now - lastProgress >= timeoutMs) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(timeoutMs - (now - lastProgress))) < 0 && errno != EINTR)
      return false;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
  }
  return true;
}

}  // namespace korvain::passthru
