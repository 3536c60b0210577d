// Benchmarks of the J2534 library against the simulated VCI on loopback,
// each printed beside a plain TCP baseline measured in the same run:
//   1. request round trip (PassThruReadVersion) vs a plain TCP echo round trip
//   2. received messages per second to the callback vs a plain TCP stream of
//      the same records
//   3. latency from the simulator's send to the callback vs half a TCP echo
//   4. CPU use of the process with an open, idle device vs with none
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "passthru/J2534Loader.h"
#include "platform/RootPath.h"
#include "tools/vci-sim/DeviceLinkServer.h"

using namespace korvain;
using Clock = std::chrono::steady_clock;

namespace {

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A plain TCP pair on loopback: an echo server thread and a client socket.
struct TcpPair {
  int listenFd = -1, serverFd = -1, clientFd = -1;
  bool Open(const char* address) {
    listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
    socklen_t len = sizeof sa;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::listen(listenFd, 1);
    clientFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(clientFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
    serverFd = ::accept(listenFd, nullptr, nullptr);
    ::setsockopt(clientFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return serverFd >= 0;
  }
  ~TcpPair() {
    for (int fd : {listenFd, serverFd, clientFd})
      if (fd >= 0) ::close(fd);
  }
};

bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Median echo round trip of `size` bytes, in microseconds.
double TcpEchoRoundTrip(const char* address, int rounds, size_t size) {
  TcpPair t;
  if (!t.Open(address)) return -1;
  std::thread echo([&] {
    std::vector<uint8_t> b(size);
    for (int i = 0; i < rounds; ++i) {
      if (!ReadAll(t.serverFd, b.data(), size)) return;
      ::send(t.serverFd, b.data(), size, MSG_NOSIGNAL);
    }
  });
  std::vector<uint8_t> b(size, 1);
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    ::send(t.clientFd, b.data(), size, MSG_NOSIGNAL);
    ReadAll(t.clientFd, b.data(), size);
    times.push_back(Us(Clock::now() - t0));
  }
  echo.join();
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Records per second through a plain TCP stream (the same bytes the VCI sends).
double TcpRecordsPerSecond(const char* address, size_t records, size_t recordSize) {
  TcpPair t;
  if (!t.Open(address)) return -1;
  const size_t total = records * recordSize;
  std::thread reader([&] {
    std::vector<uint8_t> b(65536);
    size_t got = 0;
    while (got < total) {
      const ssize_t r = ::recv(t.serverFd, b.data(), b.size(), 0);
      if (r <= 0) return;
      got += static_cast<size_t>(r);
    }
  });
  std::vector<uint8_t> chunk(1000 * recordSize, 7);
  const auto t0 = Clock::now();
  for (size_t sent = 0; sent < total;) {
    const size_t n = std::min(chunk.size(), total - sent);
    const ssize_t w = ::send(t.clientFd, chunk.data(), n, MSG_NOSIGNAL);
    if (w <= 0) break;
    sent += static_cast<size_t>(w);
  }
  reader.join();
  return records / std::chrono::duration<double>(Clock::now() - t0).count();
}

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double CpuPercentOver(double seconds) {
  const double c0 = CpuSeconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return 100.0 * (CpuSeconds() - c0) / std::chrono::duration<double>(Clock::now() - t0).count();
}

std::atomic<uint64_t> g_count{0};
std::atomic<int64_t> g_latencyNs{-1};

void CountCallback(uint32_t, PASSTHRU_MSG*, uint32_t n) { g_count += n; }
void LatencyCallback(uint32_t, PASSTHRU_MSG* m, uint32_t n) {
  if (n == 0 || m[0].DataLength < 8) return;
  int64_t sentNs;
  std::memcpy(&sentNs, m[0].DataBuffer, 8);
  g_latencyNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count() -
      sentNs;
}

}  // namespace

int main(int argc, char** argv) {
  const char* address = argc > 1 ? argv[1] : "127.0.5.250";
  char root[] = "/tmp/korvain-bench-XXXXXX";
  if (!::mkdtemp(root)) return 1;
  ::setenv("KORVAIN_ROOT", root, 1);

  passthru::J2534Loader pt;
  std::string error;
  const std::string lib = platform::ExecutableDir() + "/Korvain-W9_0500.so";
  if (!pt.Load(lib, &error)) {
    std::fprintf(stderr, "cannot load %s: %s\n", lib.c_str(), error.c_str());
    return 1;
  }
  vcisim::ServerOptions o;
  o.bindAddress = address;
  vcisim::DeviceLinkServer sim(o);
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "simulator on %s: %s\n", address, error.c_str());
    return 1;
  }

