// Benchmark of Airtuner against the simulated WiFi module on loopback: one
// status request's round trip (get_client_status; also SetENET) beside plain
// TCP echoes measured in the same run.  Airtuner opens one connection per
// operation, so the baselines do the same: connect, write a request of the
// same size, read it back, close.  The module speaks only after sending its
// 4-byte seed, so the second baseline's server also sends 4 bytes first and
// its client waits for them before writing: the same exchange without the
// library, its frame and codec.  Target: ratio <= 1.5.
//
//   bench_airtuner [ADDRESS] [ROUNDS]     (default 127.0.6.250, 2000)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/OwnEnvironment.h"
#include "tools/vci-sim/WifiModuleServer.h"
#include "wifi-module/Airtuner.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr uint16_t kEchoPort = 38883;
constexpr uint16_t kGreetingEchoPort = 38884;
// The status request's frame: head and "api get_client_status" with its NUL.
constexpr size_t kRequestSize = 38;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A plain TCP echo server: accepts, echoes what it reads until the peer
// closes, on one thread.
class EchoServer {
 public:
  // `greeting`: 4 bytes are sent first on every connection.
  bool Start(const char* address, uint16_t port, bool greeting) {
    greeting_ = greeting;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 64) != 0)
      return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  ~EchoServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

 private:
  void Run() {
    char buf[4096];
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const char seed[4] = {1, 2, 3, 4};
      if (greeting_ && ::send(c, seed, sizeof seed, MSG_NOSIGNAL) != 4) {
        ::close(c);
        continue;
      }
      for (;;) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0 || ::send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  bool greeting_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool ReadAll(int fd, char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, p + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// One round trip on a new connection: connect, (read the greeting,) write,
// read back, close.
bool EchoRoundTrip(const sockaddr_in& sa, bool greeting) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  char out[kRequestSize] = {}, in[kRequestSize];
  if (greeting) ok = ok && ReadAll(fd, in, 4);
  ok = ok && ::send(fd, out, sizeof out, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof out);
  ok = ok && ReadAll(fd, in, sizeof in);
  ::close(fd);
  return ok;
}

// Median of `rounds` timed calls of `f` (after a warm-up).
double MedianUs(int rounds, const std::function<bool()>& f, int& failures) {
  for (int i = 0; i < 50; ++i) f();
  std::vector<double> t;
  t.reserve(static_cast<size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    if (!f()) ++failures;
    t.push_back(Us(Clock::now() - t0));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  const std::string address = argc > 1 ? argv[1] : "127.0.6.250";
  const int rounds = argc > 2 ? std::max(10, std::atoi(argv[2])) : 2000;

  korvain::vcisim::WifiModuleOptions o;
  o.bindAddress = address;
  korvain::vcisim::WifiModuleServer module(o);
  std::string error;
  if (!module.Start(&error)) {
    std::fprintf(stderr, "wifi module on %s: %s\n", address.c_str(), error.c_str());
    return 1;
  }
  EchoServer echo, greetingEcho;
  if (!echo.Start(address.c_str(), kEchoPort, false) ||
      !greetingEcho.Start(address.c_str(), kGreetingEchoPort, true)) {
    std::fprintf(stderr, "echo servers on %s failed\n", address.c_str());
    return 1;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(kEchoPort);
  ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  sockaddr_in greetingSa = sa;
  greetingSa.sin_port = htons(kGreetingEchoPort);

  Airtuner tuner;
  if (tuner.connect_to_ap(address, "Workshop", "workshop2024") != "OK") {
    std::fprintf(stderr, "the module does not answer\n");
    return 1;
  }
  int failures = 0;
  // Alternate the two so that both see the same machine load.
  double plain = 0, base = 0, status = 0, enet = 0;
  const int blocks = 4;
  for (int b = 0; b < blocks; ++b) {
    plain += MedianUs(
                 rounds / blocks, [&] { return EchoRoundTrip(sa, false); }, failures) /
             blocks;
    base += MedianUs(
                rounds / blocks, [&] { return EchoRoundTrip(greetingSa, true); }, failures) /
            blocks;
    status += MedianUs(
                  rounds / blocks, [&] { return tuner.get_client_status(address); }, failures) /
              blocks;
    enet += MedianUs(
                rounds / blocks, [&] { return tuner.SetENET(address.c_str(), true); }, failures) /
            blocks;
  }
  std::printf("plain TCP echo, new connection:              %.1f us median\n", plain);
  std::printf("plain TCP echo after a 4-byte greeting:      %.1f us median (baseline)\n", base);
  std::printf(
      "Airtuner get_client_status round trip:       %.1f us median; ratio %.2f (target <= 1.5); "
      "%.2f against the echo without greeting\n",
      status, status / base, status / plain);
  std::printf("Airtuner SetENET round trip:                 %.1f us median; ratio %.2f\n", enet,
              enet / base);
  if (failures) std::printf("failed round trips: %d\n", failures);
  return failures ? 1 : 0;
}
