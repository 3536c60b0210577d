// Peers that go away in the middle of an exchange, and a child process to
// meet them in.
//
// GonePeer listens on a free port of a loopback address and treats every
// connection the same way (PeerEnd): it says nothing, closes after the
// client's TLS greeting or after the handshake, or answers over TLS with the
// head and part of a long body and then resets the connection (SO_LINGER 0).
// It runs on a thread of its own with SIGPIPE blocked, so its own writes to
// a client that left never touch the test.  Link OpenSSL::SSL.
// Meet it with the client in ExitInChild (support/ChildExit.h).
#pragma once

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "TestProcess.h"
#include "support/ChildExit.h"
#include "support/LoopbackListen.h"

namespace korvain::test {

enum class PeerEnd {
  kSilent,               // accepts, reads, never answers
  kCloseAfterHello,      // reads the client's TLS greeting, then closes
  kCloseAfterHandshake,  // completes the TLS handshake, then closes
  kResetInBody,          // TLS answer head and part of the body, then a reset
};

inline const char* PeerEndName(PeerEnd end) {
  switch (end) {
    case PeerEnd::kSilent:
      return "silent";
    case PeerEnd::kCloseAfterHello:
      return "closes after the TLS greeting";
    case PeerEnd::kCloseAfterHandshake:
      return "closes after the TLS handshake";
    case PeerEnd::kResetInBody:
      return "resets in the middle of a body";
  }
  return "?";
}

// A throw-away CA and a server certificate it signs for `address`, made in
// `dir` by the project's make-test-ca.sh: dir/ca.pem, dir/server.pem and
// dir/server.key.  False when openssl could not make them.
inline bool MakeTestCertificates(const std::string& dir, const std::string& address) {
  const std::string command =
      "'" + BinPath("make-test-ca.sh") + "' '" + dir + "' " + address + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class GonePeer {
 public:
  // `certFile` and `keyFile` (PEM) serve the TLS cases; the silent peer and
  // the one that closes after the greeting need none.
  GonePeer(const char* address, PeerEnd end, const std::string& certFile = std::string(),
           const std::string& keyFile = std::string())
      : end_(end) {
    const bool tls = end == PeerEnd::kCloseAfterHandshake || end == PeerEnd::kResetInBody;
    if (tls) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    }
    listenFd_ = ListenOnFreePort(address, 0, port_);
    if (listenFd_ < 0) return;
    // Returns once the thread runs: a child forked while the thread was
    // still starting (which allocates) could inherit an allocator lock held
    // for good (seen under AddressSanitizer).
    thread_ = std::thread([this] { Run(); });
    while (!running_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~GonePeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (ctx_) SSL_CTX_free(ctx_);
  }
  GonePeer(const GonePeer&) = delete;
  GonePeer& operator=(const GonePeer&) = delete;

  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  // True once `fd` has something to read (or the peer is to stop: false).
  bool WaitReadable(int fd, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  // Reads whatever arrives until the line has been quiet for a moment.
  void Drain(int fd) {
    char buffer[4096];
    while (WaitReadable(fd, 100) && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }

  void Run() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    running_ = true;
    while (!stop_) {
      if (!WaitReadable(listenFd_, 1 << 30)) break;
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      Serve(fd);
      ::close(fd);
    }
  }

  void Serve(int fd) {
    if (end_ == PeerEnd::kSilent) {
      // Reads until the client goes (or the test ends), answers nothing.
      char buffer[4096];
      while (WaitReadable(fd, 1 << 30) && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
      }
      return;
    }
    if (end_ == PeerEnd::kCloseAfterHello) {
      if (WaitReadable(fd, 10000)) Drain(fd);
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (WaitReadable(fd, 10000) && SSL_accept(ssl) == 1 && end_ == PeerEnd::kResetInBody) {
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
          "Content-Length: 1000000\r\n\r\n" +
          std::string(3000, 'a');
      SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
      // Until the client's side has taken the bytes in.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      int unsent = 1;
      while (!stop_ && std::chrono::steady_clock::now() < end &&
             ::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    // Gone without a close alert.
    SSL_free(ssl);
    ERR_clear_error();
  }

  const PeerEnd end_;
  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace korvain::test
