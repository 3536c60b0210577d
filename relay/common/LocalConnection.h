// One local program's TCP connection that a relay object mirrors to the
// other side: reads are handed on as they come, data from the other side is
// written through a bounded queue.  Reading pauses while the link that
// carries the reads is congested; the other way, while the program's queue
// is congested the link's reading is held.  A program that has stopped
// reading (its queue congested without a byte taken for the stall time) is
// cut off, and so is one whose queue passes the bound.
//
// Loop-thread only; the object keeps itself alive while a read is pending.
#pragma once

#include <array>
#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "relay/common/WriteQueue.h"

namespace korvain::relay {

class TechnicianLink;

class LocalConnection : public std::enable_shared_from_this<LocalConnection> {
 public:
  struct Handlers {
    std::function<void(const uint8_t* data, size_t length)> data;  // one read
    std::function<void()> ended;  // once: end of stream, read or write failure, overflow
  };

  static std::shared_ptr<LocalConnection> Create(std::shared_ptr<asio::ip::tcp::socket> socket,
                                                 TechnicianLink& link);
  // Switches on no-delay and starts reading.
  void Start(Handlers handlers);
  // Queues data for the program; past the bound the connection ends.
  void Write(const uint8_t* data, size_t length);
  // Closes the socket; with `notify` the owner hears `ended` as from a read
  // that ended, without it nothing more is reported.
  void Close(bool notify);
  bool open() const { return !closed_; }
  const asio::ip::tcp::socket* socket() const { return socket_.get(); }

 private:
  LocalConnection(std::shared_ptr<asio::ip::tcp::socket> socket, TechnicianLink& link);
  void Read();
  void OnRead(const asio::error_code& ec, size_t count);

  static constexpr size_t kReadSize = 65535;
  static constexpr std::chrono::milliseconds kStallTime{3000};

  void Hold();
  void Release();

  std::shared_ptr<asio::ip::tcp::socket> socket_;
  TechnicianLink& link_;
  Handlers handlers_;
  std::shared_ptr<WriteQueue> writer_;
  std::array<uint8_t, kReadSize> buffer_;  // reused by every read
  asio::steady_timer stallTimer_;
  bool holding_ = false;
  bool closed_ = false;
};

}  // namespace korvain::relay
