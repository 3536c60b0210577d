// The measurements of the relayed-link benchmarks, the same for the relayed
// link and its direct baseline: a one-way copy of kVolume bytes until the
// far end counted them all, and an echo of kVolume bytes followed by single
// round trips of 64 bytes.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "relay/LocalSockets.h"

namespace korvain::bench {

constexpr size_t kVolume = 32 * 1024 * 1024;
constexpr int kRoundTrips = 300;

using Clock = std::chrono::steady_clock;

inline void NoDelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

struct Result {
  double oneWayBytesPerSecond = 0;
  double echoBytesPerSecond = 0;
  double roundTripUs = 0;
};

inline std::vector<uint8_t> Pattern() {
  std::vector<uint8_t> data(kVolume);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
  return data;
}

// Sends kVolume bytes one way and waits until `received()` (the far end's
// count) has grown by all of them.
template <class Received>
bool MeasureOneWay(int fd, Received received, Result& result) {
  const std::vector<uint8_t> data = Pattern();
  const size_t before = received();
  const auto start = Clock::now();
  if (!test::SendAll(fd, data.data(), data.size())) return false;
  const auto deadline = start + std::chrono::seconds(60);
  while (received() - before < kVolume) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.oneWayBytesPerSecond = kVolume / seconds;
  return true;
}

// Streams kVolume bytes through an echoing path and times single round trips.
inline bool MeasureEcho(int fd, Result& result) {
  const std::vector<uint8_t> data = Pattern();
  std::vector<uint8_t> back(kVolume);
  const auto start = Clock::now();
  std::atomic<bool> ok{true};
  std::thread reader([&] { ok = test::ReadAll(fd, back.data(), back.size()); });
  const bool sent = test::SendAll(fd, data.data(), data.size());
  reader.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!sent || !ok || back != data) return false;
  result.echoBytesPerSecond = kVolume / seconds;

  uint8_t ping[64] = {1}, pong[64];
  const auto rttStart = Clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    if (!test::SendAll(fd, ping, sizeof(ping)) || !test::ReadAll(fd, pong, sizeof(pong))) {
      return false;
    }
  }
  result.roundTripUs =
      std::chrono::duration<double, std::micro>(Clock::now() - rttStart).count() / kRoundTrips;
  return true;
}

// Prints both results, the ratios and the added round trip per relay hop
// against the per-hop target; `direct` and `relayed` name the two paths.
inline void PrintComparison(const char* directName, const Result& direct, const char* relayedName,
                            const Result& relayed, int hops, double hopTargetUs) {
  std::printf("%-28s one-way copy: %8.1f MB/s\n", directName, direct.oneWayBytesPerSecond / 1e6);
  std::printf("%-28s one-way copy: %8.1f MB/s\n", relayedName, relayed.oneWayBytesPerSecond / 1e6);
  std::printf("%-28s echo        : %8.1f MB/s, round trip %7.1f us\n", directName,
              direct.echoBytesPerSecond / 1e6, direct.roundTripUs);
  std::printf("%-28s echo        : %8.1f MB/s, round trip %7.1f us\n", relayedName,
              relayed.echoBytesPerSecond / 1e6, relayed.roundTripUs);
  std::printf("one-way ratio relayed/direct : %.3f (target >= 0.5)\n",
              relayed.oneWayBytesPerSecond / direct.oneWayBytesPerSecond);
  std::printf("echo ratio relayed/direct    : %.3f\n",
              relayed.echoBytesPerSecond / direct.echoBytesPerSecond);
  const double added = relayed.roundTripUs - direct.roundTripUs;
  std::printf("added round trip: %.1f us, %.1f us per relay hop (target <= %.0f)\n", added,
              added / hops, hopTargetUs);
}

}  // namespace korvain::bench
