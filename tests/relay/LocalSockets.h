// Blocking TCP helpers for programs that play the local side of a relay:
// a diagnostic program on the adapter, an echo peer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace korvain::test {

inline sockaddr_in Address(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// Connects TCP socket `fd` to `ip`:`port`, from `source` when given.
inline bool ConnectSocket(int fd, const char* source, const char* ip, uint16_t port) {
  if (source) {
    sockaddr_in from = Address(source, 0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from));
  }
  sockaddr_in to = Address(ip, port);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
}

// A TCP connection to `ip`:`port`, from `source` when given; -1 on failure.
inline int ConnectFrom(const char* source, const char* ip, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (!ConnectSocket(fd, source, ip, port)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, const void* data, size_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (count) {
    const ssize_t n = ::send(fd, p, count, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

inline bool ReadAll(int fd, void* data, size_t count) {
  auto* p = static_cast<uint8_t*>(data);
  while (count) {
    const ssize_t n = ::recv(fd, p, count, 0);
    if (n <= 0) return false;
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace korvain::test
