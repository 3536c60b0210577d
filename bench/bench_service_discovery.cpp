// Discovery service benchmarks, run in a private network namespace (root):
//  1. time from a VCI's first answer to the description being published,
//     against the service's 200 ms cycle and a bare probe/answer round trip;
//  2. the service's CPU time per minute while idle with several adapters,
//     against the same loop in relay mode (no adapter scan, no probes).
//
//   bench_service_discovery [IDLE_SECONDS]     (default 15)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/OwnEnvironment.h"
#include "platform/SharedArea.h"
#include "service/VciDiscovery.h"
#include "support/Netns.h"
#include "tools/vci-sim/Discovery.h"
#include "wire/Endpoints.h"
#include "wire/SharedAreas.h"

using namespace korvain;
using Clock = std::chrono::steady_clock;

namespace {

bool Sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The service's own loop: a cycle, then a 200 ms pause (ended early when a
// VCI appears), until stopped.
class ServiceLoop {
 public:
  explicit ServiceLoop(bool relay) : discovery_() {
    if (relay) {
      auto box = platform::SharedArea::Open(wire::kMailboxAreaName, wire::kAreaSize,
                                            platform::SharedArea::Access::ReadWrite);
      if (box) box->data()[0] = wire::VCI_FUNC_RELAY_ON;
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        discovery_.Cycle();
        discovery_.stopSignal().Pause(200);
      }
    });
  }
  ~ServiceLoop() {
    stop_ = true;
    discovery_.stopSignal().Request();
    thread_.join();
  }

 private:
  service::VciDiscovery discovery_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Median of a bare probe/answer round trip to the simulator, in seconds.
double RoundTrip(const std::string& from, const std::string& to) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in me{}, peer{};
  me.sin_family = peer.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &me.sin_addr);
  inet_pton(AF_INET, to.c_str(), &peer.sin_addr);
  peer.sin_port = htons(wire::kVciPort);
  ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
  std::vector<double> t;
  for (int i = 0; i < 200; ++i) {
    const uint8_t probe[4] = {0, 0, 0, 0};
    const auto t0 = Clock::now();
    ::sendto(fd, probe, 4, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) continue;
    char buf[4096];
    ::recv(fd, buf, sizeof buf, 0);
    t.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  ::close(fd);
  if (t.empty()) return 0;
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::string why;
  if (!test::EnterPrivateNetwork(false, &why)) {
    std::printf("bench_service_discovery: %s; skipped\n", why.c_str());
    return 0;
  }
  char tmpl[] = "/tmp/korvain-bench-XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  ::setenv("KORVAIN_ROOT", root.c_str(), 1);
  // Several adapters: four veth pairs, both ends here, eight addresses.
  const int pairs = 4;
  for (int i = 0; i < pairs; ++i) {
    const std::string a = "kba" + std::to_string(i), b = "kbb" + std::to_string(i);
    const std::string net = "10.91." + std::to_string(i) + ".";
    test::VethPair(a, "", b, "");
    test::LinkUp("", a, net + "1/24");
    test::LinkUp("", b, net + "2/24");
  }
  std::printf("adapters seen by the service: %zu\n", service::VciDiscovery::ScanAdapters().size());

  // 1. First answer -> published description.
  std::vector<double> latency;
  for (int rep = 0; rep < 8; ++rep) {
    ServiceLoop loop(false);
    auto area = platform::SharedArea::Open(wire::kDescriptionAreaName, wire::kAreaSize,
                                           platform::SharedArea::Access::Read);
    vcisim::DiscoveryConfig cfg;
    cfg.bindAddress = "10.91.0.2";
    vcisim::Discovery sim(cfg);
    std::atomic<int64_t> firstAnswer{0};
    sim.OnAnswer([&] {
      int64_t expected = 0;
      firstAnswer.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
    });
    // Start between two cycles at a different phase each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(25 * rep));
    if (!area || !sim.Start()) {
      std::printf("cannot start the simulator or open the area\n");
      return 1;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (area->data()[0] == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    const int64_t published = Clock::now().time_since_epoch().count();
    if (area->data()[0] != 0 && firstAnswer != 0)
      latency.push_back(
          std::chrono::duration<double>(Clock::duration(published - firstAnswer)).count());
    sim.Stop();
  }
  std::sort(latency.begin(), latency.end());
  vcisim::DiscoveryConfig cfg;
  cfg.bindAddress = "10.91.1.2";
  vcisim::Discovery sim(cfg);
  sim.Start();
  const double rtt = RoundTrip("10.91.1.1", "10.91.1.2");
  sim.Stop();
  if (!latency.empty()) {
    const double median = latency[latency.size() / 2];
    std::printf("first answer -> published: median %.1f ms, max %.1f ms (%zu runs)\n", median * 1e3,
                latency.back() * 1e3, latency.size());
    std::printf("  ratio to the 200 ms cycle: %.2f\n", median / 0.2);
    std::printf("  bare probe/answer round trip: %.3f ms, ratio %.0f\n", rtt * 1e3,
                rtt > 0 ? median / rtt : 0.0);
  }

  // 2. Idle CPU time per minute, probing all adapters vs relay mode.
  auto idleCpu = [&](bool relay) {
    ServiceLoop loop(relay);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double c0 = CpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return (CpuSeconds() - c0) * 60.0 / wall;
  };
  const double probing = idleCpu(false);
  const double relay = idleCpu(true);
  std::printf(
      "idle CPU per minute with %d addresses: %.1f ms (relay-mode baseline %.1f ms, "
      "ratio %.1f)\n",
      2 * pairs, probing * 1e3, relay * 1e3, relay > 0 ? probing / relay : 0.0);
  Sh("rm -rf '" + root + "'");
  return 0;
}
