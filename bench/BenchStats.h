// Latency figures of the benchmarks: a monotonic clock in nanoseconds,
// percentiles of a sample, and the random pause that keeps samples from
// lining up with any periodic wake-up.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace korvain::bench {

using Clock = std::chrono::steady_clock;

inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

struct Stats {
  double p50 = -1, p99 = -1, p999 = -1;
};

inline Stats Percentiles(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
  s.p50 = at(0.5);
  s.p99 = at(0.99);
  s.p999 = at(0.999);
  return s;
}

// A random pause of 0..2 ms before each latency sample.
inline void RandomPause(std::mt19937& rng) {
  std::uniform_int_distribution<int> d(0, 2000);
  std::this_thread::sleep_for(std::chrono::microseconds(d(rng)));
}

}  // namespace korvain::bench
