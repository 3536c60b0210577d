// A window's liveness token for worker threads.
//
// Workers keep a shared pointer to the token, never to the window.  post()
// queues a call to the window's thread only while the window lives; the
// window's destructor calls close() first, and close() waits for a post that
// is under way.  Calls already queued are dropped by Qt with the window.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <mutex>

namespace korvain::app {

class WindowLiveness {
 public:
  explicit WindowLiveness(QObject* window) : window_(window) {}

  // Queues `call` to run on the window's thread; false when the window is
  // gone (nothing is queued).
  bool post(std::function<void()> call) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!window_) return false;
    return QMetaObject::invokeMethod(window_, std::move(call), Qt::QueuedConnection);
  }

  bool alive() const {
    std::lock_guard<std::mutex> guard(lock_);
    return window_ != nullptr;
  }

  void close() {
    std::lock_guard<std::mutex> guard(lock_);
    window_ = nullptr;
  }

 private:
  mutable std::mutex lock_;
  QObject* window_;
};

}  // namespace korvain::app
