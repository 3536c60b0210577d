// A listening TCP socket on a free port of a loopback address, for the
// tests' servers and peers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvain::test {

// A TCP socket listening on a free port of the IPv4 `address`, with `flags`
// (such as SOCK_NONBLOCK) added to its type; -1 on failure.  `port`
// receives the port (0 on failure).
inline int ListenOnFreePort(const char* address, int flags, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &sa.sin_addr);
  if (fd >= 0 &&
      (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0)) {
    ::close(fd);
    fd = -1;
  }
  socklen_t len = sizeof sa;
  port = fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0
             ? ntohs(sa.sin_port)
             : 0;
  return fd;
}

}  // namespace korvain::test
