#include "relay/common/EventLoop.h"

#include <future>

namespace korvain::relay {

bool EventLoop::Start() {
  if (running_) return true;
  std::promise<void> started;
  auto ready = started.get_future();
  try {
    thread_ = std::thread([this, &started] {
      threadId_ = std::this_thread::get_id();
      started.set_value();
      auto work = asio::make_work_guard(context_);
      for (;;) {
        try {
          context_.run();
          break;
        } catch (...) {
          // A handler must not end the loop.
        }
      }
    });
  } catch (const std::system_error&) {
    return false;  // no thread: Stop and the destructor have nothing to wait for
  }
  ready.wait();
  running_ = true;
  return true;
}

void EventLoop::Stop() {
  if (!running_) return;
  context_.stop();
  if (thread_.joinable()) thread_.join();
  running_ = false;
  threadId_ = std::thread::id();
}

bool EventLoop::Run(const std::function<void()>& work) {
  if (!running_ || InLoopThread()) {
    work();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::post(context_, [work, done] {
    try {
      work();
    } catch (...) {
    }
    done->set_value();
  });
  try {
    finished.get();
    return true;
  } catch (const std::future_error&) {
    return false;  // the loop stopped and dropped the work
  }
}

}  // namespace korvain::relay
