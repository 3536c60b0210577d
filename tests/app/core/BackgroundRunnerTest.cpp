// The window's background runner: results reach a live receiver on the GUI
// thread, a result whose receiver has gone is dropped, and stopping waits for
// the running job while queued ones never start; an open-ended job is not
// waited for and ends later on its own.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

// The event dispatcher of a thread of the test's own: a thread that posts
// to it is held inside its wake-up until the posted events have run and been
// deleted, so Qt lets go of a queued call last on the sending side, inside
// the sender's own post.
class HoldingDispatcher : public QAbstractEventDispatcher {
 public:
  explicit HoldingDispatcher(QThread* owner) : owner_(owner) {}

  bool processEvents(QEventLoop::ProcessEventsFlags flags) override {
    {
      std::unique_lock<std::mutex> lock(lock_);
      if (flags & QEventLoop::WaitForMoreEvents) changed_.wait(lock, [&] { return wakes_ > 0; });
      wakes_ = 0;
      inRound_ = true;
    }
    QCoreApplication::sendPostedEvents();
    {
      std::lock_guard<std::mutex> lock(lock_);
      inRound_ = false;
      ++rounds_;
    }
    changed_.notify_all();
    return true;
  }
  void wakeUp() override {
    std::unique_lock<std::mutex> lock(lock_);
    ++wakes_;
    changed_.notify_all();
    if (QThread::currentThread() == owner_) return;
    // A round already under way may have missed this post: the next one.
    const long until = rounds_ + (inRound_ ? 2 : 1);
    changed_.wait(lock, [&] { return rounds_ >= until; });
  }
  void interrupt() override { wakeUp(); }
  bool hasPendingEvents() override { return false; }
  void registerSocketNotifier(QSocketNotifier*) override {}
  void unregisterSocketNotifier(QSocketNotifier*) override {}
  void registerTimer(int, int, Qt::TimerType, QObject*) override {}
  bool unregisterTimer(int) override { return false; }
  bool unregisterTimers(QObject*) override { return false; }
  QList<TimerInfo> registeredTimers(QObject*) const override { return {}; }
  int remainingTime(int) override { return -1; }
  void flush() override {}

 private:
  QThread* const owner_;
  std::mutex lock_;
  std::condition_variable changed_;
  long wakes_ = 0, rounds_ = 0;
  bool inRound_ = false;
};

// Records the thread that destroys it.
struct EndsOn {
  explicit EndsOn(std::atomic<QThread*>* where) : where_(where) {}
  ~EndsOn() { *where_ = QThread::currentThread(); }
  std::atomic<QThread*>* where_;
};

// A delivered result's function, and all it holds, ends on the receiving
// thread, even where Qt lets go of the queued call last on the job's
// thread: nothing of the receiver's side is destroyed off its thread.
TEST(BackgroundRunner, ADeliveredCallEndsOnTheReceivingThread) {
  constexpr int kCalls = 3;
  std::atomic<QThread*> endedOn[kCalls] = {};
  std::atomic<int> results{0};
  std::unique_ptr<QThread> receiving(QThread::create([&] {
    BackgroundRunner runner;  // delivers to this thread
    QObject receiver;
    for (int i = 0; i < kCalls; ++i) {
      if (!runner.run<int>(
              &receiver, [i] { return i; },
              [&results, ends = std::make_shared<EndsOn>(&endedOn[i])](int) { ++results; })) {
        ADD_FAILURE() << "the runner took no job";
        return;
      }
    }
    auto* dispatcher = QThread::currentThread()->eventDispatcher();
    while (results.load() < kCalls) dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    // A job may still be inside its post, held for a round after the one that
    // ran its call: rounds go on until every job has let go.
    while (runner.pending() > 0) dispatcher->processEvents(QEventLoop::AllEvents);
    runner.stop();
  }));
  receiving->setEventDispatcher(new HoldingDispatcher(receiving.get()));
  receiving->start();
  ASSERT_TRUE(receiving->wait(60000));
  EXPECT_EQ(results.load(), kCalls);
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(endedOn[i].load(), receiving.get()) << "call " << i;
}

