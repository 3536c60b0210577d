// Benchmarks of the J2534 library against the simulated VCI on loopback,
// each printed beside a plain TCP baseline measured in the same run:
//   1. request round trip (PassThruReadVersion) with 1, 4 and 16 application
//      threads: calls per second, median and 99th percentile per call, vs a
//      plain TCP echo round trip
//   2. received messages to the callback for 8, 64, 512 and 4000-byte
//      messages (messages/s and MB/s of message data) vs a plain TCP stream
//      of the same records
//   3. latency from the simulator's send to the callback, sent at random
//      offsets (median, 99th, 99.9th percentile) vs a plain TCP one-way send
//      measured the same way
//   4. CPU use of the process with an open, idle device (against a minimal
//      VCI that sends its seed and then only waits, so no simulator thread is
//      in the figure) vs with none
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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchStats.h"
#include "passthru/J2534Loader.h"
#include "platform/RootPath.h"
#include "tools/vci-sim/DeviceLinkServer.h"
#include "wire/Endpoints.h"

using namespace korvain;
using Clock = std::chrono::steady_clock;

namespace {

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

using bench::NowNs;
using bench::Percentiles;
using bench::RandomPause;
using bench::Stats;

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

// Echo round trips of `size` bytes, in microseconds.
Stats TcpEchoRoundTrip(const char* address, int rounds, size_t size) {
  TcpPair t;
  if (!t.Open(address)) return Stats{};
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
  return Percentiles(times);
}

// One-way latency over plain TCP: the receiver blocks in recv(), the sender
// writes its send time at random offsets.
Stats TcpOneWay(const char* address, int samples) {
  TcpPair t;
  if (!t.Open(address)) return Stats{};
  std::vector<double> lat;
  std::atomic<int> got{0};
  std::thread reader([&] {
    for (int i = 0; i < samples; ++i) {
      int64_t sent;
      if (!ReadAll(t.serverFd, reinterpret_cast<uint8_t*>(&sent), 8)) return;
      lat.push_back((NowNs() - sent) / 1000.0);
      got = i + 1;
    }
  });
  std::mt19937 rng(7);
  for (int i = 0; i < samples; ++i) {
    RandomPause(rng);
    const int64_t now = NowNs();
    ::send(t.clientFd, &now, 8, MSG_NOSIGNAL);
  }
  reader.join();
  return Percentiles(lat);
}

// A minimal VCI: accepts one connection, sends a seed and then only waits.
struct QuietVci {
  int listenFd = -1, fd = -1;
  std::thread th;
  bool Start(const char* address) {
    listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(wire::kVciPort);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
    ::listen(listenFd, 1);
    th = std::thread([this] {
      fd = ::accept(listenFd, nullptr, nullptr);
      if (fd < 0) return;
      const uint32_t seed = 0x12345678u;
      ::send(fd, &seed, 4, MSG_NOSIGNAL);
      uint8_t b[4096];
      while (::recv(fd, b, sizeof b, 0) > 0) {
      }
    });
    return true;
  }
  ~QuietVci() {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (listenFd >= 0) ::shutdown(listenFd, SHUT_RDWR);
    if (th.joinable()) th.join();
    for (int f : {listenFd, fd})
      if (f >= 0) ::close(f);
  }
};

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
  g_latencyNs = NowNs() - sentNs;
}

}  // namespace

