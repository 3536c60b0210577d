// The main window's one way to work off the GUI thread.
//
// A job runs on one of the runner's own threads.  A job with a result hands
// it to a function that runs on the GUI thread (the thread that made the
// runner) through a queued call, and only while the job's receiver still
// exists: a result whose receiver is gone is dropped.  No job touches a
// widget; it takes what it needs by value.
//
// stop() (and the destructor) takes no more jobs, drops those still queued
// and waits for the ones running: jobs that wait on a peer must be bounded,
// or ended by their owner first (see stopping()).  Construct, run and
// destroy the runner on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace korvain::app {

class BackgroundRunner {
 public:
  explicit BackgroundRunner(int maxThreads = 4);
  ~BackgroundRunner();
  BackgroundRunner(const BackgroundRunner&) = delete;
  BackgroundRunner& operator=(const BackgroundRunner&) = delete;

  // Runs `job` off the GUI thread; false (nothing runs) once stopped.
  bool run(std::function<void()> job);

  // Runs `job` off the GUI thread, then `done(result)` on the GUI thread if
  // `receiver` still exists.
  template <class Result>
  bool run(QObject* receiver, std::function<Result()> job, std::function<void(Result)> done) {
    QPointer<QObject> guard(receiver);
    return run([this, guard, job = std::move(job), done = std::move(done)]() mutable {
      auto result = std::make_shared<Result>(job());
      deliver(guard, [done = std::move(done), result] { done(std::move(*result)); });
    });
  }
  // The same for a job without a result.
  bool run(QObject* receiver, std::function<void()> job, std::function<void()> done);

  // From any thread: runs `call` on the GUI thread if `receiver` still exists
  // when it gets there.  `receiver` must be guarded by the caller (a QPointer
  // taken on the GUI thread).
  void deliver(const QPointer<QObject>& receiver, std::function<void()> call);

  // Runs `job` on a thread of its own that stop() does not wait for: a call
  // into outside code that returns only when its user is done with it (a
  // diagnosis module's entry).  The job may outlive the window, so it holds
  // by value (shared_ptr) everything it touches and reports only through
  // such shared state, never through deliver().  One still running when the
  // runner stops is left to the end of the process, as a thread of the
  // process would be.  Also the VCI monitor's network steps, which may sit in
  // a name lookup that nothing can cut short, run here.  From any thread
  // until stop(); false (nothing runs) once stopped.
  bool runOpenEnded(std::function<void()> job);

  // Runs `job` as an open-ended job, then `done(result)` on the GUI thread
  // if `receiver` still exists and the runner has not stopped; a later
  // answer is dropped.  For a job that may sit where nothing ends it (a name
  // lookup), which stop() must not wait for; `job` holds what it uses by
  // value.
  template <class Result>
  bool runAbandonable(QObject* receiver, std::function<Result()> job,
                      std::function<void(Result)> done) {
    QPointer<QObject> guard(receiver);
    std::shared_ptr<Gate> gate = gate_;
    return runOpenEnded([gate, guard, job = std::move(job), done = std::move(done)]() mutable {
      auto result = std::make_shared<Result>(job());
      std::lock_guard<std::mutex> open(gate->lock);
      if (gate->runner)
        gate->runner->deliver(guard,
                              [done = std::move(done), result] { done(std::move(*result)); });
    });
  }

  // A sign an open-ended or abandonable job may keep and ask from any
  // thread, however long it outlives the runner: true once stop() began.
  // Such a job ends the waits it can end (a name lookup's, an exchange's)
  // when it says so.
  std::function<bool()> stoppedSign() const {
    std::shared_ptr<Gate> gate = gate_;
    return [gate] {
      std::lock_guard<std::mutex> open(gate->lock);
      return gate->runner == nullptr;
    };
  }
  // Open-ended jobs of every runner of the process still running: threads
  // that a normal end of the process would have to run its static
  // destructors beside.
  static int openEndedRunning();

  // Takes no more jobs, drops the queued ones, waits for the running ones
  // (not for open-ended ones).
  void stop();
  // True from stop() on: long jobs check it to end early.
  bool stopping() const { return stopping_.load(); }
  // For a job's loop: sleeps up to `ms`, ending at once on stop() or, after
  // wakeWaiters(), when `done` (may be empty) holds.  True when the whole
  // time passed; false on a stop or when `done` held.
  bool pause(int ms, const std::function<bool()>& done = {});
  // Wakes every pause() so it looks at its `done` again; call it after
  // changing what a `done` reads.
  void wakeWaiters();
  // Jobs running or queued.
  int pending() const { return pending_.load(); }

 private:
  QThreadPool pool_;
  // The open-ended jobs' threads.
  std::unique_ptr<QThreadPool> openEnded_;
  // Lives on the GUI thread as long as any job may deliver to it.
  std::unique_ptr<QObject> relay_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> pending_{0};
  std::mutex waitLock_;
  std::condition_variable waiters_;
  // What an abandonable job delivers through: closed (null) by stop().
  struct Gate {
    std::mutex lock;
    BackgroundRunner* runner;
  };
  std::shared_ptr<Gate> gate_;
};

}  // namespace korvain::app
