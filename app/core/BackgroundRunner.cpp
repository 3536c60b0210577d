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
#define KORVAIN_HAND_OVER(address) \
  __tsan_release(const_cast<void*>(static_cast<const void*>(address)))
#define KORVAIN_TAKE_OVER(address) \
  __tsan_acquire(const_cast<void*>(static_cast<const void*>(address)))
#else
#define KORVAIN_HAND_OVER(address) (void)(address)
#define KORVAIN_TAKE_OVER(address) (void)(address)
#endif

namespace {
// The state of one call handed to another thread through Qt (a queued call,
// an open-ended job's pool), whose locks and reference counts
// ThreadSanitizer does not see.  The hand-over's token is the address where
// Qt keeps the call (this object, inside Qt's copy of the functor), so only
// the two ends of this one call are ordered, never two unrelated jobs, and
// the thread that takes the call over finds the token without reading
// anything of the call first.  The thread that makes the call releases the
// token with each copy or move (inside Qt's queueing); the thread that runs
// it takes it over before it reads the state and, for a queued call,
// releases it again once done with it; whichever thread destroys the call
// (Qt lets it go on the thread that drops the last reference) takes the
// token over first.
template <class State>
class HandedOver {
 public:
  explicit HandedOver(State state) : state_(std::move(state)) { handBack(); }
  HandedOver(const HandedOver& other) : state_(other.state_) { handBack(); }
  HandedOver(HandedOver&& other) noexcept : state_(std::move(other.state_)) { handBack(); }
  HandedOver& operator=(const HandedOver&) = delete;
  HandedOver& operator=(HandedOver&&) = delete;
  ~HandedOver() { KORVAIN_TAKE_OVER(this); }

  // On the thread that runs the call, before it reads the state.
  State& takeOver() {
    KORVAIN_TAKE_OVER(this);
    return state_;
  }
  // Once done with the state, for a thread that may destroy the call later.
  void handBack() const { KORVAIN_HAND_OVER(this); }

 private:
  State state_;
};

struct QueuedCall {
  QPointer<QObject> receiver;
  std::function<void()> call;
};
}  // namespace

namespace korvain::app {

namespace {

std::atomic<int> openEndedJobs{0};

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
  // again before the call runs.  The call, with everything it holds, ends
  // there too: Qt may destroy the queued functor afterwards on the job's
  // thread (the side that lets go of it last), which then holds nothing of
  // the call's own.
  QMetaObject::invokeMethod(
      relay_.get(),
      [queued = HandedOver<QueuedCall>(QueuedCall{receiver, std::move(call)})]() mutable {
        QueuedCall& state = queued.takeOver();
        std::function<void()> run = std::move(state.call);
        state.call = nullptr;
        if (state.receiver && run) run();
        run = nullptr;
        queued.handBack();
      },
      Qt::QueuedConnection);
}

bool BackgroundRunner::runOpenEnded(std::function<void()> job) {
  if (stopping_.load() || !job || !openEnded_) return false;
  // Counted apart from pending(): stop() does not wait for it.
  openEndedJobs.fetch_add(1);
  openEnded_->start([work = HandedOver<std::function<void()>>(std::move(job))]() mutable {
    try {
      work.takeOver()();
    } catch (...) {
      qCWarning(lcRunner) << "an open-ended job ended with an exception";
    }
    // What the job held goes before it counts as ended.
    work.takeOver() = nullptr;
    openEndedJobs.fetch_sub(1);
  });
  return true;
}

int BackgroundRunner::openEndedRunning() { return openEndedJobs.load(); }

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
