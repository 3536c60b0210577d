// The VCI monitor's passes at rest: what a pass that changes nothing costs.
#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <chrono>
#include <thread>

#include "TempRoot.h"
#include "app/core/AppShared.h"
#include "app/core/VciMonitor.h"
#include "support/ScopedEnv.h"

namespace {

using namespace korvain::app;
using korvain::test::ScopedEnv;
using korvain::test::TempRoot;

// Waits up to 10 s for `done`.
template <typename Done>
bool WaitFor(Done done) {
  for (int i = 0; i < 1000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// No service (no description area): no VCI, and nothing changes from pass to
// pass.  The internet state is shown by the refresh only, so it is asked for
// by a pass that refreshes, not by every other one.
TEST(VciMonitorTest, InternetStateIsCheckedForRefreshingPassesOnly) {
  TempRoot root;
  ScopedEnv env;
  env.Setting("CloudWebHost", "");  // the cloud's own check asks no resolver
  AppShared bus;
  CurrentPage page;
  std::atomic<int> checks{0}, passes{0}, refreshes{0};
  VciMonitor monitor(page, nullptr, bus);
  monitor.setInternetCheck([&] {
    ++checks;
    return true;
  });
  QObject::connect(&monitor, &VciMonitor::remoteUnavailable, [&](bool) { ++passes; });
  QObject::connect(&monitor, &VciMonitor::refresh, [&] { ++refreshes; });
  monitor.start();

  // The first pass draws the window once; the ones after it, a few seconds
  // of them at the monitor's own pace, change nothing.
  ASSERT_TRUE(WaitFor([&] { return passes >= 2; }));
  const int firstRefreshes = refreshes, firstChecks = checks;
  EXPECT_EQ(firstChecks, firstRefreshes);
  ASSERT_TRUE(WaitFor([&] { return passes >= 5; }));
  EXPECT_EQ(refreshes, firstRefreshes);
  EXPECT_EQ(checks, firstChecks);

  page.set(Page::Remote);  // the next pass refreshes
  monitor.wake();
  ASSERT_TRUE(WaitFor([&] { return refreshes > firstRefreshes; }));
  EXPECT_EQ(checks, firstChecks + 1);
  EXPECT_TRUE(monitor.snapshot().internetConnected);
  monitor.stop();
}

}  // namespace
