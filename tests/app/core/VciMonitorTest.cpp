// The VCI monitor's passes at rest: what a pass that changes nothing costs.
#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "TempRoot.h"
#include "app/core/AppShared.h"
#include "app/core/BackgroundRunner.h"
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
  std::atomic<int> passes{0}, refreshes{0};
  // The check runs beside the pass, on a thread that may outlive the test.
  auto shared = std::make_shared<std::atomic<int>>(0);
  std::atomic<int>& checks = *shared;
  // The monitor's network steps run beside its pass, on a runner's
  // open-ended jobs; the runner outlives the monitor.
  BackgroundRunner beside;
  VciMonitor monitor(page, nullptr, bus);
  monitor.setBesideStart(
      [&beside](std::function<void()> job) { return beside.runOpenEnded(std::move(job)); });
  monitor.setInternetCheck([shared] {
    ++*shared;
    return true;
  });
  QObject::connect(&monitor, &VciMonitor::remoteUnavailable, [&](bool) { ++passes; });
  QObject::connect(&monitor, &VciMonitor::refresh, [&] { ++refreshes; });
  monitor.start();

  // The first pass draws the window once; the ones after it, a few seconds
  // of them at the monitor's own pace, change nothing.
  ASSERT_TRUE(WaitFor([&] { return passes >= 3 && checks == refreshes; }));
  const int firstRefreshes = refreshes, firstChecks = checks;
  ASSERT_TRUE(WaitFor([&] { return passes >= 5; }));
  EXPECT_EQ(refreshes, firstRefreshes);
  EXPECT_EQ(checks, firstChecks);

  page.set(Page::Remote);  // the next pass refreshes
  monitor.wake();
  ASSERT_TRUE(WaitFor([&] { return refreshes > firstRefreshes && checks > firstChecks; }));
  EXPECT_EQ(checks, firstChecks + 1);
  EXPECT_TRUE(monitor.snapshot().internetConnected);
  monitor.stop();
}

// The internet check runs beside the pass: while it waits for an answer that
// does not come (a name server that never answers), the passes go on at
// their own pace, and no second check starts; its answer, once in, is shown.
TEST(VciMonitorTest, PassesGoOnWhileTheInternetCheckWaits) {
  TempRoot root;
  ScopedEnv env;
  env.Setting("CloudWebHost", "");
  AppShared bus;
  CurrentPage page;
  struct Held {
    std::mutex lock;
    std::condition_variable released;
    bool go = false;
    std::atomic<int> asked{0};
  };
  auto held = std::make_shared<Held>();
  auto release = [held] {
    {
      std::lock_guard<std::mutex> guard(held->lock);
      held->go = true;
    }
    held->released.notify_all();
  };
  std::atomic<int> passes{0};
  // The monitor's network steps run beside its pass, on a runner's
  // open-ended jobs; the runner outlives the monitor.
  BackgroundRunner beside;
  VciMonitor monitor(page, nullptr, bus);
  monitor.setBesideStart(
      [&beside](std::function<void()> job) { return beside.runOpenEnded(std::move(job)); });
  monitor.setInternetCheck([held] {
    ++held->asked;
    std::unique_lock<std::mutex> lock(held->lock);
    held->released.wait(lock, [&] { return held->go; });
    return true;
  });
  QObject::connect(&monitor, &VciMonitor::remoteUnavailable, [&](bool) { ++passes; });
  // Released before the monitor is stopped, however the test ends.
  struct Releaser {
    std::function<void()> release;
    ~Releaser() { release(); }
  } releaser{release};
  monitor.start();

  ASSERT_TRUE(WaitFor([&] { return held->asked >= 1; }));  // the first pass asked
  const int asked = passes;
  const bool passesWent = WaitFor([&] { return passes >= asked + 3; });
  EXPECT_TRUE(passesWent) << "a pass waited for the internet check";
  EXPECT_FALSE(monitor.snapshot().internetConnected);
  EXPECT_EQ(held->asked, 1) << "a second check while the first one waits";

  release();
  EXPECT_TRUE(WaitFor([&] { return monitor.snapshot().internetConnected; }));
  monitor.stop();
}

}  // namespace
