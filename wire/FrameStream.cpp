#include "wire/FrameStream.h"

#include "wire/Bytes.h"
#include "wire/DeviceFrame.h"

namespace korvain::frame {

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
  // Drop consumed bytes before growing, so the buffer stays near one frame.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 65536) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + length);
}

FrameStream::Result FrameStream::Next(const FrameCodec& codec, std::vector<uint8_t>& frame) {
  if (failed_) return failure_;
  if (Buffered() < 4) return Result::NeedMore;
  uint8_t* p = buffer_.data() + start_;
  const uint32_t total = ReadLE32(p);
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
  frame.assign(p, p + total);
  start_ += total;
  return Result::Frame;
}

}  // namespace korvain::frame
