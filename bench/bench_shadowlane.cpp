// Shadowlane's forwarding in the end-to-end set-up, inside a private network
// namespace (needs root): a simulated local VCI driven through the real
// pass-through library, a simulated remote VCI behind Linkrover and the
// relay-server stand-in.  Measured in the same run:
//   baseline 1: the pass-through library's own callback, simulator send to
//               callback: latency (median, 99th percentile) and messages/s
//   baseline 2: one relay round trip, controlling side -> relay server ->
//               workshop side -> back (the frames Shadowlane's path takes)
//   forwarding: a message received by one simulator until the other is
//               asked to send it (CMD_QUEUE_MSGS), each way: latency and
//               messages/s of a saturated run
// Target: forwarding adds at most one relay round trip plus 1 ms at the
// 99th percentile over the callback, and carries a saturated 500 kbit/s CAN
// bus (about 4,400 frames/s) each way.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "TempRoot.h"
#include "bench/BenchStats.h"
#include "passthru/J2534Loader.h"
#include "platform/OwnEnvironment.h"
#include "platform/RootPath.h"
#include "platform/SharedArea.h"
#include "relay/DescriptionArea.h"
#include "relay/WorkshopStandIn.h"
#include "relay/linkrover/Linkrover.h"
#include "relay/shadowlane/Shadowlane.h"
#include "support/Netns.h"
#include "support/ScopedEnv.h"
#include "tools/relay-server/RelayServer.h"
#include "tools/vci-sim/DeviceLinkServer.h"
#include "wire/Bytes.h"
#include "wire/DeviceFrame.h"
#include "wire/RelayFrame.h"
#include "wire/SharedAreas.h"
#include "wire/VciDescription.h"

using namespace korvain;
using bench::Clock;

