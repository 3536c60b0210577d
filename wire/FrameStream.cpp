/*
 * Takes the peer's 4-byte seed, then splits the bytes received after it into frames. SeedCollector
 * passes any bytes after the seed on through TakeRest. FrameStream keeps all unread bytes in one
 * growable buffer, in [start_, end_). It cuts a frame off by its leading little-endian total
 * length and decodes it in place with the connection's FrameCodec. Because Reserve may move or
 * replace the buffer, in-place frames end there, and the first bad length or failed check latches
 * the stream.
 */
#include "wire/FrameStream.h"

#include <algorithm>
#include <cstring>

#include "wire/Bytes.h"
#include "wire/DeviceFrame.h"

namespace korvain::frame {

// Bytes are counted off in groups of four, and a group reading zero is dropped before counting
// starts over: 00 00 00 00 05 00 00 00 gives seed 5. Once the seed is complete the loop stops and
// the remaining input goes to rest_.
bool SeedCollector::Feed(const uint8_t* data, size_t length) {
  size_t i = 0;
  while (!complete_ && i < length) {
    partial_[have_++] = data[i++];
    if (have_ == 4) {
      have_ = 0;
      const uint32_t s = ReadLE32(partial_);
      if (s != 0) {
        seed_ = s;
        complete_ = true;
      }
    }
  }
  if (i < length) rest_.insert(rest_.end(), data + i, data + length);
  return complete_;
}

std::vector<uint8_t> SeedCollector::TakeRest() {
  std::vector<uint8_t> r;
  r.swap(rest_);
  return r;
}

FrameStream::FrameStream(uint32_t maxFrameLength)
    : max_(maxFrameLength ? maxFrameLength : kMaxFrameLength) {}

void FrameStream::Append(const uint8_t* data, size_t length) {
  if (failed_ || length == 0) return;
  std::memcpy(Reserve(length), data, length);
  Commit(length);
}

uint8_t* FrameStream::Reserve(size_t length) {
  // Taken bytes are dropped first, so the buffer stays near the longest
  // frame plus one read.
  if (start_ == end_) {
    start_ = end_ = 0;
  } else if (capacity_ - end_ < length && start_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (capacity_ - end_ < length) {
    // Doubling keeps growth rare; with capacity 4096, 100 bytes buffered and 8000 asked, the new
    // size is max(8192, 8100) = 8192.
    const size_t capacity = std::max(capacity_ * 2, end_ + length);
    std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
    if (end_ > 0) std::memcpy(grown.get(), buffer_.get(), end_);
    buffer_ = std::move(grown);
    capacity_ = capacity;
  }
  return buffer_.get() + end_;
}

FrameStream::Result FrameStream::NextInPlace(const FrameCodec& codec, const uint8_t*& frame,
                                             size_t& length) {
  if (failed_) return failure_;
  if (Buffered() < 4) return Result::NeedMore;
  uint8_t* p = buffer_.get() + start_;
  const uint32_t total = ReadLE32(p);
  // The length is checked before the whole frame arrives, so an absurd length never makes the
  // buffer grow toward it.
  if (total < kHeadSize || total > max_) {
    failed_ = true;
    failure_ = Result::BadLength;
    return failure_;
  }
  if (total > Buffered()) return Result::NeedMore;
  if (!codec.Decode(p, total)) {
    // The frame stays in the buffer; the connection accepts nothing more.
    failed_ = true;
    failure_ = Result::BadCheck;
    return failure_;
  }
  frame = p;
  length = total;
  // Only a frame that decoded moves start_; after a failure the same bytes stay at the front.
  start_ += total;
  return Result::Frame;
}

FrameStream::Result FrameStream::Next(const FrameCodec& codec, std::vector<uint8_t>& frame) {
  const uint8_t* p = nullptr;
  size_t length = 0;
  const Result r = NextInPlace(codec, p, length);
  if (r == Result::Frame) frame.assign(p, p + length);
  return r;
}

}  // namespace korvain::frame
