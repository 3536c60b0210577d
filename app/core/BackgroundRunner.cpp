#include "app/core/BackgroundRunner.h"

#include <QMetaObject>
#include <chrono>

#include "app/core/Logging.h"

// Qt's thread pool and event queue hand a job and a result from thread to
// thread under Qt's own locks, which ThreadSanitizer does not see: the hand-
// overs are told to it here (nothing in other builds).
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define KORVAIN_HAND_OVER(address) __tsan_release(address)
#define KORVAIN_TAKE_OVER(address) __tsan_acquire(address)
#else
#define KORVAIN_HAND_OVER(address) (void)(address)
#define KORVAIN_TAKE_OVER(address) (void)(address)
#endif

namespace {
// The hand-over of a call queued to another thread: released when the
// call's last part is made (inside Qt's queueing), taken over before the call
// reads any part, or when it is dropped unread.  The mark is the call's last
// capture.
char handOverToken;
struct HandOverMark {
  HandOverMark() { KORVAIN_HAND_OVER(&handOverToken); }
  HandOverMark(const HandOverMark&) { KORVAIN_HAND_OVER(&handOverToken); }
  HandOverMark(HandOverMark&&) noexcept { KORVAIN_HAND_OVER(&handOverToken); }
  ~HandOverMark() { KORVAIN_TAKE_OVER(&handOverToken); }
};
}  // namespace

namespace korvain::app {

namespace {

class Job : public QRunnable {
 public:
  Job(std::function<void()> work, std::atomic<int>& pending)
      : work_(std::move(work)), pending_(pending) {
    setAutoDelete(true);
  }
  ~Job() override { pending_.fetch_sub(1); }  // ran, or dropped from the queue
  void run() override {
    KORVAIN_TAKE_OVER(this);
    try {
      work_();
    } catch (const std::exception& e) {
      qCWarning(lcRunner) << "a background job ended with an exception:" << e.what();
    } catch (...) {
      qCWarning(lcRunner) << "a background job ended with an exception";
    }
    KORVAIN_HAND_OVER(&pending_);  // to stop(), which waits for the job
  }

 private:
  std::function<void()> work_;
  std::atomic<int>& pending_;
};

}  // namespace

BackgroundRunner::BackgroundRunner(int maxThreads)
    : openEnded_(std::make_unique<QThreadPool>()),
      relay_(std::make_unique<QObject>()),
      gate_(std::make_shared<Gate>()) {
  gate_->runner = this;
  pool_.setMaxThreadCount(maxThreads > 0 ? maxThreads : 1);
  pool_.setExpiryTimeout(30000);
  // A diagnosis module's entry, and the monitor's network steps (one of
  // each kind at a time).
  openEnded_->setMaxThreadCount(8);
  openEnded_->setExpiryTimeout(30000);
}

BackgroundRunner::~BackgroundRunner() { stop(); }

bool BackgroundRunner::run(std::function<void()> job) {
  if (stopping_.load() || !job) return false;
  pending_.fetch_add(1);
  Job* runnable = new Job(std::move(job), pending_);
  KORVAIN_HAND_OVER(runnable);
  pool_.start(runnable);
  return true;
}

bool BackgroundRunner::run(QObject* receiver, std::function<void()> job,
                           std::function<void()> done) {
  QPointer<QObject> guard(receiver);
  return run([this, guard, job = std::move(job), done = std::move(done)]() mutable {
    job();
    deliver(guard, std::move(done));
  });
}

void BackgroundRunner::deliver(const QPointer<QObject>& receiver, std::function<void()> call) {
  // The relay outlives every job (stop() waits for them), and a call queued
  // to it is dropped with it; on the GUI thread the receiver is looked at
  // again before the call runs.
  QMetaObject::invokeMethod(
      relay_.get(),
      [receiver, call = std::move(call), mark = HandOverMark()] {
        KORVAIN_TAKE_OVER(&handOverToken);
        if (receiver && call) call();
      },
      Qt::QueuedConnection);
}

bool BackgroundRunner::runOpenEnded(std::function<void()> job) {
  if (stopping_.load() || !job || !openEnded_) return false;
  // Counted apart from pending(): stop() does not wait for it.
  openEnded_->start([job = std::move(job), mark = HandOverMark()] {
    KORVAIN_TAKE_OVER(&handOverToken);
    try {
      job();
    } catch (...) {
      qCWarning(lcRunner) << "an open-ended job ended with an exception";
    }
  });
  return true;
}

bool BackgroundRunner::pause(int ms, const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(waitLock_);
  return !waiters_.wait_for(lock, std::chrono::milliseconds(ms),
                            [&] { return stopping_.load() || (done && done()); });
}

void BackgroundRunner::wakeWaiters() {
  // Taken and let go so that a pause() between its look at `done` and its
  // wait cannot miss the wake.
  { std::lock_guard<std::mutex> guard(waitLock_); }
  waiters_.notify_all();
}

void BackgroundRunner::stop() {
  {
    // An abandonable job that ends from now on delivers nothing.
    std::lock_guard<std::mutex> guard(gate_->lock);
    gate_->runner = nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(waitLock_);
    stopping_.store(true);
  }
  waiters_.notify_all();
  pool_.clear();
  pool_.waitForDone();
  KORVAIN_TAKE_OVER(&pending_);
  if (openEnded_ && openEnded_->activeThreadCount() > 0) {
    // Still inside outside code that only its user ends: its threads and
    // their pool are left to the end of the process, never waited for.
    qCInfo(lcRunner) << "an open-ended job still runs: left to the end of the process";
    (void)openEnded_.release();
  }
  openEnded_.reset();
}

}  // namespace korvain::app