namespace {

// The relay server binds here, and the controller, Linkrover and Shadowlane all connect to it.
constexpr const char* kServer = "127.0.0.1";
// Single-message samples per latency measurement, each taken after a random pause.
constexpr int kSamples = 400;
// Messages per throughput burst. Every Arrivals table has this size, so the numbers 0 to kBurst-1
// can be recorded.
constexpr uint32_t kBurst = 20000;

using bench::NowNs;
using bench::Percentiles;
using bench::RandomPause;
using bench::Stats;

// Arrival times of numbered messages (the number in the first 4 data bytes).
class Arrivals {
 public:
  // One time slot per message number, where 0 means not arrived.
  explicit Arrivals(size_t n) : times_(n) { Reset(); }
  // Must run before each measurement, because Mark counts only the first arrival in a slot.
  void Reset() {
    for (auto& t : times_) t.store(0);
    count_ = 0;
  }
  // A message under 4 bytes, or with a number beyond the table, is ignored. A duplicate replaces
  // the stored time with the later one but does not raise the count.
  void Mark(const uint8_t* data, uint32_t length) {
    if (length < 4) return;
    const uint32_t seq = wire::ReadLE32(data);
    if (seq < times_.size() && times_[seq].exchange(NowNs()) == 0) ++count_;
  }
  int64_t At(uint32_t seq) const { return times_[seq].load(); }
  size_t count() const { return count_.load(); }
  // Waits until message `seq` arrived; its time or 0.
  int64_t Wait(uint32_t seq, int timeoutMs = 2000) const {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (At(seq) == 0 && Clock::now() < end) std::this_thread::yield();
    return At(seq);
  }
  // Polls every 200 us and returns true only if n arrivals were counted in time.
  bool WaitAll(size_t n, int timeoutMs) const {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (count() < n && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    return count() >= n;
  }

 private:
  // Atomic because Mark runs on callback or observer threads while the measuring thread reads.
  std::vector<std::atomic<int64_t>> times_;
  std::atomic<size_t> count_{0};
};

// Marks every message of a CMD_QUEUE_MSGS request as it reaches a simulator.
void ObserveQueued(vcisim::DeviceLinkServer& vci, Arrivals& arrivals) {
  // The observer holds arrivals by reference, so main removes each observer before the tables go
  // away.
  vci.Log().SetObserver([&arrivals](const vcisim::LoggedRequest& r) {
    if (r.command != frame::CMD_QUEUE_MSGS || r.frame.size() < 24) return;
    const auto& f = r.frame;
    // The message count sits at offset 20 of the frame and the records start at 24. Each record
    // has a 28-byte head whose offset 20 holds the data length. Example: with n = 2 and a first
    // length of 8, the second record starts at 24 + 28 + 8 = 60. Parsing stops at the first record
    // that would run past the frame.
    const uint32_t n = wire::ReadLE32(f.data() + 20);
    size_t off = 24;
    for (uint32_t i = 0; i < n && off + 28 <= f.size(); ++i) {
      const uint32_t length = wire::ReadLE32(f.data() + off + 20);
      if (off + 28 + length > f.size()) return;
      arrivals.Mark(f.data() + off + 28, length);
      off += 28 + length;
    }
  });
}

// Each message has 8 bytes of 0x55, with the first four overwritten by its little-endian number.
// The timestamp is that number too. Example: first = 1000, i = 3 gives number 1003.
std::vector<wire::RxRecord> Numbered(uint32_t channel, uint32_t first, uint32_t count) {
  std::vector<wire::RxRecord> records(count);
  for (uint32_t i = 0; i < count; ++i) {
    records[i].channel = channel;
    records[i].protocol = 5;  // CAN
    records[i].timestamp = first + i;
    records[i].data.assign(8, 0x55);
    wire::WriteLE32(records[i].data.data(), first + i);
  }
  return records;
}

// Latency of single messages injected at random moments.
Stats Latency(vcisim::DeviceLinkServer& from, uint32_t channel, Arrivals& arrivals) {
  // The fixed seed gives every Latency run the same pause pattern. A sample whose Wait times out
  // is left out rather than counted.
  std::mt19937 rng(7);
  std::vector<double> us;
  arrivals.Reset();
  for (int i = 0; i < kSamples; ++i) {
    RandomPause(rng);
    const int64_t sent = NowNs();
    from.Inject(Numbered(channel, static_cast<uint32_t>(i), 1));
    const int64_t got = arrivals.Wait(static_cast<uint32_t>(i));
    if (got) us.push_back((got - sent) / 1000.0);
  }
  return Percentiles(us);
}

// Messages per second of a burst injected at once, 100 per frame.
double Throughput(vcisim::DeviceLinkServer& from, uint32_t channel, Arrivals& arrivals) {
  // Twenty injections of 1000 messages each, numbered 0 to 19999.
  arrivals.Reset();
  const int64_t start = NowNs();
  for (uint32_t at = 0; at < kBurst; at += 1000) from.Inject(Numbered(channel, at, 1000), 100);
  // When not all messages arrive within 30 s, the rate is the count over the full 30 s.
  if (!arrivals.WaitAll(kBurst, 30000)) return arrivals.count() / 30.0;
  int64_t last = 0;
  for (uint32_t i = 0; i < kBurst; ++i) last = std::max(last, arrivals.At(i));
  // Example: 20000 messages, the last arriving 2.5 s after the start, gives 8000 msg/s.
  return kBurst / ((last - start) / 1e9);
}

// ---------------------------------------------------------- baseline 1

Arrivals* gCallbackArrivals = nullptr;
// Called by the pass-through library. gCallbackArrivals must be set before registration.
void BenchCallback(uint32_t, PASSTHRU_MSG* msgs, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) gCallbackArrivals->Mark(msgs[i].DataBuffer, msgs[i].DataLength);
}

// Measures from the simulator's send to the library's callback, with no relay involved. It is
// false if the simulator does not start, the library does not load or Open fails.
bool CallbackBaseline(Stats& latency, double& rate) {
  vcisim::ServerOptions options;
  options.bindAddress = "169.254.100.4";
  vcisim::DeviceLinkServer vci(options);
  if (!vci.Start()) return false;
  passthru::J2534Loader j2534;
  std::string error;
  if (!j2534.Load(platform::ExecutableDir() + "/Korvain-W9_0500.so", &error)) {
    std::printf("cannot load the pass-through library: %s\n", error.c_str());
    return false;
  }
  uint32_t device = 0, channel = 0;
  if (j2534.Open("IP=169.254.100.4", &device) != 0) return false;
  uint32_t pins[] = {6, 14};
  // Protocol 5 at 500000 bit/s on pins 6 and 14, matching the Connect that main makes through
  // Shadowlane.
  j2534.Connect(device, 5, 0x800900, 500000, RESOURCE_STRUCT{1, 2, pins}, &channel);
  Arrivals arrivals(kBurst);
  gCallbackArrivals = &arrivals;
  j2534.RegistCallBack(&BenchCallback);
  latency = Latency(vci, channel, arrivals);
  rate = Throughput(vci, channel, arrivals);
  // Deregistered before arrivals, which the callback points to, goes out of scope.
  j2534.RegistCallBack(nullptr);
  j2534.Disconnect(channel);
  j2534.Close(device);
  return true;
}

// ---------------------------------------------------------- baseline 2

// A controlling side logged in to the relay server over one blocking socket.
class Controller {
 public:
  ~Controller() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The server first sends a 4-byte seed, which builds each outgoing frame and primes the reader.
  // The login text is sent with its terminating NUL. Success needs the first frame to be a login
  // answer whose 32-bit value at offset 5 is zero.
  bool Connect(uint16_t port, const std::string& sn, uint32_t key) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, kServer, &to.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) return false;
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    uint8_t seed[4];
    if (!ReadAll(seed, 4)) return false;
    seed_ = wire::ReadLE32(seed);
    reader_.SetSeed(seed_);
    const std::string login = "ctrl,SN=" + sn + ",UserName=bench,key=" + std::to_string(key);
    Send(relay::RELAY_MSG_LOGIN, reinterpret_cast<const uint8_t*>(login.c_str()), login.size() + 1);
    relay::FrameView f;
    return Next(f) && f.type() == relay::RELAY_MSG_LOGIN && f.u32At(5) == 0;
  }
  void Send(uint8_t type, const uint8_t* payload, size_t length) {
    const relay::Bytes out = relay::BuildFrame(seed_, type, payload, length);
    ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
  }
  // Returns the next whole frame, compacting and reading more whenever the buffer holds only part
  // of one. It is false on a broken frame, end of stream or a receive error.
  bool Next(relay::FrameView& f) {
    for (;;) {
      const auto r = reader_.Next(f);
      if (r == relay::FrameReader::Result::Frame) return true;
      if (r == relay::FrameReader::Result::Broken) return false;
      reader_.Compact();
      uint8_t buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) return false;
      reader_.Append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  // Loops because recv may return fewer bytes than asked.
  bool ReadAll(uint8_t* p, size_t n) {
    while (n) {
      const ssize_t r = ::recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  int fd_ = -1;
  uint32_t seed_ = 0;
  relay::FrameReader reader_;
};

Stats RelayRoundTrip(uint16_t port) {
  test::WorkshopStandIn workshop;
  Controller controller;
  // Both sides log in with the same serial and key.
  if (!workshop.Connect(kServer, port, "BENCHRTT00000001", 9) ||
      !controller.Connect(port, "BENCHRTT00000001", 9))
    return Stats{};
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    test::WorkshopStandIn::Frame f;
    while (!stop) {
      // The 100 ms wait bounds how long the echo thread takes to notice stop.
      if (workshop.Take(
              [](const test::WorkshopStandIn::Frame& x) {
                return x.type == relay::RELAY_MSG_TCP_DATA;
              },
              &f, 100))
        workshop.SendAddress(relay::RELAY_MSG_TCP_DATA, f.address, f.port, f.data);
    }
  });
  std::mt19937 rng(11);
  std::vector<double> us;
  // A 4-byte address and a 2-byte port followed by 36 zero bytes, echoed back by the workshop
  // side.
  uint8_t payload[6 + 36] = {};
  wire::WriteLE32(payload, relay::kVciAddress);
  wire::WriteLE16(payload + 4, relay::kVciPort);
  for (int i = 0; i < kSamples; ++i) {
    RandomPause(rng);
    const int64_t sent = NowNs();
    controller.Send(relay::RELAY_MSG_TCP_DATA, payload, sizeof(payload));
    relay::FrameView f;
    do {
      if (!controller.Next(f)) break;
    } while (f.type() != relay::RELAY_MSG_TCP_DATA);
    us.push_back((NowNs() - sent) / 1000.0);
  }
  stop = true;
  echo.join();
  return Percentiles(us);
}

