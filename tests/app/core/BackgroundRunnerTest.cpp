// The window's background runner: results reach a live receiver on the GUI
// thread, a result whose receiver has gone is dropped, and stopping waits for
// the running job while queued ones never start; an open-ended job is not
// waited for and ends later on its own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>

#include "TestProcess.h"
#include "app/core/BackgroundRunner.h"

namespace korvain::app {
namespace {

bool Spin(const std::function<bool()>& cond, int ms = 5000) {
  return test::PollUntil(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return cond();
      },
      ms);
}

TEST(BackgroundRunner, ResultsComeBackOnTheGuiThreadOnlyToLiveReceivers) {
  BackgroundRunner runner;
  QObject alive;
  auto gone = std::make_unique<QObject>();
  std::atomic<bool> release{false};
  QThread* deliveredOn = nullptr;
  int aliveResult = 0;
  bool goneDelivered = false;

  ASSERT_TRUE(runner.run<int>(
      gone.get(),
      [&] {
        while (!release) QThread::msleep(5);
        return 1;
      },
      [&](int) { goneDelivered = true; }));
  ASSERT_TRUE(runner.run<int>(
      &alive, [] { return 42; },
      [&](int v) {
        aliveResult = v;
        deliveredOn = QThread::currentThread();
      }));
  ASSERT_TRUE(Spin([&] { return aliveResult == 42; }));
  EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());

  gone.reset();  // the receiver goes while its job still runs
  release = true;
  ASSERT_TRUE(Spin([&] { return runner.pending() == 0; }));
  // A later delivery shows the dropped one has been through the queue.
  bool marker = false;
  runner.run(
      &alive, [] {}, [&] { marker = true; });
  ASSERT_TRUE(Spin([&] { return marker; }));
  EXPECT_FALSE(goneDelivered);
}

TEST(BackgroundRunner, StopWaitsForTheRunningJobAndDropsQueuedOnes) {
  auto runner = std::make_unique<BackgroundRunner>(1);
  std::atomic<bool> started{false}, finished{false}, queuedRan{false};
  ASSERT_TRUE(runner->run([&] {
    started = true;
    QThread::msleep(300);
    finished = true;
  }));
  ASSERT_TRUE(runner->run([&] { queuedRan = true; }));
  ASSERT_TRUE(test::PollUntil([&] { return started.load(); }, 5000));
  runner->stop();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(queuedRan);
  EXPECT_TRUE(runner->stopping());
  EXPECT_FALSE(runner->run([&] { queuedRan = true; }));  // no more jobs
  runner.reset();
  EXPECT_FALSE(queuedRan);
}

TEST(BackgroundRunner, DestructorWaitsForARunningJob) {
  std::atomic<bool> started{false}, finished{false};
  {
    BackgroundRunner runner;
    runner.run([&] {
      started = true;
      QThread::msleep(200);
      finished = true;
    });
    ASSERT_TRUE(test::PollUntil([&] { return started.load(); }, 5000));
  }
  EXPECT_TRUE(finished);
}

// A job that only its user ends (a module's entry) does not hold the
// runner's end; it goes on and ends later, touching only what it shares.
// A loop's pause sleeps its time unless woken with its condition met, and
// ends at once on the runner's stop; a wake whose condition does not hold
// leaves it sleeping.
TEST(BackgroundRunner, PauseEndsOnAWakeWithItsConditionAndOnStop) {
  BackgroundRunner runner;
  EXPECT_TRUE(runner.pause(30));  // the whole time, nothing to end it

  std::atomic<bool> done{false};
  std::atomic<int> outcome{-1};
  std::atomic<long> tookMs{-1};
  auto loop = [&] {
    const auto start = std::chrono::steady_clock::now();
    outcome = runner.pause(60000, [&] { return done.load(); }) ? 1 : 0;
    tookMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
  };
  ASSERT_TRUE(runner.run(loop));
  QThread::msleep(50);
  runner.wakeWaiters();  // the condition does not hold yet
  QThread::msleep(50);
  EXPECT_EQ(outcome.load(), -1);
  done = true;
  runner.wakeWaiters();
  ASSERT_TRUE(Spin([&] { return outcome.load() != -1; }, 5000));
  EXPECT_EQ(outcome.load(), 0);
  EXPECT_LT(tookMs.load(), 5000);

  done = false;
  outcome = -1;
  ASSERT_TRUE(runner.run(loop));
  QThread::msleep(50);
  const auto start = std::chrono::steady_clock::now();
  runner.stop();  // waits for the loop, which its pause lets go at once
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(outcome.load(), 0);
  EXPECT_FALSE(runner.pause(10000));  // stopped: no pause any more
}

TEST(BackgroundRunner, StopLeavesAnOpenEndedJobRunning) {
  auto shared = std::make_shared<std::atomic<int>>(0);  // 1 entered, 2 left
  auto release = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> shortJobDone{false};
  {
    BackgroundRunner runner;
    ASSERT_TRUE(runner.runOpenEnded([shared, release] {
      *shared = 1;
      while (!*release) QThread::msleep(5);
      *shared = 2;
    }));
    ASSERT_TRUE(runner.run([&] { shortJobDone = true; }));
    ASSERT_TRUE(test::PollUntil([&] { return shared->load() == 1; }, 5000));
    runner.stop();
    EXPECT_TRUE(shortJobDone);
    EXPECT_FALSE(runner.runOpenEnded([] {}));
  }
  EXPECT_EQ(shared->load(), 1);
  *release = true;
  EXPECT_TRUE(test::PollUntil([&] { return shared->load() == 2; }, 5000));
}

}  // namespace
}  // namespace korvain::app
