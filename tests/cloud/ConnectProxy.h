// A small HTTP proxy for the tests: it takes "CONNECT HOST:PORT" requests on
// a loopback address of its own, opens the tunnel and copies bytes both ways
// until either side closes.  It records the request lines it received.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CloudFixture.h"

namespace korvain::test {

class ConnectProxy {
 public:
  // port_ is declared before listen_, so its zero is set first and then ListenOnFreePort writes
  // the chosen port into it; reversing the two fields would reset the port to 0.
  explicit ConnectProxy(const char* address) : listen_(ListenOnFreePort(address, 0, port_)) {
    if (listen_ >= 0) acceptor_ = std::thread([this] { Accept(); });
  }
  ~ConnectProxy() {
    // Set first, so each tunnel's poll loop sees it within its 100 ms timeout and closes its
    // sockets.
    stop_ = true;
    // Shutting the socket down makes the blocked accept4 fail, which ends Accept.
    if (listen_ >= 0) ::shutdown(listen_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    // The acceptor has been joined, so nothing can append to tunnels_ while they are joined here.
    for (auto& t : tunnels_) t.join();
    if (listen_ >= 0) ::close(listen_);
  }
  int port() const { return port_; }
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(m_);
    return requests_;
  }

 private:
  void Accept() {
    for (;;) {
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      tunnels_.emplace_back([this, client] { Tunnel(client); });
    }
  }

  void Tunnel(int client) {
    std::string head;
    char c;
    // Reads one byte at a time, so no byte sent after the blank line is taken from the tunnel's
    // stream; stops at 8192 bytes or when the client closes.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192 &&
           ::recv(client, &c, 1, 0) == 1)
      head += c;
    // Without any "\r\n" the whole head is recorded.
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard<std::mutex> lock(m_);
      requests_.push_back(line);
    }
    // "CONNECT 127.0.9.1:PORT HTTP/1.1"
    const size_t hostStart = line.find(' ') + 1, colon = line.rfind(':'), end = line.rfind(' ');
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    bool ok =
        line.rfind("CONNECT ", 0) == 0 && colon != std::string::npos && colon < end &&
        ::inet_pton(AF_INET, line.substr(hostStart, colon - hostStart).c_str(), &sa.sin_addr) == 1;
    if (ok) {
      sa.sin_port = htons(static_cast<uint16_t>(std::stoi(line.substr(colon + 1, end - colon))));
      ok = ::connect(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    const std::string answer = ok ? "HTTP/1.1 200 Connection established\r\n\r\n"
                                  : "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    while (ok && !stop_) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      // The 100 ms timeout lets the loop check stop_ again while both sides are idle.
      if (::poll(p, 2, 100) < 0) break;
      char buffer[16384];
      for (int i = 0; i < 2 && ok; ++i) {
        // A hang-up or error is read too, so recv returns 0 or less and the tunnel ends.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
        // p[1 - i] is the other side: client bytes go to the server and server bytes to the
        // client.
        ok = n > 0 && ::send(p[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
      }
    }
    ::close(server);
    ::close(client);
  }

  int port_ = 0;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> tunnels_;  // acceptor thread only, until joined
  mutable std::mutex m_;
  std::vector<std::string> requests_;
};

}  // namespace korvain::test
