// Servers that hold an HTTP(S) client as long as they can, for the tests
// that every client of the project ends each exchange within its deadline
// and its body cap.
//
// HostilePeer listens on a free port of a loopback address and treats every
// connection the same way (Hostile): it says nothing, trickles an answer a
// byte at a time, sends an endless body, sends header lines without end,
// sends the head and part of a body and then resets the connection
// (SO_LINGER 0), sends lines without end where a parser keeps a line (the
// status line, a chunk's size line, a trailer line), or a head larger than
// any client takes in one write; or it answers whole but in a way a second
// reading of the head gets wrong (a header line that looks like a status
// line, a head ending in CR CR LF: a 500 that libcurl reads as 500; a
// lower-case status line, which libcurl reads as 200), or switches protocols
// (101) unasked; or it answers whole with a status that is no answer (an
// error, a 302 without a Location, a status no client knows) or a 2xx
// without a body.  Bodies that do not end are "[" and spaces, so a JSON
// client sees no complete document before the end; the answers that are
// whole carry the peer's `answer` (default "{}": a test passes what its
// client would take as an answer, to see it refused under a bad status),
// except the 404's text page and the answers without a body (BodyOf).  With
// a certificate and key (PEM) it speaks TLS.  It runs on a thread of its own
// with SIGPIPE blocked; its writes wait at most 100 ms at a time, so it
// stops promptly when the test ends.  Link OpenSSL::SSL.  kHostileCases is
// the one table that every client's test runs through.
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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/LoopbackListen.h"
#include "support/PeakMemory.h"

