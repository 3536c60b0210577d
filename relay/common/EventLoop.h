// The one event loop of a relay object: an asio io_context and the thread
// that runs it.  Every socket and timer of the object lives on this loop and
// every handler runs on its thread, so the object's state needs no lock of
// its own; other threads hand work to the loop with Run.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <functional>
#include <thread>

namespace korvain::relay {

class EventLoop {
 public:
  EventLoop() = default;
  ~EventLoop() { Stop(); }
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  asio::io_context& context() { return context_; }

  // Starts the thread; a handler that throws does not end the loop.  False
  // when the thread cannot be started: the loop then counts as not running.
  bool Start();
  // Stops the loop and joins the thread; pending handlers are abandoned.
  void Stop();
  bool InLoopThread() const { return std::this_thread::get_id() == threadId_; }

  // Runs `work` on the loop thread and waits for it (at once when called on
  // that thread or while the loop is not running).  False when the loop
  // stopped before it ran.
  bool Run(const std::function<void()>& work);

 private:
  asio::io_context context_;
  std::thread thread_;
  std::thread::id threadId_;
  std::atomic<bool> running_{false};
};

}  // namespace korvain::relay
