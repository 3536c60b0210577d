// The write queue of the relay libraries on a loopback TCP pair: what is
// queued while a write is in flight goes out as one write, in order; a queue
// past its pause bound is congested until it drains; past its hard bound it
// fails and holds nothing more.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <memory>
#include <vector>

#include "relay/common/WriteQueue.h"

using asio::ip::tcp;
using korvain::relay::WriteQueue;

namespace {

class WriteQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tcp::acceptor acceptor(loop_, tcp::endpoint(asio::ip::make_address("127.0.4.1"), 0));
    writerSocket_ = std::make_shared<tcp::socket>(loop_);
    writerSocket_->connect(acceptor.local_endpoint());
    acceptor.accept(reader_);
  }

  std::shared_ptr<WriteQueue> Make(WriteQueue::Limits limits) {
    WriteQueue::Handlers handlers;
    handlers.written = [this](size_t n) { written_ += n; };
    handlers.failed = [this](const asio::error_code& ec) { failure_ = ec; };
    return WriteQueue::Create(writerSocket_, limits, handlers);
  }

  // Reads exactly `count` bytes on the other end.
  std::vector<uint8_t> Receive(size_t count) {
    std::vector<uint8_t> out(count);
    asio::read(reader_, asio::buffer(out));
    return out;
  }

  asio::io_context loop_;
  std::shared_ptr<tcp::socket> writerSocket_;
  tcp::socket reader_{loop_};
  size_t written_ = 0;
  asio::error_code failure_;
};

TEST_F(WriteQueueTest, WhatQueuesDuringAWriteGoesOutAsOneWriteInOrder) {
  auto queue = Make(WriteQueue::Limits());
  std::vector<uint8_t> expected;
  for (uint8_t i = 0; i < 100; ++i) {
    const uint8_t piece[3] = {i, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 2)};
    ASSERT_TRUE(queue->Push(piece, sizeof(piece)));
    expected.insert(expected.end(), piece, piece + 3);
  }
  // The first piece went out alone; the 99 after it wait as one batch.
  EXPECT_EQ(queue->currentBatch(), 2u);
  loop_.run();
  EXPECT_EQ(queue->doneBatch(), 2u);
  EXPECT_EQ(written_, expected.size());
  EXPECT_EQ(queue->queued(), 0u);
  EXPECT_EQ(Receive(expected.size()), expected);
}

TEST_F(WriteQueueTest, CongestedUntilDrainedAndFailedPastTheBound) {
  auto queue = Make(WriteQueue::Limits{1024, 4096});
  const std::vector<uint8_t> block(3000, 0x42);
  ASSERT_TRUE(queue->Push(block.data(), block.size()));
  EXPECT_TRUE(queue->congested());
  bool resumed = false;
  queue->WhenDrained([&] { resumed = true; });
  EXPECT_FALSE(resumed);
  loop_.run();  // the write completes
  EXPECT_TRUE(resumed);
  EXPECT_FALSE(queue->congested());

  // Two blocks queued before the loop runs pass the hard bound.
  loop_.restart();
  ASSERT_TRUE(queue->Push(block.data(), block.size()));
  EXPECT_FALSE(queue->Push(block.data(), block.size()));
  EXPECT_TRUE(queue->failed());
  EXPECT_EQ(failure_, asio::error::no_buffer_space);
  EXPECT_EQ(queue->Reserve(1), nullptr);
  loop_.run();
  EXPECT_EQ(Receive(2 * block.size()).size(), 2 * block.size());  // the first two writes
}

// A feeder held above the high mark resumes only once the queue is down to
// its low mark, not as soon as it is below the high one.
TEST_F(WriteQueueTest, ResumesAtTheLowMark) {
  auto queue = Make(WriteQueue::Limits{1024, 1 << 20, 256});
  const std::vector<uint8_t> big(3000, 0x42), tail(600, 0x43);
  ASSERT_TRUE(queue->Push(big.data(), big.size()));    // in flight
  ASSERT_TRUE(queue->Push(tail.data(), tail.size()));  // the next batch
  bool resumed = false;
  queue->WhenDrained([&] { resumed = true; });
  loop_.run_one();  // the first write completes: 600 left, below the high mark
  EXPECT_FALSE(queue->congested());
  EXPECT_FALSE(resumed);
  loop_.run();
  EXPECT_TRUE(resumed);
  EXPECT_EQ(Receive(big.size() + tail.size()).size(), big.size() + tail.size());
}

}  // namespace
