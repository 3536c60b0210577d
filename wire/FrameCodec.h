// Per-connection codec of the device frame: seed, substitution tables,
// seeded check, and the in-place transforms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvain::frame {

class FrameCodec {
 public:
  FrameCodec();
  explicit FrameCodec(uint32_t seed) : FrameCodec() { RandomArray(seed); }
  FrameCodec(uint32_t seed, const std::array<uint8_t, 256>& baseTable);

  // Sets the seed and derives Forward and Inverse from the base table.
  void RandomArray(uint32_t seed);
  void RandomArray(uint32_t seed, const std::array<uint8_t, 256>& baseTable);

  uint32_t Seed() const { return seed_; }
  const std::array<uint8_t, 256>& Forward() const { return forward_; }
  const std::array<uint8_t, 256>& Inverse() const { return inverse_; }

  // Seeded CRC-32C.
  uint32_t Crc32c(const uint8_t* bytes, size_t count) const;

  // Plain frame (TotalLength filled, `length` bytes) to wire form, in place.
  void Encode(uint8_t* frame, size_t length) const;
  // Complete wire frame to plain form, in place; true when the check holds.
  bool Decode(uint8_t* frame, size_t length) const;

 private:
  uint32_t seed_ = 0;
  std::array<uint8_t, 256> forward_{};
  std::array<uint8_t, 256> inverse_{};
};

}  // namespace korvain::frame
