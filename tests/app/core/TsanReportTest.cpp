// What the tsan preset still reports with its suppression file
// (tests/sanitizers/tsan.supp) in force: each case races on memory of its
// own, once without a lock (ThreadSanitizer must report it and end the
// process) and once under a lock (nothing to report).  The two sides of each
// race are ordered only through relaxed atomics, which ThreadSanitizer does
// not count as an order, so a case is reported on every run.  Built only in
// a tree with ThreadSanitizer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "app/core/BackgroundRunner.h"

namespace korvain::app {
namespace {

// Each racing object sits on a cache line of its own: ThreadSanitizer keeps
// a few past accesses per 8 bytes, and a neighbour's (the relaxed flag's,
// read in a loop) could push the racing one out.
template <class T>
struct alignas(64) OwnLine {
  T value{};
};

// Waits for `flag` to reach `value` without ordering anything.
void AwaitRelaxed(const std::atomic<int>& flag, int value) {
  while (flag.load(std::memory_order_relaxed) < value) std::this_thread::yield();
}

template <class Mutex>
std::unique_lock<Mutex> MaybeLock(Mutex& mutex, bool locked) {
  return locked ? std::unique_lock<Mutex>(mutex) : std::unique_lock<Mutex>();
}

// Two jobs of one runner, each queueing a call to the GUI thread, race on a
// value of the window's: the first writes it and queues its call, the second
// queues its own and then reads the value.  Nothing but the two calls' hand-
// overs lies between them, and those order each call only with its own end.
void TwoJobsQueueingCalls(bool locked) {
  BackgroundRunner runner;
  QObject first, second;  // one receiver each: no shared reference count
  QPointer<QObject> firstGuard(&first), secondGuard(&second);
  std::mutex mutex;
  OwnLine<int> shared;
  OwnLine<std::atomic<int>> line;
  std::atomic<int>& stage = line.value;
  runner.run([&] {
    {
      auto guard = MaybeLock(mutex, locked);
      shared.value = 1;
    }
    runner.deliver(firstGuard, [] {});
    stage.store(1, std::memory_order_relaxed);
    AwaitRelaxed(stage, 2);  // this job stays until the other has read
  });
  runner.run([&] {
    AwaitRelaxed(stage, 1);
    runner.deliver(secondGuard, [] {});
    int seen = 0;
    {
      auto guard = MaybeLock(mutex, locked);
      seen = shared.value;
    }
    stage.store(seen + 1, std::memory_order_relaxed);
  });
  runner.stop();
}

// A record whose name one thread sets from Qt's string functions while
// another makes text of it with them.
struct VciRecordOfTheWindow {
  QString name;
};

void AStringMemberThroughQtStringFunctions(bool locked) {
  OwnLine<VciRecordOfTheWindow> line;
  VciRecordOfTheWindow& record = line.value;
  std::mutex mutex;
  OwnLine<std::atomic<int>> flag;
  std::atomic<int>& stage = flag.value;
  std::thread writer([&] {
    {
      auto guard = MaybeLock(mutex, locked);
      record.name = QStringLiteral("VCI %1").arg(7);
    }
    stage.store(1, std::memory_order_relaxed);
  });
  std::thread reader([&] {
    AwaitRelaxed(stage, 1);
    QByteArray shown;
    {
      auto guard = MaybeLock(mutex, locked);
      shown = (record.name + QStringLiteral(" (online)")).toUtf8();
    }
    stage.store(shown.isEmpty() ? 2 : 3, std::memory_order_relaxed);
  });
  writer.join();
  reader.join();
}

struct Case {
  const char* name;
  void (*run)(bool locked);
  const char* frame;  // a frame of the project's side the report must show
};

class TsanReport : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // The death test's child reads these options when it starts: the preset's
    // suppressions, whatever this process was started with.
    ::setenv("TSAN_OPTIONS", "halt_on_error=1 exitcode=66 suppressions=" KORVAIN_TSAN_SUPPRESSIONS,
             1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_P(TsanReport, AnUnlockedRaceIsReported) {
  const Case& c = GetParam();
  EXPECT_EXIT(
      {
        c.run(false);
        std::exit(0);
      },
      ::testing::ExitedWithCode(66), std::string("ThreadSanitizer: data race.*") + c.frame);
}

TEST_P(TsanReport, TheSameUnderALockIsNot) {
  const Case& c = GetParam();
  EXPECT_EXIT(
      {
        c.run(true);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Races, TsanReport,
    ::testing::Values(Case{"TwoJobsQueueingCalls", TwoJobsQueueingCalls, "TwoJobsQueueingCalls"},
                      Case{"AStringMemberThroughQtStringFunctions",
                           AStringMemberThroughQtStringFunctions,
                           "AStringMemberThroughQtStringFunctions"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvain::app
