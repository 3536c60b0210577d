// Counters the kernel keeps for a connected TCP socket.
#pragma once

#include <cstdint>

namespace korvain::platform {

// Bytes received on the TCP socket `fd` since it was connected (TLS records
// included); 0 when the kernel does not tell.
uint64_t TcpBytesReceived(int fd);

}  // namespace korvain::platform
