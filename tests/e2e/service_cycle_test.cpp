// The discovery object's cycle loop in this test's own network namespace
// (needs root): the pause between cycles ends when a VCI appears, so the
// next cycle publishes it at once; answers of a VCI that is already current
// leave the pause alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/SharedArea.h"
#include "service/VciDiscovery.h"
#include "support/Netns.h"
#include "tools/vci-sim/Discovery.h"
#include "wire/SharedAreas.h"

using namespace korvain;
using korvain::test::PollUntil;

TEST(ServiceCycle, VciThatAppearsEndsThePauseBetweenCycles) {
  std::string why;
  if (!test::EnterPrivateNetwork(false, &why)) GTEST_SKIP() << why;
  ASSERT_TRUE(test::VethPair("kcy0", "", "kcy1", "") && test::LinkUp("", "kcy0", "10.93.0.1/24") &&
              test::LinkUp("", "kcy1", "10.93.0.2/24"));
  test::TempRoot root;
  vcisim::DiscoveryConfig cfg;
  cfg.bindAddress = "10.93.0.2";
  cfg.serialNumber = "W9CC2412A0000066";
  vcisim::Discovery sim(cfg);
  ASSERT_TRUE(sim.Start());

  // The service's loop, with a pause far longer than the test waits.
  service::VciDiscovery discovery;
  ASSERT_TRUE(discovery.Ready());
  std::atomic<int> cycles{0};
  std::thread loop([&] {
    do {
      discovery.Cycle();
      ++cycles;
    } while (!discovery.stopSignal().Pause(600000));
  });
  auto area = platform::SharedArea::Open(wire::kDescriptionAreaName, wire::kAreaSize,
                                         platform::SharedArea::Access::Read);
  ASSERT_TRUE(area);
  const auto description = [&] { return std::string(reinterpret_cast<const char*>(area->data())); };
  EXPECT_TRUE(PollUntil([&] {
    return description().find("W9CC2412A0000066") != std::string::npos;
  })) << description();
  // The second cycle published it and probed again; the answer to that
  // probe (its VCI current already) leaves the long pause running.
  EXPECT_TRUE(PollUntil([&] { return sim.answers() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(cycles.load(), 2);
  discovery.stopSignal().Request();
  loop.join();
}
