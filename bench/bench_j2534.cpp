// Benchmarks of the J2534 library, each printed beside a plain TCP
// baseline measured in the same run:
//   1. request round trip (PassThruReadVersion) against vci-sim in a process
//      of its own, beside a plain TCP echo server in a process of its own, in
//      two placements: the scheduler's (no affinity anywhere) and every
//      process and thread pinned to one core; median and 99th percentile of
//      three series each, and the echo across two pinned cores (the price of
//      one wake-up across cores); then calls per second with 1, 4 and 16
//      application threads (scheduler's placement)
//   2. received messages to the callback for 8, 64, 512 and 4000-byte
//      messages (messages/s and MB/s of message data) vs a plain TCP stream
//      of the same records: once from the in-process simulator (its encoding
//      is inside the measured path) and once from a sender that writes
//      frames encoded beforehand (the library alone)
//   3. latency from the simulator's send to the callback, sent at random
//      offsets (median, 99th, 99.9th percentile) vs a plain TCP one-way send
//      measured the same way
//   4. CPU use of the process with an open, idle device (against a minimal
//      VCI that sends its seed and then only waits, so no simulator thread is
//      in the figure) vs with none
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchStats.h"
#include "passthru/J2534Loader.h"
#include "platform/OwnEnvironment.h"
#include "platform/RootPath.h"
#include "relay/LocalSockets.h"
#include "tools/vci-sim/DeviceLinkServer.h"
#include "wire/DeviceFrame.h"
#include "wire/DeviceMessages.h"
#include "wire/Endpoints.h"
#include "wire/FrameCodec.h"
#include "wire/FrameStream.h"

using namespace korvain;
using Clock = std::chrono::steady_clock;

namespace {

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

using bench::NowNs;
using bench::Percentiles;
using bench::RandomPause;
using bench::Stats;
using test::ReadAll;

// A listening TCP socket on `address`:`port` (0: any port), its bound
// address in `bound`; -1 on failure.
int Listen(const char* address, uint16_t port, sockaddr_in* bound = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = test::Address(address, port);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(fd);
    return -1;
  }
  if (bound) *bound = sa;
  return fd;
}

void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A client socket connected to `to`, without Nagle's delay; -1 on failure.
int ConnectTo(const sockaddr_in& to) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  NoDelay(fd);
  return fd;
}

// A plain TCP pair on loopback: a server socket and a client socket.
struct TcpPair {
  int listenFd = -1, serverFd = -1, clientFd = -1;
  bool Open(const char* address) {
    sockaddr_in sa{};
    listenFd = Listen(address, 0, &sa);
    if (listenFd < 0 || (clientFd = ConnectTo(sa)) < 0) return false;
    serverFd = ::accept(listenFd, nullptr, nullptr);
    if (serverFd < 0) return false;
    NoDelay(serverFd);
    return true;
  }
  ~TcpPair() {
    for (int fd : {listenFd, serverFd, clientFd})
      if (fd >= 0) ::close(fd);
  }
};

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
    listenFd = Listen(address, wire::kVciPort);
    if (listenFd < 0) return false;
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

// Where the processes of a measurement run: on the CPUs the scheduler picks
// (an empty set) or on the given ones.
struct Placement {
  const char* name;
  std::vector<int> cpus;
};

bool SetThreadCpus(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpus.empty()) {
    for (int c = 0; c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
  } else {
    for (int c : cpus) CPU_SET(c, &set);
  }
  return ::sched_setaffinity(0, sizeof set, &set) == 0 || cpus.empty();
}