// Usage: bench_j2534 [address] [sections], sections a comma list of "rt",
// "cb", "lat" and "idle" (default: all).
int main(int argc, char** argv) {
  const char* address = argc > 1 ? argv[1] : "127.0.5.250";
  const std::string sections = argc > 2 ? argv[2] : "rt,cb,lat,idle";
  auto want = [&](const char* s) {
    return ("," + sections + ",").find(std::string(",") + s + ",") != std::string::npos;
  };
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

  uint32_t id = 0;
  const std::string name = std::string("IP=") + address;
  if (pt.Open(name.c_str(), &id) != STATUS_NOERROR) {
    std::fprintf(stderr, "open failed\n");
    return 1;
  }

  // 1. Request round trip with 1, 4 and 16 application threads.
  if (want("rt")) {
    const Stats echo = TcpEchoRoundTrip(address, 5000, 32);
    std::printf("TCP echo round trip: median %.1f us, p99 %.1f us\n", echo.p50, echo.p99);
    double singleMedian = 0, singleRate = 0;
    for (int threads : {1, 4, 16}) {
      std::vector<std::vector<double>> per(threads);
      std::atomic<bool> go{false}, stop{false};
      std::vector<std::thread> ts;
      for (int t = 0; t < threads; ++t)
        ts.emplace_back([&, t] {
          char fw[80], dll[80], api[80];
          while (!go) std::this_thread::yield();
          while (!stop) {
            const auto t0 = Clock::now();
            pt.ReadVersion(1, fw, dll, api);
            per[t].push_back(Us(Clock::now() - t0));
          }
        });
      const auto t0 = Clock::now();
      go = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      stop = true;
      for (auto& t : ts) t.join();
      const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
      std::vector<double> all;
      for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
      const Stats st = Percentiles(all);
      const double rate = all.size() / secs;
      if (threads == 1) {
        singleMedian = st.p50;
        singleRate = rate;
        std::printf(
            "round trip (PassThruReadVersion), 1 thread: %.0f calls/s; median %.1f us (%.2fx "
            "echo); "
            "p99 %.1f us (%.2fx echo p99)\n",
            rate, st.p50, st.p50 / echo.p50, st.p99, st.p99 / echo.p99);
      } else {
        std::printf(
            "round trip, %d threads: %.0f calls/s (%.2fx one thread); median %.1f us; p99 %.1f us "
            "(%.2fx of %d x one-thread median)\n",
            threads, rate, rate / singleRate, st.p50, st.p99, st.p99 / (threads * singleMedian),
            threads);
      }
    }
  }

  // 2. Received messages per second to the callback.
  uint32_t ch = 0;
  pt.Connect(1, CAN, 0, 500000, RESOURCE_STRUCT{1, 0, nullptr}, &ch);
  pt.RegistCallBack(&CountCallback);
  for (size_t dataLength : {8, 64, 512, 4000}) {
    if (!want("cb")) break;
    const size_t total = dataLength <= 64 ? 400000 : dataLength <= 512 ? 100000 : 20000;
    const size_t perFrame = std::max<size_t>(1, 200000 / (24 + dataLength));
    std::vector<vcisim::RxRecord> recs(
        total, vcisim::RxRecord{ch, CAN, 0, 0, 0, std::vector<uint8_t>(dataLength, 1)});
    g_count = 0;
    const auto t0 = Clock::now();
    std::thread injector([&] { sim.Inject(recs, perFrame); });
    while (g_count < total && Clock::now() - t0 < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double libRate = g_count / std::chrono::duration<double>(Clock::now() - t0).count();
    injector.join();
    const double tcpRate = TcpRecordsPerSecond(address, total, 24 + dataLength);
    std::printf(
        "callback throughput, %4zu-byte messages: %.0f msg/s, %.1f MB/s of data; TCP stream of the "
        "same records %.0f rec/s; ratio %.3f\n",
        dataLength, libRate, libRate * dataLength / 1e6, tcpRate, libRate / tcpRate);
  }

  // 3. Latency from the simulator's send to the callback, at random offsets.
  if (want("lat")) {
    pt.RegistCallBack(&LatencyCallback);
    std::vector<double> lat;
    std::mt19937 rng(11);
    const int samples = 2000;
    for (int i = 0; i < samples; ++i) {
      RandomPause(rng);
      g_latencyNs = -1;
      vcisim::RxRecord r{ch, CAN, 0, 0, 0, std::vector<uint8_t>(8)};
      const int64_t now = NowNs();
      std::memcpy(r.data.data(), &now, 8);
      sim.Inject({r});
      const auto w0 = Clock::now();
      while (g_latencyNs < 0 && Clock::now() - w0 < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      if (g_latencyNs >= 0) lat.push_back(g_latencyNs / 1000.0);
    }
    const Stats libLat = Percentiles(lat);
    const Stats oneWay = TcpOneWay(address, samples);
    std::printf(
        "latency send -> callback: median %.1f us, p99 %.1f us, p99.9 %.1f us; TCP one-way median "
        "%.1f us, p99 %.1f us, p99.9 %.1f us; ratios %.2f / %.2f / %.2f\n",
        libLat.p50, libLat.p99, libLat.p999, oneWay.p50, oneWay.p99, oneWay.p999,
        libLat.p50 / oneWay.p50, libLat.p99 / oneWay.p99, libLat.p999 / oneWay.p999);
  }

  pt.RegistCallBack(nullptr);
  pt.Close(1);
  sim.Stop();

  // 4. CPU of an open, idle device, against a VCI without threads of its own
  // that poll.
  if (want("idle")) {
    QuietVci quiet;
    if (!quiet.Start(address)) {
      std::fprintf(stderr, "minimal VCI failed\n");
      return 1;
    }
    const double idleBaseline = CpuPercentOver(2.0);
    if (pt.Open(name.c_str(), &id) != STATUS_NOERROR) {
      std::fprintf(stderr, "idle open failed\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double idleOpen = CpuPercentOver(3.0);
    std::printf(
        "CPU with an open idle device: %.3f %% of one core; without a device %.3f %%; difference "
        "%.3f points\n",
        idleOpen, idleBaseline, idleOpen - idleBaseline);
    // The minimal VCI ignores the close request; the library does not wait.
    pt.Close(1);
  }
  std::string rm = std::string("rm -rf '") + root + "'";
  (void)std::system(rm.c_str());
  return 0;
}
