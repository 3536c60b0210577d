// One local TCP connection that a relay object mirrors to the other side:
// a local program's connection to the impersonated VCI or a DoIP alias on
// the technician side, or a link towards the VCI or a DoIP unit on the
// workshop side.  Reads are handed on as they come; data from the other side
// is written through a bounded queue.
//
// Flow control both ways (FlowLink): reading pauses while the relay link is
// congested; while the connection's own queue is above its high mark the
// relay link's reading is held, until the queue has drained to its low mark.
// A peer that has stopped reading (its queue held without a byte taken for
// the stall time) is cut off; so is one whose queue passes the hard bound.
//
// A read takes its bytes into one buffer of the loop thread, filled only
// when data is there, so an idle connection holds no read buffer.
//
// Loop-thread only; the object keeps itself alive while a read is pending.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "relay/common/FlowLink.h"
#include "relay/common/WriteQueue.h"

namespace korvain::relay {

class LocalConnection : public std::enable_shared_from_this<LocalConnection> {
 public:
  struct Handlers {
    std::function<void(const uint8_t* data, size_t length)> data;  // one read
    // Once: end of stream, connect, read or write failure, stall, overflow.
    std::function<void()> ended;
  };

  static std::shared_ptr<LocalConnection> Create(std::shared_ptr<asio::ip::tcp::socket> socket,
                                                 FlowLink& link);
  // An accepted connection: switches on no-delay and starts reading.
  void Start(Handlers handlers);
  // A connection still to be made: data written meanwhile waits, in order,
  // and goes out once connected; a failed connect ends the connection.
  void Connect(const asio::ip::tcp::endpoint& peer, Handlers handlers);
  // Queues data for the peer; past the hard bound the connection ends.
  void Write(const uint8_t* data, size_t length);
  // Closes the socket; with `notify` the owner hears `ended` as from a read
  // that ended, without it nothing more is reported.
  void Close(bool notify);
  bool open() const { return !closed_; }
  bool connected() const { return connected_; }
  const asio::ip::tcp::socket* socket() const { return socket_.get(); }

  static constexpr size_t kReadSize = 65535;

 private:
  LocalConnection(std::shared_ptr<asio::ip::tcp::socket> socket, FlowLink& link);
  void MakeWriter();
  void Established();
  void Read();
  void OnReadable(const asio::error_code& ec);
  void WaitForLink();
  void Hold();
  void Release();

  static constexpr std::chrono::milliseconds kStallTime{3000};

  std::shared_ptr<asio::ip::tcp::socket> socket_;
  FlowLink& link_;
  Handlers handlers_;
  std::shared_ptr<WriteQueue> writer_;
  asio::steady_timer stallTimer_;
  bool connected_ = false;
  bool holding_ = false;
  bool closed_ = false;
};

}  // namespace korvain::relay
