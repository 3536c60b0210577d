// One write at a time on a TCP socket, in the order the buffers were pushed.
//
// Several parties write frames on the same socket (link handlers, a caller's
// thread); each buffer must reach the peer whole and never interleaved with
// another, so they queue here.  Push is called with the owner's lock held;
// the completion runs on the event loop and takes that lock itself.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace korvain::relay {

class WriteQueue : public std::enable_shared_from_this<WriteQueue> {
 public:
  // Called under the owner's lock after every buffer written (or failed).
  using Completion = std::function<void(const asio::error_code&, size_t)>;

  static std::shared_ptr<WriteQueue> Create(std::shared_ptr<asio::ip::tcp::socket> socket,
                                            std::mutex& lock, Completion completion);

  void Push(std::vector<uint8_t> data);
  const std::shared_ptr<asio::ip::tcp::socket>& socket() const { return socket_; }
  size_t pending() const { return queue_.size(); }

 private:
  WriteQueue(std::shared_ptr<asio::ip::tcp::socket> socket, std::mutex& lock, Completion completion)
      : socket_(std::move(socket)), lock_(lock), completion_(std::move(completion)) {}
  void StartNext();

  std::shared_ptr<asio::ip::tcp::socket> socket_;
  std::mutex& lock_;
  Completion completion_;
  std::deque<std::shared_ptr<std::vector<uint8_t>>> queue_;
  bool writing_ = false;
};

}  // namespace korvain::relay