  // 4 (baseline first, before anything of the library runs).
  const double idleBaseline = CpuPercentOver(2.0);

  uint32_t id = 0;
  const std::string name = std::string("IP=") + address;
  if (pt.Open(name.c_str(), &id) != STATUS_NOERROR) {
    std::fprintf(stderr, "open failed\n");
    return 1;
  }

  // 1. Request round trip.
  const int rounds = 3000;
  std::vector<double> times;
  char fw[80], dll[80], api[80];
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    pt.ReadVersion(1, fw, dll, api);
    times.push_back(Us(Clock::now() - t0));
  }
  std::sort(times.begin(), times.end());
  const double lib1 = times[times.size() / 2];
  const double echo1 = TcpEchoRoundTrip(address, rounds, 32);
  std::printf(
      "request round trip (PassThruReadVersion): %.1f us median; TCP echo %.1f us; ratio %.2f\n",
      lib1, echo1, lib1 / echo1);

  // 2. Received messages per second to the callback.
  uint32_t ch = 0;
  pt.Connect(1, CAN, 0, 500000, RESOURCE_STRUCT{1, 0, nullptr}, &ch);
  pt.RegistCallBack(&CountCallback);
  const size_t total = 200000, dataLength = 8;
  std::vector<vcisim::RxRecord> recs(
      total, vcisim::RxRecord{ch, CAN, 0, 0, 0, std::vector<uint8_t>(dataLength, 1)});
  g_count = 0;
  const auto t0 = Clock::now();
  std::thread injector([&] { sim.Inject(recs, 1000); });
  while (g_count < total && Clock::now() - t0 < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double libRate = g_count / std::chrono::duration<double>(Clock::now() - t0).count();
  injector.join();
  const double tcpRate = TcpRecordsPerSecond(address, total, 24 + dataLength);
  std::printf(
      "received messages to the callback: %.0f msg/s; TCP stream of the same records %.0f rec/s; "
      "ratio %.3f\n",
      libRate, tcpRate, libRate / tcpRate);

  // 3. Latency from the simulator's send to the callback.
  pt.RegistCallBack(&LatencyCallback);
  std::vector<double> lat;
  for (int i = 0; i < 300; ++i) {
    g_latencyNs = -1;
    vcisim::RxRecord r{ch, CAN, 0, 0, 0, std::vector<uint8_t>(8)};
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    std::memcpy(r.data.data(), &now, 8);
    sim.Inject({r});
    const auto w0 = Clock::now();
    while (g_latencyNs < 0 && Clock::now() - w0 < std::chrono::seconds(2))
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (g_latencyNs >= 0) lat.push_back(g_latencyNs / 1000.0);
  }
  std::sort(lat.begin(), lat.end());
  const double libLat = lat.empty() ? -1 : lat[lat.size() / 2];
  const double oneWay = TcpEchoRoundTrip(address, 1000, 32) / 2;
  std::printf(
      "latency simulator send -> callback: %.1f us median; TCP one-way (echo/2) %.1f us; ratio "
      "%.2f\n",
      libLat, oneWay, libLat / oneWay);

  // 4. CPU of an open, idle device.
  pt.RegistCallBack(nullptr);
  const double idleOpen = CpuPercentOver(2.0);
  std::printf(
      "CPU with an open idle device: %.2f %% of one core; without a device %.2f %%; difference "
      "%.2f points\n",
      idleOpen, idleBaseline, idleOpen - idleBaseline);

  pt.Close(1);
  sim.Stop();
  std::string rm = std::string("rm -rf '") + root + "'";
  (void)std::system(rm.c_str());
  return 0;
}
