// The HTTP doubles listen alone on their port.
//
// cpp-httplib sets SO_REUSEPORT on a listening socket by default, so a second
// double started on a port already in use binds as well and the kernel shares
// the connections between the two. A double takes only SO_REUSEADDR: a port
// in use fails its start instead.
#pragma once

#include <httplib.h>
#include <sys/socket.h>

namespace korvain::tools {

inline void ListenAlone(httplib::Server& server) {
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
}

}  // namespace korvain::tools
