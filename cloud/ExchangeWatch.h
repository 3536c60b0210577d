// ExchangeWatch: bounds one HTTP(S) exchange of cpp-httplib from outside.
//
// The library's own time-outs apply to each wait on the socket, so a server
// that sends one byte now and then holds an exchange for ever.  A watch
// keeps a duplicate of the exchange's socket (given to the client as its
// socket options) and ends the connection -- shutdown both ways, which makes
// the library's blocked read or write fail at once -- when
//   - a connection is still being made `idle` after its socket was made, or
//     nothing has moved either way on a made one for `idle` (the exchange's
//     time-out: that of the connect, read or write that waited),
//   - the exchange's overall `deadline` has passed, or
//   - the caller's cancel flag is set.
// Content receivers ask Running() and stop a transfer at once when it is
// false.  ended() tells afterwards why a failed exchange ended, so that a
// time-out is told from a reset.  The destructor stops the watch's thread;
// destroy the watch only after the client's send() has returned.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvain::cloud {

class ExchangeWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum class End { kNone, kIdle, kDeadline, kCanceled };

  // `cancel` may be null.
  ExchangeWatch(std::chrono::milliseconds idle, Clock::time_point deadline,
                const std::atomic<bool>* cancel);
  ~ExchangeWatch();
  ExchangeWatch(const ExchangeWatch&) = delete;
  ExchangeWatch& operator=(const ExchangeWatch&) = delete;

  // Socket options for the client: the watch follows each new socket.
  httplib::SocketOptions Follow();
  // False once the exchange is to end (for a content receiver, which then
  // stops the transfer; ended() tells why).
  bool Running();
  End ended() const { return end_.load(); }
  // True when the exchange ended for time (idle or deadline).
  bool TimedOut() const {
    const End e = ended();
    return e == End::kIdle || e == End::kDeadline;
  }

 private:
  void Run();
  End Check() const;  // with m_ held
  void Cut();         // with m_ held

  const std::chrono::milliseconds idle_;
  const Clock::time_point deadline_;
  const std::atomic<bool>* cancel_;
  std::atomic<End> end_{End::kNone};
  mutable std::mutex m_;
  std::condition_variable wake_;
  bool stop_ = false;
  int fd_ = -1;  // a duplicate of the exchange's current socket
  Clock::time_point followedAt_;
  std::thread thread_;
};

}  // namespace korvain::cloud
