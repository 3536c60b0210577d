#include "platform/SocketCounters.h"

// The kernel's own tcp_info, which has the byte counters that the C
// library's copy lacks (this file includes no <netinet/tcp.h>).
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace korvain::platform {

uint64_t TcpBytesReceived(int fd) {
  if (fd < 0) return 0;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
  if (length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return 0;
  return info.tcpi_bytes_received;
}

}  // namespace korvain::platform
