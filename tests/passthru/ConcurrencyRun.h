// Shared by the sanitizer concurrency programs, which link the library's
// sources in statically.  The run's private KORVAIN_ROOT is made and set
// before any static object of the program starts, so the library (whose trace
// looks for its folder under the root when it is loaded) never looks at the
// default root.  The simulator is started on the first free address of a
// range of loopback addresses.
#pragma once

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "passthru/J2534.h"
#include "tools/vci-sim/DeviceLinkServer.h"

namespace korvain::test {

// Include this header from the program's main source only.
static char g_runRoot[] = "/tmp/korvain-conc-XXXXXX";

// Priority 101 runs before every C++ static object of the program.
__attribute__((constructor(101))) static void MakeRunRoot() {
  if (::mkdtemp(g_runRoot)) {
    ::setenv("KORVAIN_ROOT", g_runRoot, 1);
  } else {
    g_runRoot[0] = '\0';
    ::setenv("KORVAIN_ROOT", "/nonexistent/korvain-conc-root", 1);
  }
}

// The run's root; empty when it could not be made.
inline std::string RunRoot() { return g_runRoot; }

inline void RemoveRunRoot() {
  if (g_runRoot[0] == '\0') return;
  const std::string rm = std::string("rm -rf '") + g_runRoot + "'";
  (void)std::system(rm.c_str());
}

// Starts the simulator with `o` on the first address of prefix.first ..
// prefix.last it can bind; `o.bindAddress` names the address it took.
inline std::unique_ptr<vcisim::DeviceLinkServer> StartSimOnLoopback(vcisim::ServerOptions& o,
                                                                    const std::string& prefix,
                                                                    int first, int last) {
  for (int h = first; h <= last; ++h) {
    o.bindAddress = prefix + std::to_string(h);
    auto sim = std::make_unique<vcisim::DeviceLinkServer>(o);
    if (sim->Start()) return sim;
  }
  return nullptr;
}

// `n` application threads; thread t calls `step(t, msg)` until `stop` is set,
// `msg` being an 8-byte CAN message of its own.  Join them before `stop` and
// whatever `step` uses go away.
template <class Step>
std::vector<std::thread> StartAppThreads(int n, const std::atomic<bool>& stop, Step step) {
  std::vector<std::thread> apps;
  for (int t = 0; t < n; ++t)
    apps.emplace_back([&stop, step, t] {
      uint8_t data[8] = {0, 0, 7, 0xE0, 2, 0x10, 3, 0};
      PASSTHRU_MSG m{CAN, 0, 0, 0, 0, 8, 8, data, 8};
      while (!stop) step(t, m);
    });
  return apps;
}

}  // namespace korvain::test
