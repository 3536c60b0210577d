/*
 * Keeps the outgoing bytes of one socket in two swapping buffers. Reserve appends to pending_, and
 * Flush starts an async write when none is in flight by swapping pending_ into writing_. The
 * completion records the batch number, reports the byte count and starts the next batch if bytes
 * are waiting. At the low mark it runs the queued drain callbacks. Fail drops everything and
 * reports once, while Close drops everything silently. Any later call does nothing after either
 * one.
 */
#include "relay/common/WriteQueue.h"

#include <algorithm>
#include <cstring>

namespace korvain::relay {

std::shared_ptr<WriteQueue> WriteQueue::Create(std::shared_ptr<asio::ip::tcp::socket> socket,
                                               Limits limits, Handlers handlers) {
  // The constructor is private, so a queue exists only inside a shared_ptr, which StartWrite needs
  // for shared_from_this.
  return std::shared_ptr<WriteQueue>(
      new WriteQueue(std::move(socket), limits, std::move(handlers)));
}

uint8_t* WriteQueue::Reserve(size_t length) {
  if (failed_ || closed_) return nullptr;
  // The bound counts both the in-flight and the pending bytes: with the default 4 MiB limit and
  // 3.5 MiB queued, a 1 MiB reserve fails the queue.
  if (queued() + length > limits_.failAbove) {
    Fail(asio::error::no_buffer_space);
    return nullptr;
  }
  const size_t start = pendingLength_;
  if (pending_.size() < start + length) {
    // Grows to at least the needed size, doubling the filled length up to failAbove: start 1000
    // and length 100 give max(1100, min(2000, 4 MiB)) = 2000.
    pending_.resize(std::max(start + length, std::min(2 * start, limits_.failAbove)));
  }
  // The returned pointer stays valid only until the next Reserve, which may resize and move the
  // buffer.
  pendingLength_ = start + length;
  return pending_.data() + start;
}

void WriteQueue::Flush() {
  if (!inFlight_ && !failed_ && !closed_ && pendingLength_ > 0) StartWrite();
}

bool WriteQueue::Push(const uint8_t* data, size_t length) {
  if (!Append(data, length)) return false;
  Flush();
  return true;
}

bool WriteQueue::Append(const uint8_t* data, size_t length) {
  uint8_t* room = Reserve(length);
  if (!room) return false;
  // A zero length skips the copy, so data may then be null.
  if (length) std::memcpy(room, data, length);
  return true;
}

bool WriteQueue::atLowMark() const {
  // The min keeps the low mark no higher than the high mark; with the defaults it is 128 KiB.
  return queued() <= std::min(limits_.resumeBelow, limits_.pauseAbove);
}

void WriteQueue::WhenDrained(std::function<void()> resume) {
  if (failed_ || closed_) return;
  // An uncongested queue resumes at once, even when it holds more than the low mark.
  if (!congested()) {
    resume();
    return;
  }
  drained_.push_back(std::move(resume));
}

void WriteQueue::StartWrite() {
  // The buffers swap: the one written before keeps its capacity for the
  // next batch, so a busy link allocates nothing.
  writing_.swap(pending_);
  writingLength_ = pendingLength_;
  pendingLength_ = 0;
  inFlight_ = true;
  // Bytes reserved from here on carry the next number, so doneBatch() reaching a number means
  // every byte reserved before it was written.
  const uint64_t batch = nextBatch_++;
  auto self = shared_from_this();
  asio::async_write(*socket_, asio::buffer(writing_.data(), writingLength_),
                    [self, batch](const asio::error_code& ec, size_t written) {
                      // Cleared before any check so that Fail, called from here, frees the written
                      // buffer. The captured self keeps the queue alive until this completion
                      // runs.
                      self->inFlight_ = false;
                      if (self->closed_ || self->failed_) return;
                      if (ec) {
                        self->Fail(ec);
                        return;
                      }
                      self->writingLength_ = 0;
                      self->doneBatch_ = batch;
                      if (self->handlers_.written) self->handlers_.written(written);
                      // The written handler may close or fail the queue, so the state is checked
                      // again.
                      if (self->closed_ || self->failed_) return;
                      if (self->pendingLength_ > 0) self->StartWrite();
                      // Swapped out first, so a callback that calls WhenDrained again lands in the
                      // fresh list, not in the loop.
                      if (self->atLowMark() && !self->drained_.empty()) {
                        std::vector<std::function<void()>> resume;
                        resume.swap(self->drained_);
                        for (auto& r : resume) r();
                      }
                    });
}

void WriteQueue::Fail(const asio::error_code& ec) {
  if (failed_ || closed_) return;
  failed_ = true;
  // Swapping with an empty vector frees the memory; a clear would keep the capacity.
  std::vector<uint8_t>().swap(pending_);
  pendingLength_ = 0;
  drained_.clear();
  // An in-flight buffer is kept, because the async write still reads from it.
  if (!inFlight_) {
    std::vector<uint8_t>().swap(writing_);
    writingLength_ = 0;
  }
  if (handlers_.failed) {
    auto failed = handlers_.failed;  // the owner may drop this queue inside
    failed(ec);
  }
}

void WriteQueue::Close() {
  // writing_ is left alone since a write may still be in flight; the socket itself is not closed
  // here.
  closed_ = true;
  std::vector<uint8_t>().swap(pending_);
  pendingLength_ = 0;
  drained_.clear();
}

}  // namespace korvain::relay