namespace korvain::test {

enum class Hostile {
  kSilent,          // accepts and reads, never answers (no TLS handshake either)
  kTrickle,         // a 200 head without a length, then a byte at a time, never ending
  kEndlessBody,     // a 200 head without a length, then a body as fast as it goes
  kEndlessHead,     // a 200 status line, then header lines as fast as they go
  kResetInBody,     // a 200 head and part of a long body, then a reset
  kLongStatus,      // a 200 status line of 30,000 bytes, then a whole short answer
  kEndlessStatus,   // a status line that never ends
  kEndlessChunk,    // a chunked body whose chunk-size line never ends
  kEndlessTrailer,  // a chunked body whose trailer line never ends
  kHugeHead,        // a 200 head of 100 KiB in one write, then a short body
  kStatusInHeader,  // a 500 head with the header line "HTTP/1.1 200 OK: x", then the answer
  kCrCrLfEnd,       // a 500 head ended by CR CR LF, then the answer
  kLowerCase,       // a 200 head whose status line reads "http/1.1", then the answer
  kSwitching,       // a 101 head nobody asked for, then "{}", and the connection held
  kServerError,     // a 500 with the answer
  kUnauthorized,    // a 401 with the answer, to every request (a client's retry meets it again)
  kForbidden,       // a 403 with the answer
  kNotFound,        // a 404 with a text page
  kOddStatus,       // a 999 with the answer
  kFoundNowhere,    // a 302 without a Location, with the answer
  kNoContent,       // a 204 (no body)
  kEmptyOk,         // a 200 with an empty body
};

struct HostileCase {
  Hostile kind;
  const char* name;
};

inline constexpr HostileCase kHostileCases[] = {
    {Hostile::kSilent, "accepts and says nothing"},
    {Hostile::kTrickle, "trickles one byte at a time"},
    {Hostile::kEndlessBody, "sends an endless body"},
    {Hostile::kEndlessHead, "sends header lines without end"},
    {Hostile::kResetInBody, "resets in the middle of the body"},
    {Hostile::kLongStatus, "sends a status line of 30,000 bytes"},
    {Hostile::kEndlessStatus, "sends a status line without end"},
    {Hostile::kEndlessChunk, "sends a chunk-size line without end"},
    {Hostile::kEndlessTrailer, "sends a trailer line without end"},
    {Hostile::kHugeHead, "sends a head of 100 KiB in one write"},
    {Hostile::kStatusInHeader, "sends a 500 with a header line that looks like a 200 status line"},
    {Hostile::kCrCrLfEnd, "ends a 500 head with CR CR LF"},
    {Hostile::kLowerCase, "sends a 200 with a lower-case status line"},
    {Hostile::kSwitching, "switches protocols (101) unasked"},
    {Hostile::kServerError, "answers 500 with a body a client would take"},
    {Hostile::kUnauthorized, "answers 401, also to a retry"},
    {Hostile::kForbidden, "answers 403"},
    {Hostile::kNotFound, "answers 404 with a text page"},
    {Hostile::kOddStatus, "answers 999"},
    {Hostile::kFoundNowhere, "answers 302 without a Location"},
    {Hostile::kNoContent, "answers 204"},
    {Hostile::kEmptyOk, "answers 200 with an empty body"},
};

// The status of each peer's whole answer as libcurl reads it (0: none).
inline int StatusOf(Hostile kind) {
  switch (kind) {
    case Hostile::kStatusInHeader:
    case Hostile::kCrCrLfEnd:
    case Hostile::kServerError:
      return 500;
    case Hostile::kUnauthorized:
      return 401;
    case Hostile::kForbidden:
      return 403;
    case Hostile::kNotFound:
      return 404;
    case Hostile::kOddStatus:
      return 999;
    case Hostile::kFoundNowhere:
      return 302;
    case Hostile::kNoContent:
      return 204;
    case Hostile::kLongStatus:
    case Hostile::kLowerCase:
    case Hostile::kEmptyOk:
      return 200;
    default:
      return 0;
  }
}

// The 404's page.
inline constexpr const char* kNotFoundPage = "Not Found\n";

// The body of each peer's whole answer, for a peer whose answer is `answer`.
inline std::string BodyOf(Hostile kind, const std::string& answer) {
  switch (kind) {
    case Hostile::kNotFound:
      return kNotFoundPage;
    case Hostile::kNoContent:
    case Hostile::kEmptyOk:
      return std::string();
    default:
      return answer;
  }
}

// What ends an exchange with each peer, for a client with a deadline and
// caps on the head and the body (a body cap above the length kResetInBody
// announces; below it, that peer too is ended by the body's cap).
enum class HostileEnd {
  kTime,     // the peer holds the exchange: its deadline ends it
  kHeadCap,  // the head's cap, or the HTTP library's bound on a head or trailer line
  kBodyCap,  // the body's cap
  kCut,      // the peer's reset
  kWhole,    // a whole answer, which a client may take or refuse
  kRefused,  // a whole answer whose status (StatusOf) is not 2xx, with its body (BodyOf)
  kTaken,    // a whole 200 answer with the peer's answer, as libcurl reads it
  kEmpty,    // a whole 2xx answer (StatusOf) without a body
  kBroken,   // an answer that breaks the protocol: a failure with no status, at once
};

inline HostileEnd EndOf(Hostile kind) {
  switch (kind) {
    case Hostile::kSilent:
    case Hostile::kTrickle:
    case Hostile::kEndlessChunk:  // its line is skipped, not kept
      return HostileEnd::kTime;
    case Hostile::kEndlessHead:
    case Hostile::kEndlessStatus:
    case Hostile::kEndlessTrailer:
    case Hostile::kHugeHead:
      return HostileEnd::kHeadCap;
    case Hostile::kEndlessBody:
      return HostileEnd::kBodyCap;
    case Hostile::kResetInBody:
      return HostileEnd::kCut;
    case Hostile::kStatusInHeader:
    case Hostile::kCrCrLfEnd:
    case Hostile::kServerError:
    case Hostile::kUnauthorized:
    case Hostile::kForbidden:
    case Hostile::kNotFound:
    case Hostile::kOddStatus:
    case Hostile::kFoundNowhere:
      return HostileEnd::kRefused;
    case Hostile::kLowerCase:
      return HostileEnd::kTaken;
    case Hostile::kNoContent:
    case Hostile::kEmptyOk:
      return HostileEnd::kEmpty;
    case Hostile::kSwitching:
      return HostileEnd::kBroken;
    case Hostile::kLongStatus:
      break;
  }
  return HostileEnd::kWhole;
}

// The head of kHugeHead: 100 KiB of status and header lines.
inline std::string HugeHead() {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  for (int i = 0; head.size() < 100 * 1024; ++i)
    head += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'x') + "\r\n";
  return head + "Content-Length: 2\r\n\r\n{}";
}

// The whole answer of a peer that answers whole (not kHugeHead), its body
// BodyOf(kind, answer).
inline std::string WholeAnswer(Hostile kind, const std::string& answer) {
  const std::string body = BodyOf(kind, answer);
  const std::string fields = std::string("Content-Type: ") +
                             (kind == Hostile::kNotFound ? "text/plain" : "application/json") +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  switch (kind) {
    case Hostile::kLongStatus:
      return "HTTP/1.1 200 " + std::string(30000 - 15, 'O') + "\r\n" + fields +
             "Connection: close\r\n\r\n" + body;
    case Hostile::kStatusInHeader:
      return "HTTP/1.1 500 Error\r\nHTTP/1.1 200 OK: x\r\n" + fields + "\r\n" + body;
    case Hostile::kCrCrLfEnd:
      return "HTTP/1.1 500 Error\r\n" + fields + "\r\r\n" + body;
    case Hostile::kLowerCase:
      return "http/1.1 200 OK\r\n" + fields + "\r\n" + body;
    case Hostile::kNoContent:
      return "HTTP/1.1 204 No Content\r\n\r\n";
    default:
      return "HTTP/1.1 " + std::to_string(StatusOf(kind)) + " Error\r\n" + fields + "\r\n" + body;
  }
}