// The rate column is printed only when positive, so the relay round-trip row has none.
void Row(const char* name, const Stats& s, double rate) {
  std::printf("%-36s p50 %8.1f us  p99 %8.1f us", name, s.p50, s.p99);
  if (rate > 0) std::printf("  %9.0f msg/s", rate);
  std::printf("\n");
}

}  // namespace

// The callback baseline runs before any relay or Shadowlane is started.
int main() {
  korvain::platform::UseOwnEnvironment();
  std::string why;
  if (!test::EnterPrivateNetwork(true, &why)) {
    std::printf("bench_shadowlane: %s; skipped\n", why.c_str());
    return 0;
  }
  test::TempRoot root;
  test::ScopedEnv env;

  Stats callback;
  double callbackRate = 0;
  if (!CallbackBaseline(callback, callbackRate)) {
    std::printf("bench_shadowlane: the callback baseline failed\n");
    return 1;
  }

  tools::RelayServer::Options relayOptions;
  relayOptions.bindAddress = kServer;
  // Port 0 lets the server choose, and relay.port() reads the choice back.
  relayOptions.port = 0;
  tools::RelayServer relay(relayOptions);
  if (!relay.Start()) return 1;
  env.Setting("RelayServerPort", std::to_string(relay.port()));
  const Stats roundTrip = RelayRoundTrip(relay.port());

  // The end-to-end set-up.
  vcisim::ServerOptions localOptions, remoteOptions;
  localOptions.bindAddress = "169.254.100.2";
  remoteOptions.bindAddress = "169.254.100.1";
  vcisim::DeviceLinkServer localVci(localOptions), remoteVci(remoteOptions);
  if (!localVci.Start() || !remoteVci.Start()) return 1;
  env.Setting("ShadowlaneLocalVci", "169.254.100.2");
  if (!test::WriteDescriptionArea("BENCHSHADOW00001", "169.254.100.3", "169.254.100.1")) return 1;
  int32_t status = 0;
  Linkrover* rover =
      Linkrover_Construct(kServer, relay.port(), "BENCHSHADOW00001", "shop", 5, "dk", &status);
  if (!rover) return 1;
  void* handle = ::dlopen((platform::ExecutableDir() + "/Shadowlane.so").c_str(), RTLD_NOW);
  auto create = handle
                    ? reinterpret_cast<Shadowlane* (*)(void*)>(::dlsym(handle, "CreateShadowlane"))
                    : nullptr;
  Shadowlane* lane = create ? create(nullptr) : nullptr;
  if (!lane || lane->Open(kServer, "BENCHSHADOW00001", "tech", 5) != 0) {
    std::printf("bench_shadowlane: Shadowlane did not open\n");
    return 1;
  }
  uint32_t local = 0;
  const uint32_t pins[] = {6, 14};
  if (!lane->Connect(5, pins, 2, 500000, 0, &local)) return 1;
  uint32_t remote = 0;
  // Takes the last channel the remote simulator lists.
  for (const auto& [id, protocol] : remoteVci.Services().Channels()) remote = id;
  lane->EnableForward(0);

  Arrivals atRemote(kBurst), atLocal(kBurst);
  ObserveQueued(remoteVci, atRemote);
  ObserveQueued(localVci, atLocal);
  const Stats toRemote = Latency(localVci, local, atRemote);
  const Stats toLocal = Latency(remoteVci, remote, atLocal);
  const double toRemoteRate = Throughput(localVci, local, atRemote);
  const double toLocalRate = Throughput(remoteVci, remote, atLocal);
  remoteVci.Log().SetObserver(nullptr);
  localVci.Log().SetObserver(nullptr);
  lane->Close();
  Linkrover_Destruct(rover);

  std::printf("bench_shadowlane (%d samples at random moments, bursts of %u messages)\n", kSamples,
              kBurst);
  Row("baseline: J2534 callback", callback, callbackRate);
  Row("baseline: relay round trip", roundTrip, 0);
  Row("forward local -> remote", toRemote, toRemoteRate);
  Row("forward remote -> local", toLocal, toLocalRate);
  // Example: a relay p99 of 800 us gives a budget of 1800 us. A forwarding p99 of 2300 us over a
  // callback p99 of 600 us adds 1700 us, so the target is met.
  const double budget = roundTrip.p99 + 1000.0;
  for (const auto& [name, s, rate] : {std::make_tuple("local -> remote", toRemote, toRemoteRate),
                                      std::make_tuple("remote -> local", toLocal, toLocalRate)}) {
    const double added = s.p99 - callback.p99;
    std::printf(
        "%s: adds %.1f us at p99 over the callback (budget %.1f us: %s); "
        "%.0f msg/s = %.2fx of 4400 (%s)\n",
        name, added, budget, added <= budget ? "met" : "not met", rate, rate / 4400.0,
        rate >= 4400.0 ? "met" : "not met");
  }
  return 0;
}
