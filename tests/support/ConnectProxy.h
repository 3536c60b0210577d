// A small HTTP proxy for the tests: it takes "CONNECT HOST:PORT" requests on
// a loopback address of its own, opens the tunnel and copies bytes both ways
// until either side closes.  It records each request's head (the request
// line first).  `reply`, when not empty, is what it answers to CONNECT
// instead of its usual "200 Connection established" before it tunnels;
// `endless` makes it answer with a status line that never ends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/LoopbackListen.h"

namespace korvain::test {

class ConnectProxy {
 public:
  explicit ConnectProxy(const char* address, std::string reply = std::string(),
                        bool endless = false)
      : reply_(std::move(reply)), endless_(endless) {
    listen_ = ListenOnFreePort(address, 0, port_);
    if (listen_ < 0) return;
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~ConnectProxy() {
    stop_ = true;
    if (listen_ >= 0) ::shutdown(listen_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : tunnels_) t.join();
    if (listen_ >= 0) ::close(listen_);
  }
  int port() const { return port_; }
  // The request lines, in order.
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::string> lines;
    for (const std::string& head : heads_) lines.push_back(head.substr(0, head.find("\r\n")));
    return lines;
  }
  // The whole heads, in order.
  std::vector<std::string> Heads() const {
    std::lock_guard<std::mutex> lock(m_);
    return heads_;
  }

 private:
  void Accept() {
    for (;;) {
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      tunnels_.emplace_back([this, client] { Tunnel(client); });
    }
  }

  bool SendAll(int fd, const std::string& data) {
    return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }

  void Tunnel(int client) {
    timeval wait{0, 100 * 1000};
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192 &&
           ::recv(client, &c, 1, 0) == 1)
      head += c;
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard<std::mutex> lock(m_);
      heads_.push_back(head);
    }
    if (endless_) {
      const std::string piece(64 * 1024, 'x');
      if (SendAll(client, "HTTP/1.1 200 "))
        while (!stop_ && (SendAll(client, piece) || errno == EAGAIN)) {
        }
      ::close(client);
      return;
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
    const std::string answer = !reply_.empty() ? reply_
                               : ok            ? "HTTP/1.1 200 Connection established\r\n\r\n"
                                    : "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    (void)SendAll(client, answer);
    while (ok && !stop_) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 100) < 0) break;
      char buffer[16384];
      for (int i = 0; i < 2 && ok; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
        ok = n > 0 && ::send(p[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
      }
    }
    ::close(server);
    ::close(client);
  }

  const std::string reply_;
  const bool endless_;
  int port_ = 0;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> tunnels_;  // acceptor thread only, until joined
  mutable std::mutex m_;
  std::vector<std::string> heads_;
};

}  // namespace korvain::test