class HostilePeer {
 public:
  // `trickleEvery`: the time between two bytes of kTrickle; `answer`: the
  // body of the whole answers (BodyOf).
  HostilePeer(const char* address, Hostile kind, const std::string& certFile = std::string(),
              const std::string& keyFile = std::string(),
              std::chrono::milliseconds trickleEvery = std::chrono::milliseconds(100),
              std::string answer = "{}")
      : kind_(kind), trickleEvery_(trickleEvery), answer_(std::move(answer)) {
    if (!certFile.empty()) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return;
      // Each record counts as it goes out (see Send), not only a whole piece.
      SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE);
    }
    listenFd_ = ListenOnFreePort(address, 0, port_);
    if (listenFd_ < 0) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~HostilePeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (ctx_) SSL_CTX_free(ctx_);
  }
  HostilePeer(const HostilePeer&) = delete;
  HostilePeer& operator=(const HostilePeer&) = delete;

  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  // Connections accepted, requests whose head was read in full, and body
  // (or endless head) bytes handed to the socket so far (a whole answer
  // without a body counts one once it went).
  int connections() const { return connections_.load(); }
  int requests() const { return requests_.load(); }
  uint64_t bodySent() const { return bodySent_.load(); }

 private:
  bool WaitReadable(int fd, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // Keeps the connection until the client has closed it (or the test ends),
  // so a whole answer is not cut by the close.
  void WaitForClientToGo(int fd) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop_ && std::chrono::steady_clock::now() < end && !ClientClosed(fd))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // True once the client has closed its side (a client that ended the
  // exchange: its socket may linger without reading or resetting).
  static bool ClientClosed(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  // Writes all of `data` (TLS when `ssl`); false once the client has gone
  // or the test ends.  The socket's send time-out (100 ms) lets it look at
  // the stop flag while the client reads nothing.
  // Writes `data` whole; `counted` (when given) grows by each piece the
  // socket took, so a client that goes in the middle of `data` still sees
  // what it had counted.
  bool Send(int fd, SSL* ssl, const std::string& data, std::atomic<uint64_t>* counted = nullptr) {
    size_t done = 0;
    while (done < data.size()) {
      if (stop_) return false;
      const size_t left = data.size() - done;
      if (ssl) {
        const int n = SSL_write(ssl, data.data() + done, static_cast<int>(left));
        if (n > 0) {
          done += static_cast<size_t>(n);
          if (counted) *counted += static_cast<uint64_t>(n);
          continue;
        }
        const int e = SSL_get_error(ssl, n);
        if ((e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) && !ClientClosed(fd)) continue;
        ERR_clear_error();
        return false;
      }
      const ssize_t n = ::send(fd, data.data() + done, left, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
        if (counted) *counted += static_cast<uint64_t>(n);
      } else if (!(n < 0 && (errno == EAGAIN || errno == EINTR)) || ClientClosed(fd)) {
        return false;
      }
    }
    return true;
  }

  // Reads up to the end of the request's head (or gives up).
  bool ReadHead(int fd, SSL* ssl) {
    std::string head;
    char buffer[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (stop_ || std::chrono::steady_clock::now() >= end) return false;
      if (!ssl && !WaitReadable(fd, 100)) continue;
      const int n = ssl ? SSL_read(ssl, buffer, sizeof buffer)
                        : static_cast<int>(::recv(fd, buffer, sizeof buffer, 0));
      if (n > 0) {
        head.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (ssl) {
        const int e = SSL_get_error(ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
        ERR_clear_error();
        return false;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
    }
    return true;
  }

  void Run() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stop_) {
      if (!WaitReadable(listenFd_, 1 << 30)) break;
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      timeval wait{0, 100 * 1000};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
      SSL* ssl = nullptr;
      if (kind_ == Hostile::kSilent) {
        // Not even a TLS handshake: reads until the client goes (or the
        // test ends), answers nothing.
        char buffer[4096];
        while (WaitReadable(fd, 1 << 30)) {
          const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        }
      } else if (ctx_) {
        ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        bool accepted = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stop_ && std::chrono::steady_clock::now() < end) {
          const int r = SSL_accept(ssl);
          if (r == 1) {
            accepted = true;
            break;
          }
          const int e = SSL_get_error(ssl, r);
          if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
        }
        if (accepted) Serve(fd, ssl);
        SSL_free(ssl);  // gone without a close alert
        ERR_clear_error();
      } else {
        Serve(fd, nullptr);
      }
      ::close(fd);
    }
  }

  // Sends `piece` again and again until the client goes or the test ends.
  void Endless(int fd, SSL* ssl, const std::string& piece) {
    while (Send(fd, ssl, piece, &bodySent_)) {
    }
  }

  void Serve(int fd, SSL* ssl) {
    if (!ReadHead(fd, ssl)) return;
    ++requests_;
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    switch (kind_) {
      case Hostile::kEndlessHead: {
        if (!Send(fd, ssl, "HTTP/1.1 200 OK\r\n")) return;
        std::string lines;
        for (int i = 0; i < 64; ++i) lines += "X-Filler: " + std::string(1000, 'x') + "\r\n";
        Endless(fd, ssl, lines);
        return;
      }
      case Hostile::kEndlessStatus:
        if (Send(fd, ssl, "HTTP/1.1 200 ")) Endless(fd, ssl, std::string(64 * 1024, 'x'));
        return;
      case Hostile::kEndlessChunk:
        if (Send(fd, ssl, chunked + "1;x=")) Endless(fd, ssl, std::string(64 * 1024, 'a'));
        return;
      case Hostile::kEndlessTrailer:
        if (Send(fd, ssl, chunked + "1\r\n[\r\n0\r\nX-Trailer: "))
          Endless(fd, ssl, std::string(64 * 1024, 'a'));
        return;
      case Hostile::kHugeHead:
        // The whole answer in one write: counted as handed over even when
        // the client refuses it (and goes) before the write is through.
        bodySent_ += 2;
        if (Send(fd, ssl, HugeHead())) WaitForClientToGo(fd);
        return;
      case Hostile::kLongStatus:
      case Hostile::kStatusInHeader:
      case Hostile::kCrCrLfEnd:
      case Hostile::kLowerCase:
      case Hostile::kServerError:
      case Hostile::kUnauthorized:
      case Hostile::kForbidden:
      case Hostile::kNotFound:
      case Hostile::kOddStatus:
      case Hostile::kFoundNowhere:
      case Hostile::kNoContent:
      case Hostile::kEmptyOk:
        // The whole answer in one write, counted as kHugeHead's.
        bodySent_ += std::max<size_t>(BodyOf(kind_, answer_).size(), 1);
        if (Send(fd, ssl, WholeAnswer(kind_, answer_))) WaitForClientToGo(fd);
        return;
      case Hostile::kSwitching:
        // What follows the head is no HTTP at all, and it never ends: a
        // client that takes it for a body waits for the close.
        bodySent_ += 2;
        if (Send(fd, ssl,
                 "HTTP/1.1 101 Switching Protocols\r\nUpgrade: korvain\r\n"
                 "Connection: Upgrade\r\n\r\n{}"))
          WaitForClientToGo(fd);
        return;
      default:
        break;
    }
    // The body runs to the close, except the one cut short (its length
    // says that more was due).
    const bool endless = kind_ == Hostile::kEndlessBody;
    const std::string head =
        std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n") +
        (kind_ == Hostile::kResetInBody ? "Content-Length: 1000000\r\n" : "Connection: close\r\n") +
        "\r\n[";
    if (!Send(fd, ssl, head)) return;
    bodySent_ += 1;
    if (kind_ == Hostile::kTrickle) {
      while (!stop_) {
        std::this_thread::sleep_for(trickleEvery_);
        if (!Send(fd, ssl, " ")) return;
        bodySent_ += 1;
      }
      return;
    }
    if (endless) {
      Endless(fd, ssl, std::string(64 * 1024, ' '));
      return;
    }
    // kResetInBody: part of the body, and once the client's side has taken
    // it in, a reset.
    if (!Send(fd, ssl, std::string(3000, ' '))) return;
    bodySent_ += 3000;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int unsent = 1;
    while (!stop_ && std::chrono::steady_clock::now() < end &&
           ::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }

  const Hostile kind_;
  const std::chrono::milliseconds trickleEvery_;
  const std::string answer_;
  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::atomic<uint64_t> bodySent_{0};
  std::thread thread_;
};

}  // namespace korvain::test
