// Helpers of the companion and driver-application tests.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace korvain::test {

// A built program of this project.
inline std::string BinPath(const std::string& name) {
  return std::string(std::getenv("KORVAIN_BIN_DIR")) + "/" + name;
}

inline std::string StandInPath() { return BinPath("korvain-standin"); }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls `cond` until it holds or `ms` have passed; its last answer.
inline bool WaitUntil(const std::function<bool()>& cond, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

}  // namespace korvain::test
