// A network step of the VCI monitor, run beside its pass: a pass ask()s for
// the step, which starts on a worker unless one is still under way, and a
// later pass take()s the latest answer.  So a pass never waits for a peer or
// a name lookup, however long they take.
//
// The worker may outlive the step's owner: a name lookup cannot be cut
// short, and teardown joins nothing that can sit in one.  So the job holds
// by value everything it uses, and its answer goes to state it shares with
// the owner.  Once the owner has abandoned the step (its destructor does),
// the job's `abandoned` says true, which ends any wait that can be ended,
// and a late answer is dropped.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace korvain::app {

// Runs a job off the monitor's thread on a worker that teardown does not
// wait for (the window's: its runner's open-ended jobs); false when it did
// not start.  The step has no worker of its own: without a starter nothing
// starts.
using StartBeside = std::function<bool(std::function<void()>)>;

template <class Answer>
class BesideThePass {
 public:
  using Abandoned = std::function<bool()>;
  using Job = std::function<Answer(const Abandoned& abandoned)>;

  BesideThePass() : shared_(std::make_shared<Shared>()) {}
  ~BesideThePass() { abandon(); }
  BesideThePass(const BesideThePass&) = delete;
  BesideThePass& operator=(const BesideThePass&) = delete;

  // Starts `job` through `start` unless a job of this step is under way or
  // the step was abandoned; true when it started.  An empty `start` starts
  // nothing.
  bool ask(const StartBeside& start, Job job) {
    {
      std::lock_guard<std::mutex> guard(shared_->lock);
      if (shared_->running || shared_->abandoned) return false;
      shared_->running = true;
    }
    std::shared_ptr<Shared> shared = shared_;
    std::function<void()> work = [shared, job = std::move(job)] {
      std::optional<Answer> answer;
      try {
        answer = job([shared] { return shared->abandoned.load(); });
      } catch (...) {
        // No answer; the step may be asked again.
      }
      std::lock_guard<std::mutex> guard(shared->lock);
      shared->running = false;
      if (answer && !shared->abandoned) shared->answer = std::move(answer);
    };
    bool started = false;
    try {
      started = start && start(std::move(work));
    } catch (...) {
      started = false;
    }
    if (!started) {
      std::lock_guard<std::mutex> guard(shared_->lock);
      shared_->running = false;
    }
    return started;
  }

  // The answer of the last job that ended since the last take(), if any.
  std::optional<Answer> take() {
    std::lock_guard<std::mutex> guard(shared_->lock);
    std::optional<Answer> answer = std::move(shared_->answer);
    shared_->answer.reset();
    return answer;
  }

  // A job of this step is under way.
  bool running() const {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->running;
  }

  // No job starts any more; a running one is told through `abandoned`, and
  // its answer is dropped.  Never waits for it.
  void abandon() {
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->abandoned = true;
    shared_->answer.reset();
  }

 private:
  struct Shared {
    mutable std::mutex lock;
    bool running = false;                // under lock
    std::optional<Answer> answer;        // under lock
    std::atomic<bool> abandoned{false};  // set under lock, read anywhere
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace korvain::app