// A program of this build in a process of its own, placed on `cpus` before
// it runs (so all its threads are), its standard output into `outFd` when
// given and `keepFd` left open in it.  Stopped with SIGTERM and reaped when
// the object goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<int>& cpus, int outFd = -1,
        int keepFd = -1) {
    std::vector<char*> av;
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only calls that are safe after a fork of a threaded process.
      if (!cpus.empty()) ::sched_setaffinity(0, sizeof set, &set);
      if (outFd >= 0) ::dup2(outFd, 1);
      if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
      ::execv(av[0], av.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Hidden mode of this program: a plain TCP echo server on an inherited
// listening socket, for one client, with blocking reads.
int EchoServer(int listenFd) {
  const int fd = ::accept(listenFd, nullptr, nullptr);
  if (fd < 0) return 1;
  NoDelay(fd);
  uint8_t b[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, b, sizeof b, 0);
    if (n <= 0) return 0;
    if (::send(fd, b, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return 0;
  }
}

// The echo server in a process of its own (this program again), on `cpus`,
// and a connected client socket.
class EchoProcess {
 public:
  EchoProcess(const char* address, const std::vector<int>& cpus) {
    sockaddr_in sa{};
    const int listenFd = Listen(address, 0, &sa);
    if (listenFd < 0) return;
    child_ =
        std::make_unique<Child>(std::vector<std::string>{platform::ExecutablePath(),
                                                         "--echo-server", std::to_string(listenFd)},
                                cpus, -1, listenFd);
    fd_ = ConnectTo(sa);
    ::close(listenFd);
  }
  ~EchoProcess() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0 && child_ && child_->Running(); }
  // One round trip of `size` bytes, in microseconds (-1 on failure).
  double RoundTrip(size_t size) {
    uint8_t b[4096] = {1};
    const auto t0 = Clock::now();
    if (::send(fd_, b, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size) || !ReadAll(fd_, b, size))
      return -1;
    return Us(Clock::now() - t0);
  }

 private:
  std::unique_ptr<Child> child_;
  int fd_ = -1;
};

// vci-sim in a process of its own on `cpus`, bound to `address`; ready once
// it printed its first line.
class SimProcess {
 public:
  SimProcess(const char* address, const std::vector<int>& cpus) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    child_ = std::make_unique<Child>(
        std::vector<std::string>{platform::ExecutableDir() + "/vci-sim", "--bind", address}, cpus,
        p[1]);
    ::close(p[1]);
    char c;
    while (::read(p[0], &c, 1) == 1)
      if (c == '\n') {
        ready_ = true;
        break;
      }
    ::close(p[0]);
  }
  bool Ok() const { return ready_; }

 private:
  std::unique_ptr<Child> child_;
  bool ready_ = false;
};

struct Series {
  Stats echo, call;
};

// Round trips of PassThruReadVersion against vci-sim and of a 64-byte echo,
// both in processes of their own placed as `placement` says, the calling
// thread (and the library's threads, started from it) likewise: three
// series, echo and calls alternating.
bool MeasurePlacement(passthru::J2534Loader& pt, const char* address, const char* echoAddress,
                      const Placement& placement, std::vector<Series>& out) {
  SetThreadCpus(placement.cpus);
  bool ok = false;
  {
    SimProcess sim(address, placement.cpus);
    EchoProcess echo(echoAddress, placement.cpus);
    uint32_t id = 0;
    const std::string name = std::string("IP=") + address;
    if (sim.Ok() && echo.Ok() && pt.Open(name.c_str(), &id) == STATUS_NOERROR) {
      constexpr int kRounds = 3000;
      char fw[80], dll[80], api[80];
      for (int i = 0; i < 300; ++i) {  // warm-up
        echo.RoundTrip(64);
        pt.ReadVersion(1, fw, dll, api);
      }
      ok = true;
      for (int s = 0; s < 3 && ok; ++s) {
        std::vector<double> e, c;
        e.reserve(kRounds);
        c.reserve(kRounds);
        for (int i = 0; i < kRounds; ++i) {
          const double t = echo.RoundTrip(64);
          if (t < 0) ok = false;
          e.push_back(t);
        }
        for (int i = 0; i < kRounds; ++i) {
          const auto t0 = Clock::now();
          if (pt.ReadVersion(1, fw, dll, api) != STATUS_NOERROR) ok = false;
          c.push_back(Us(Clock::now() - t0));
        }
        out.push_back(Series{Percentiles(e), Percentiles(c)});
      }
      pt.Close(1);
    }
  }
  SetThreadCpus({});
  return ok;
}

// The echo alone, client and server pinned to two different cores.
Stats EchoAcrossCores(const char* echoAddress, int clientCpu, int serverCpu) {
  SetThreadCpus({clientCpu});
  std::vector<double> e;
  {
    EchoProcess echo(echoAddress, {serverCpu});
    if (echo.Ok())
      for (int i = 0; i < 2000; ++i) e.push_back(echo.RoundTrip(64));
  }
  SetThreadCpus({});
  return Percentiles(e);
}

// A VCI that is nothing but a sender: it answers every request with result
// 0 (and channel 5 to a connect) and sends frames encoded beforehand, so the
// library is measured alone, against a plain sender of the same bytes.
class FrameFeeder {
 public:
  static constexpr uint32_t kSeed = 0x2468ACE1u;
  static constexpr uint32_t kChannel = 5;

  bool Start(const char* address) {
    listenFd_ = Listen(address, wire::kVciPort);
    if (listenFd_ < 0) return false;
    codec_.RandomArray(kSeed);
    reader_ = std::thread([this] { Serve(); });
    return true;
  }
  ~FrameFeeder() {
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    for (int f : {listenFd_, fd_.load()})
      if (f >= 0) ::close(f);
  }
  // Sends `frames` copies of one CMD_RX_MSGS frame of `perFrame` records on
  // the connection of the moment.
  void Send(size_t frames, size_t perFrame, size_t dataLength) {
    std::vector<uint8_t> body;
    for (size_t i = 0; i < perFrame; ++i)
      wire::AppendRxRecord(body, wire::RxRecord{kChannel, CAN, static_cast<uint32_t>(i), 0, 0,
                                                std::vector<uint8_t>(dataLength, 1)});
    auto f = frame::BuildFrame(frame::CMD_RX_MSGS, 0, body);
    codec_.Encode(f.data(), f.size());
    std::lock_guard<std::mutex> g(sendMutex_);
    for (size_t i = 0; i < frames; ++i)
      if (::send(fd_, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) return;
  }

 private:
  void Serve() {
    for (;;) {
      const int fd = ::accept(listenFd_, nullptr, nullptr);
      if (fd < 0) return;
      {
        std::lock_guard<std::mutex> g(sendMutex_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
      }
      ServeConnection();
    }
  }
  void ServeConnection() {
    NoDelay(fd_);
    uint8_t seed[4];
    frame::WriteLE32(seed, kSeed);
    ::send(fd_, seed, 4, MSG_NOSIGNAL);
    frame::FrameStream stream;
    std::vector<uint8_t> buf(65536), f;
    for (;;) {
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n <= 0) return;
      stream.Append(buf.data(), static_cast<size_t>(n));
      while (stream.Next(codec_, f) == frame::FrameStream::Result::Frame) {
        const uint32_t command = frame::ReadLE32(f.data() + frame::kOffCommand);
        if (command == frame::CMD_CLOSE) continue;
        std::vector<uint8_t> reply(8, 0);
        wire::AppendLE32(reply, kChannel);
        auto r = frame::BuildFrame(command, 0, reply);
        codec_.Encode(r.data(), r.size());
        std::lock_guard<std::mutex> g(sendMutex_);
        ::send(fd_, r.data(), r.size(), MSG_NOSIGNAL);
      }
    }
  }

  int listenFd_ = -1;
  std::atomic<int> fd_{-1};
  frame::FrameCodec codec_;
  std::mutex sendMutex_;
  std::thread reader_;
};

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

// Usage: bench_j2534 [address [sections [core]]], sections a comma list of
// "rt", "cb", "lat" and "idle" (default: all); core is the one the pinned
// placement uses (default: the last one this process may run on).
int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  if (argc == 3 && std::string(argv[1]) == "--echo-server") return EchoServer(std::atoi(argv[2]));
  const char* address = argc > 1 ? argv[1] : "127.0.5.250";
  const std::string sections = argc > 2 ? argv[2] : "rt,cb,lat,idle";
  auto want = [&](const char* s) {
    return ("," + sections + ",").find(std::string(",") + s + ",") != std::string::npos;
  };
  int core = -1;
  {
    cpu_set_t set;
    CPU_ZERO(&set);
    ::sched_getaffinity(0, sizeof set, &set);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) core = c;
    if (argc > 3) core = std::atoi(argv[3]);
  }
  char root[] = "/tmp/korvain-bench-XXXXXX";
  if (!::mkdtemp(root)) return 1;
  ::setenv("KORVAIN_ROOT", root, 1);
  ::signal(SIGPIPE, SIG_IGN);

  passthru::J2534Loader pt;
  std::string error;
  const std::string lib = platform::ExecutableDir() + "/Korvain-W9_0500.so";
  if (!pt.Load(lib, &error)) {
    std::fprintf(stderr, "cannot load %s: %s\n", lib.c_str(), error.c_str());
    return 1;
  }
  const std::string name = std::string("IP=") + address;
  uint32_t id = 0;

  // 1. Request round trip against vci-sim and a plain echo, each in a
  // process of its own, in both placements.
  if (want("rt")) {
    const Placement placements[] = {{"scheduler's placement", {}}, {"all on one core", {core}}};
    for (const Placement& placement : placements) {
      std::vector<Series> series;
      if (!MeasurePlacement(pt, address, address, placement, series)) {
        std::fprintf(stderr, "round trip (%s) failed\n", placement.name);
        return 1;
      }
      std::vector<double> medians, p99s;
      for (size_t i = 0; i < series.size(); ++i) {
        const Series& s = series[i];
        medians.push_back(s.call.p50 / s.echo.p50);
        p99s.push_back(s.call.p99 / s.echo.p99);
        std::printf(
            "round trip, %s, series %zu: PassThruReadVersion median %.1f us, p99 %.1f us; "
            "two-process echo median %.1f us, p99 %.1f us; ratio %.2fx median, %.2fx p99\n",
            placement.name, i + 1, s.call.p50, s.call.p99, s.echo.p50, s.echo.p99, medians.back(),
            p99s.back());
      }
      std::sort(medians.begin(), medians.end());
      std::sort(p99s.begin(), p99s.end());
      std::printf("round trip, %s: ratio to the echo %.2f-%.2fx median, %.2f-%.2fx p99\n",
                  placement.name, medians.front(), medians.back(), p99s.front(), p99s.back());
    }
    const int other = core > 0 ? core - 1 : core + 1;
    const Stats across = EchoAcrossCores(address, core, other);
    std::printf(
        "two-process echo across two pinned cores (%d and %d): median %.1f us, p99 %.1f us\n", core,
        other, across.p50, across.p99);

    // Calls per second with 1, 4 and 16 application threads.
    SimProcess sim(address, {});
    if (!sim.Ok() || pt.Open(name.c_str(), &id) != STATUS_NOERROR) {
      std::fprintf(stderr, "open against vci-sim failed\n");
      return 1;
    }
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
        std::printf("round trip, 1 thread: %.0f calls/s; median %.1f us; p99 %.1f us\n", rate,
                    st.p50, st.p99);
      } else {
        std::printf(
            "round trip, %d threads: %.0f calls/s (%.2fx one thread); median %.1f us; p99 %.1f us "
            "(%.2fx of %d x one-thread median)\n",
            threads, rate, rate / singleRate, st.p50, st.p99, st.p99 / (threads * singleMedian),
            threads);
      }
    }
    pt.Close(1);
  }

  // 2. Received messages per second to the callback, from the simulator and
  // from frames encoded beforehand (on the neighbouring address), each beside
  // a TCP stream of the same records: five rounds, alternating.
  vcisim::ServerOptions o;
  o.bindAddress = address;
  if (want("cb")) {
    in_addr next{};
    ::inet_pton(AF_INET, address, &next);
    next.s_addr = htonl(ntohl(next.s_addr) - 1);
    char feederAddress[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &next, feederAddress, sizeof feederAddress);
    vcisim::DeviceLinkServer sim(o);
    FrameFeeder feeder;
    if (!sim.Start(&error) || !feeder.Start(feederAddress)) {
      std::fprintf(stderr, "simulator on %s or frame sender on %s failed: %s\n", address,
                   feederAddress, error.c_str());
      return 1;
    }
    // Opens the device at `at`, connects a channel, runs `send(channel)` on a
    // thread of its own until `n` messages reached the callback: messages per
    // second (0 when the open failed).
    auto callbackRate = [&](const char* at, size_t n, auto send) {
      const std::string openName = std::string("IP=") + at;
      uint32_t ch = 0;
      if (pt.Open(openName.c_str(), &id) != STATUS_NOERROR) return 0.0;
      pt.Connect(1, CAN, 0, 500000, RESOURCE_STRUCT{1, 0, nullptr}, &ch);
      pt.RegistCallBack(&CountCallback);
      g_count = 0;
      const auto t0 = Clock::now();
      std::thread sender([&] { send(ch); });
      while (g_count < n && Clock::now() - t0 < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      const double rate = g_count / std::chrono::duration<double>(Clock::now() - t0).count();
      sender.join();
      pt.RegistCallBack(nullptr);
      pt.Close(1);
      return rate;
    };
    for (size_t dataLength : {8, 64, 512, 4000}) {
      // About 250 MB of records per measurement, in frames of about 200 KB.
      const size_t perFrame = std::max<size_t>(1, 200000 / (24 + dataLength));
      const size_t frames = 250000000 / (perFrame * (24 + dataLength)) + 1;
      const size_t n = frames * perFrame;
      std::vector<double> tcp, fromSim, alone;
      for (int round = 0; round < 5; ++round) {
        tcp.push_back(TcpRecordsPerSecond(address, n, 24 + dataLength));
        fromSim.push_back(callbackRate(address, n, [&](uint32_t ch) {
          const std::vector<vcisim::RxRecord> chunk(
              perFrame, vcisim::RxRecord{ch, CAN, 0, 0, 0, std::vector<uint8_t>(dataLength, 1)});
          for (size_t f = 0; f < frames; ++f) sim.Inject(chunk, perFrame);
        }));
        alone.push_back(callbackRate(feederAddress, n,
                                     [&](uint32_t) { feeder.Send(frames, perFrame, dataLength); }));
      }
      auto ratios = [&](const std::vector<double>& v) {
        std::vector<double> r;
        for (size_t i = 0; i < v.size(); ++i) r.push_back(v[i] / tcp[i]);
        std::sort(r.begin(), r.end());
        return r;
      };
      const auto simRatio = ratios(fromSim), aloneRatio = ratios(alone);
      const double tcpMedian = Percentiles(tcp).p50, simMedian = Percentiles(fromSim).p50,
                   aloneMedian = Percentiles(alone).p50;
      std::printf(
          "callback throughput, %4zu-byte messages: from the simulator %.0f msg/s (%.1f MB/s of "
          "data), ratio %.3f (%.3f-%.3f); library alone %.0f msg/s (%.1f MB/s), ratio %.3f "
          "(%.3f-%.3f); TCP stream of the same records %.0f rec/s\n",
          dataLength, simMedian, simMedian * dataLength / 1e6, simRatio[simRatio.size() / 2],
          simRatio.front(), simRatio.back(), aloneMedian, aloneMedian * dataLength / 1e6,
          aloneRatio[aloneRatio.size() / 2], aloneRatio.front(), aloneRatio.back(), tcpMedian);
    }
  }

  // 3. Latency from the simulator's send to the callback, at random offsets.
  if (want("lat")) {
    vcisim::DeviceLinkServer sim(o);
    if (!sim.Start(&error) || pt.Open(name.c_str(), &id) != STATUS_NOERROR) {
      std::fprintf(stderr, "simulator on %s: %s\n", address, error.c_str());
      return 1;
    }
    uint32_t ch = 0;
    pt.Connect(1, CAN, 0, 500000, RESOURCE_STRUCT{1, 0, nullptr}, &ch);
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
    pt.RegistCallBack(nullptr);
    pt.Close(1);
  }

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
