// A one-way stop request that sleeping threads can wait on, and the pause
// between two discovery cycles, which a stop or a nudge ends early.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvain::service {

class StopSignal {
 public:
  void Request() {
    {
      std::lock_guard<std::mutex> g(m_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  bool Requested() {
    std::lock_guard<std::mutex> g(m_);
    return stopped_;
  }
  // Waits up to `ms`; true when the stop was requested (at once or meanwhile).
  bool WaitFor(unsigned ms) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return stopped_; });
  }
  // Ends the pause in progress (or the next one) early; not a stop.
  void Nudge() {
    {
      std::lock_guard<std::mutex> g(m_);
      nudged_ = true;
    }
    cv_.notify_all();
  }
  // The pause between two cycles: up to `ms`, ended early by a stop or by a
  // nudge (used up here); true when the stop was requested.
  bool Pause(unsigned ms) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return stopped_ || nudged_; });
    nudged_ = false;
    return stopped_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool nudged_ = false;
};

}  // namespace korvain::service
