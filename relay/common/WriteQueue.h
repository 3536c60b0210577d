// The write side of one TCP socket: bytes queue in one buffer and go out as
// one write of everything queued while the previous write was in flight.
//
// The queue is bounded in bytes.  Above `pauseAbove` (the high mark) it is
// congested: whoever feeds it stops reading its own source until the queue
// has drained to `resumeBelow` (the low mark, WhenDrained).  Feeders that
// hold their reading keep it near the high mark; `failAbove` is the last
// guard against a feeder that does not: the queue fails, as a write error
// would, and drops what it holds.
//
// Loop-thread only: every call and every completion runs on the thread of
// the socket's event loop.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace korvain::relay {

class WriteQueue : public std::enable_shared_from_this<WriteQueue> {
 public:
  struct Limits {
    size_t pauseAbove = 512 * 1024;
    size_t failAbove = 4 * 1024 * 1024;
    size_t resumeBelow = 128 * 1024;  // never above pauseAbove
  };
  struct Handlers {
    std::function<void(size_t written)> written;          // after every write
    std::function<void(const asio::error_code&)> failed;  // once: write error or overflow
  };

  static std::shared_ptr<WriteQueue> Create(std::shared_ptr<asio::ip::tcp::socket> socket,
                                            Limits limits, Handlers handlers);

  // Room for `length` more bytes at the tail, filled by the caller before any
  // other call; nullptr when the queue failed or would pass its bound (the
  // failure is reported first).
  uint8_t* Reserve(size_t length);
  // Starts writing what was reserved when no write is in flight.
  void Flush();
  // Reserve, copy, Flush.
  bool Push(const uint8_t* data, size_t length);
  // Reserve and copy; the bytes wait for the next Flush.
  bool Append(const uint8_t* data, size_t length);

  size_t queued() const { return pendingLength_ + writingLength_; }
  bool congested() const { return queued() > limits_.pauseAbove; }
  bool failed() const { return failed_; }
  // Runs `resume` once the queue has drained to its low mark (at once when it
  // is not congested); dropped when the queue fails or closes.
  void WhenDrained(std::function<void()> resume);

  // Batches: bytes reserved now go out in batch `currentBatch()`; `doneBatch()`
  // is the last batch written whole.
  uint64_t currentBatch() const { return nextBatch_; }
  uint64_t doneBatch() const { return doneBatch_; }

  // Drops everything; later calls do nothing and nothing more is reported.
  void Close();
  const std::shared_ptr<asio::ip::tcp::socket>& socket() const { return socket_; }

 private:
  WriteQueue(std::shared_ptr<asio::ip::tcp::socket> socket, Limits limits, Handlers handlers)
      : socket_(std::move(socket)), limits_(limits), handlers_(std::move(handlers)) {}
  void StartWrite();
  bool atLowMark() const;
  void Fail(const asio::error_code& ec);

  std::shared_ptr<asio::ip::tcp::socket> socket_;
  const Limits limits_;
  Handlers handlers_;
  // Two buffers that swap: one fills while the other is written.  Their
  // sizes are their room, grown when needed and kept, never cleared.
  std::vector<uint8_t> pending_;
  std::vector<uint8_t> writing_;
  size_t pendingLength_ = 0;
  size_t writingLength_ = 0;
  std::vector<std::function<void()>> drained_;
  uint64_t nextBatch_ = 1;
  uint64_t doneBatch_ = 0;
  bool inFlight_ = false;
  bool failed_ = false;
  bool closed_ = false;
};

}  // namespace korvain::relay