TEST(BackgroundRunner, StopWaitsForTheRunningJobAndDropsQueuedOnes) {
  auto runner = std::make_unique<BackgroundRunner>(1);
  std::atomic<bool> started{false}, release{false}, finished{false}, queuedRan{false};
  ASSERT_TRUE(runner->run([&] {
    started = true;
    while (!release) QThread::yieldCurrentThread();
    finished = true;
  }));
  ASSERT_TRUE(runner->run([&] { queuedRan = true; }));
  ASSERT_TRUE(test::PollUntil([&] { return started.load(); }, 5000));
  // The running job ends only once stop() has dropped the queued one (only
  // the running one still counts), while stop() waits for it.
  std::thread releaser([&] {
    test::PollUntil([&] { return runner->stopping() && runner->pending() == 1; }, 20000);
    release = true;
  });
  runner->stop();
  releaser.join();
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
      // Ends only once the destructor has begun to stop the runner.
      test::PollUntil([&] { return runner.stopping(); }, 20000);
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
  std::atomic<int> looks{0};  // times the pause looked at its condition
  std::atomic<int> outcome{-1};
  std::atomic<long> tookMs{-1};
  auto loop = [&] {
    const auto start = std::chrono::steady_clock::now();
    outcome = runner.pause(60000,
                           [&] {
                             ++looks;
                             return done.load();
                           })
                  ? 1
                  : 0;
    tookMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
  };
  ASSERT_TRUE(runner.run(loop));
  // The pause looks at its condition under the lock it waits with: once it
  // has looked, a wake cannot slip past it.
  ASSERT_TRUE(test::PollUntil([&] { return looks.load() >= 1; }, 20000));
  const int before = looks.load();
  runner.wakeWaiters();  // the condition does not hold yet
  ASSERT_TRUE(test::PollUntil([&] { return looks.load() > before; }, 20000));
  EXPECT_EQ(outcome.load(), -1);  // looked again, and sleeps on
  done = true;
  runner.wakeWaiters();
  ASSERT_TRUE(Spin([&] { return outcome.load() != -1; }, 20000));
  EXPECT_EQ(outcome.load(), 0);
  EXPECT_LT(tookMs.load(), 20000);

  done = false;
  looks = 0;
  outcome = -1;
  ASSERT_TRUE(runner.run(loop));
  ASSERT_TRUE(test::PollUntil([&] { return looks.load() >= 1; }, 20000));  // in its pause
  const auto start = std::chrono::steady_clock::now();
  runner.stop();  // waits for the loop, which its pause lets go at once
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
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

// A job the runner leaves behind keeps its stop sign, which turns true when
// the runner stops and stays readable after the runner has gone; the job
// counts as running, process-wide, until it has let go of what it held.
TEST(BackgroundRunner, AJobLeftBehindSeesTheStopAndIsCountedUntilItEnds) {
  struct Held {
    std::mutex lock;
    std::condition_variable changed;
    bool started = false, go = false;
  };
  auto held = std::make_shared<Held>();
  std::function<bool()> stopped;
  const int before = BackgroundRunner::openEndedRunning();
  {
    BackgroundRunner runner;
    stopped = runner.stoppedSign();
    EXPECT_FALSE(stopped());
    ASSERT_TRUE(runner.runOpenEnded([held] {
      std::unique_lock<std::mutex> guard(held->lock);
      held->started = true;
      held->changed.notify_all();
      held->changed.wait(guard, [&] { return held->go; });
    }));
    std::unique_lock<std::mutex> guard(held->lock);
    ASSERT_TRUE(
        held->changed.wait_for(guard, std::chrono::seconds(10), [&] { return held->started; }));
  }  // the runner stops and goes without waiting for the job
  EXPECT_TRUE(stopped());
  EXPECT_GE(BackgroundRunner::openEndedRunning(), 1);
  {
    std::lock_guard<std::mutex> guard(held->lock);
    held->go = true;
  }
  held->changed.notify_all();
  EXPECT_TRUE(
      test::PollUntil([&] { return BackgroundRunner::openEndedRunning() <= before; }, 10000, 5));
  // The job's hold on the shared state went with it.
  EXPECT_TRUE(test::PollUntil([&] { return held.use_count() == 1; }, 10000, 5));
}

}  // namespace
}  // namespace korvain::app
