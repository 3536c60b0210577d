// Receiving side of a device-frame connection: the seed handshake and the
// split of the TCP byte stream into frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "wire/FrameCodec.h"

namespace korvain::frame {

// Collects the peer's 4-byte seed, even when it arrives split over several
// reads.  A zero seed is not accepted: the collector keeps waiting for the
// next four bytes.  Bytes after the seed are kept for the frame stream.
class SeedCollector {
 public:
  // Feeds received bytes; true once a non-zero seed is complete.
  bool Feed(const uint8_t* data, size_t length);
  bool Complete() const { return complete_; }
  uint32_t Seed() const { return seed_; }
  // Bytes received after the seed (for the frame stream).
  std::vector<uint8_t> TakeRest();

 private:
  uint8_t partial_[4] = {0, 0, 0, 0};
  size_t have_ = 0;
  bool complete_ = false;
  uint32_t seed_ = 0;
  std::vector<uint8_t> rest_;
};

// Reassembly buffer of one connection.  A reader may receive straight into
// it (Reserve, then Commit) and take frames decoded in place (NextInPlace),
// so a frame's bytes are copied only by the kernel.
class FrameStream {
 public:
  enum class Result {
    NeedMore,   // no complete frame buffered
    Frame,      // `frame` holds the next plain frame
    BadCheck,   // a frame's check failed: the link is broken
    BadLength,  // TotalLength below the head size or above the cap
  };

  explicit FrameStream(uint32_t maxFrameLength = 0);

  void Append(const uint8_t* data, size_t length);
  // Room for at least `length` more bytes behind the buffered ones; frames
  // taken in place before are invalid from here on.  Commit says how many
  // of them were filled.
  uint8_t* Reserve(size_t length);
  size_t Room() const { return capacity_ - end_; }
  void Commit(size_t length) { end_ += length; }
  // Takes the next complete frame, decoded with `codec`.  After BadCheck or
  // BadLength the stream stays failed: no later frame is accepted.
  Result Next(const FrameCodec& codec, std::vector<uint8_t>& frame);
  // The same, decoding the frame inside the buffer: `frame` points at it
  // until the next Reserve or Append.
  Result NextInPlace(const FrameCodec& codec, const uint8_t*& frame, size_t& length);
  size_t Buffered() const { return end_ - start_; }
  bool Failed() const { return failed_; }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t start_ = 0;  // first byte not yet taken
  size_t end_ = 0;    // behind the last byte received
  uint32_t max_;
  bool failed_ = false;
  Result failure_ = Result::NeedMore;
};

}  // namespace korvain::frame
